#include "configlocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kFileName = QStringLiteral("config.txt");
const QString kUserFile = QStringLiteral("kelmora/config.txt");
}  // namespace

TConfigLocation ConfigLocationFor(const QString& exeDir) {
  const QDir dir(exeDir);
  if (!QFileInfo::exists(dir.filePath(QString::fromLatin1(kInstalledMarker)))) {
    const QString beside = dir.filePath(kFileName);
    return {beside, beside};
  }
  // GenericConfigLocation is $XDG_CONFIG_HOME (else ~/.config) followed by $XDG_CONFIG_DIRS
  // (else /etc/xdg); locate() takes the first of them that holds the file.
  const QString user = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                           .filePath(kUserFile);
  QString read = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, kUserFile);
  if (read.isEmpty())
    read = user;
  return {read, user};
}

void MakeConfigFolder(const QString& writePath) {
  QDir().mkpath(QFileInfo(writePath).absolutePath());
}
