// Where "config.txt" is read and written: beside the executable in a tree without the
// installed marker, in the user's XDG configuration folder in one with it, with the
// administrator's file of the XDG system folders read only while the user has none.
#include "configlocation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

void Touch(const QString& path) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A scratch tree: an executable folder bin/, a home, XDG folders, and the environment set
// to them for the test's life.
class ConfigLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    bin = tmp.filePath(QStringLiteral("usr/bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    Save("HOME", tmp.filePath(QStringLiteral("home")));
    Save("XDG_CONFIG_HOME", QString());
    Save("XDG_CONFIG_DIRS", tmp.filePath(QStringLiteral("xdg1")) + QLatin1Char(':') +
                                tmp.filePath(QStringLiteral("xdg2")));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
  }
  void Save(const char* name, const QString& value) {
    saved.emplace_back(name, qgetenv(name));
    if (value.isEmpty())
      qunsetenv(name);
    else
      qputenv(name, value.toLocal8Bit());
  }
  void Install() { Touch(QDir(bin).filePath(QString::fromLatin1(kInstalledMarker))); }
  QString Path(const char* relative) const { return tmp.filePath(QString::fromUtf8(relative)); }

  QTemporaryDir tmp;
  QString bin;
  std::vector<std::pair<const char*, QByteArray>> saved;
};

TEST_F(ConfigLocationTest, NotInstalledKeepsTheFileBesideTheExecutableWhateverTheXdgFolders) {
  Touch(Path("home/.config/kelmora/config.txt"));
  Touch(Path("xdg2/kelmora/config.txt"));
  const TConfigLocation where = ConfigLocationFor(bin);
  EXPECT_EQ(where.readPath, QDir(bin).filePath(QStringLiteral("config.txt")));
  EXPECT_EQ(where.writePath, where.readPath);
}

TEST_F(ConfigLocationTest, InstalledReadsAndWritesTheUsersFile) {
  // A table of what exists besides the marker, and the file that is read. The file written
  // is always the user's own.
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* configHome;  // XDG_CONFIG_HOME, or null for the default ~/.config
    const char* read;
    const char* write;
  };
  const Case cases[] = {
      {"nothing yet",
       {},
       nullptr,
       "home/.config/kelmora/config.txt",
       "home/.config/kelmora/config.txt"},
      {"user's file",
       {"home/.config/kelmora/config.txt", "xdg2/kelmora/config.txt"},
       nullptr,
       "home/.config/kelmora/config.txt",
       "home/.config/kelmora/config.txt"},
      {"admin's file only",
       {"xdg2/kelmora/config.txt"},
       nullptr,
       "xdg2/kelmora/config.txt",
       "home/.config/kelmora/config.txt"},
      {"first admin folder wins",
       {"xdg1/kelmora/config.txt", "xdg2/kelmora/config.txt"},
       nullptr,
       "xdg1/kelmora/config.txt",
       "home/.config/kelmora/config.txt"},
      {"a config.txt beside the program is ignored",
       {"usr/bin/config.txt"},
       nullptr,
       "home/.config/kelmora/config.txt",
       "home/.config/kelmora/config.txt"},
      {"XDG_CONFIG_HOME",
       {"home/.config/kelmora/config.txt"},
       "conf",
       "conf/kelmora/config.txt",
       "conf/kelmora/config.txt"},
  };
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* file : c.files)
      Touch(Path(file));
    if (c.configHome != nullptr)
      qputenv("XDG_CONFIG_HOME", Path(c.configHome).toLocal8Bit());
    const TConfigLocation where = ConfigLocationFor(bin);
    EXPECT_EQ(where.readPath, Path(c.read));
    EXPECT_EQ(where.writePath, Path(c.write));
    qunsetenv("XDG_CONFIG_HOME");
    for (const char* file : c.files)
      QFile::remove(Path(file));
  }
}

TEST_F(ConfigLocationTest, MakeConfigFolderCreatesTheMissingFolders) {
  const QString file = Path("home/.config/kelmora/config.txt");
  MakeConfigFolder(file);
  EXPECT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
  EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
