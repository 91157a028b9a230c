#include "portsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <optional>

#include "configlocation.h"
#include "filefailure.h"

namespace {

const QString kFileName = QStringLiteral("kelmora.ini");

// Each setting's values as the dialog lists them, in the order of its enumeration.
const char* const kBauds[] = {"2400",  "4800",   "9600",   "19200",  "38400",
                              "57600", "115200", "230400", "460800", "921600"};
const char* const kSizes[] = {"4", "8", "5", "6", "7"};
const char* const kStops[] = {"1", "1.5", "2"};
const char* const kParities[] = {"EVEN", "MARK", "NONE", "ODD"};

template <size_t N>
std::optional<int> IndexOf(const char* const (&names)[N], const QString& value) {
  for (size_t i = 0; i < N; ++i) {
    if (value == QLatin1String(names[i]))
      return static_cast<int>(i);
  }
  return std::nullopt;
}

// The reader of a setting named by one of `names`, into `setting`; `upper` takes any case.
template <size_t N, typename E>
std::function<bool(const QString&)> Listed(const char* const (&names)[N], E& setting,
                                           bool upper = false) {
  return [&names, &setting, upper](const QString& v) {
    const auto i = IndexOf(names, upper ? v.toUpper() : v);
    if (i)
      setting = static_cast<E>(*i);
    return i.has_value();
  };
}

// "kelmora.ini: <path>: <what>", as the lines of a failed save of config.txt read (a line that
// begins "kelmora:" is a box's, shown while nobody is at the window).
void PrintLine(const QString& path, const QString& what) {
  std::fprintf(stderr, "kelmora.ini: %s: %s\n", QFile::encodeName(path).constData(),
               what.toLocal8Bit().constData());
  std::fflush(stderr);
}

// An adapter's id as TLintrex::deviceid names one: "serial:" and a serial number, or a path;
// empty binds nothing. Anything else (a control character, a relative path) is refused.
bool TakeDeviceId(const QString& value, QString& deviceid) {
  const bool serial = value.startsWith(QLatin1String("serial:")) && value.size() > 7;
  const bool path = value.startsWith(QLatin1Char('/'));
  if (!value.isEmpty() && !serial && !path)
    return false;
  for (const QChar c : value) {
    if (c.category() == QChar::Other_Control)
      return false;
  }
  deviceid = value;
  return true;
}

}  // namespace

TPortSettings TPortSettings::Of(const TLintrex& lx) {
  return {lx.port(),     lx.baudrate(), lx.custombaud(), lx.bytesize(),
          lx.stopbits(), lx.parity(),   lx.deviceid()};
}

void TPortSettings::ApplyTo(TLintrex& lx) const {
  lx.setPort(port);
  lx.setBaudrate(baudrate);
  lx.setCustombaud(custombaud);  // after the listed rate, whose setter clears it
  lx.setBytesize(bytesize);
  lx.setStopbits(stopbits);
  lx.setParity(parity);
  lx.setDeviceid(deviceid);  // after the port it binds
}

QString PortSettingsPath(const QString& configPath) {
  return QFileInfo(configPath).dir().filePath(kFileName);
}

QByteArray PortSettingsText(const TPortSettings& s) {
  const QString baud =
      s.custombaud != 0 ? QString::number(s.custombaud) : QString::fromLatin1(kBauds[s.baudrate]);
  return QStringLiteral("port=COM%1\nbaud=%2\ndatabits=%3\nstopbits=%4\nparity=%5\ndevice=%6\n")
      .arg(static_cast<int>(s.port) + 1)
      .arg(baud, QLatin1String(kSizes[s.bytesize]), QLatin1String(kStops[s.stopbits]),
           QLatin1String(kParities[s.parity]), s.deviceid)
      .toUtf8();
}

TPortSettingsRead ParsePortSettings(const QByteArray& text) {
  TPortSettingsRead read;
  read.found = true;
  TPortSettings& s = read.settings;
  // Each key's reader: true when it took the value.
  struct TKey {
    const char* name;
    std::function<bool(const QString&)> take;
    bool seen = false;
  };
  TKey keys[] = {
      {"port",
       [&s](const QString& v) {
         bool ok = false;
         const int n = v.startsWith(QLatin1String("COM")) ? v.mid(3).toInt(&ok) : 0;
         if (!ok || n < 1 || n > TLintrex::kPortCount || v.mid(3) != QString::number(n))
           return false;
         s.port = static_cast<TLintrex::Enum_lx_port>(n - 1);
         return true;
       }},
      {"baud",
       [&s](const QString& v) {
         if (const auto listed = IndexOf(kBauds, v)) {
           s.baudrate = static_cast<TLintrex::Enum_lx_baudrate>(*listed);
           s.custombaud = 0;
           return true;
         }
         bool ok = false;
         const int rate = v.toInt(&ok);
         if (!ok || rate < TLintrex::kCustomBaudMin || rate > TLintrex::kCustomBaudMax ||
             v != QString::number(rate))
           return false;
         s.custombaud = rate;
         return true;
       }},
      {"databits", Listed(kSizes, s.bytesize)},
      {"device", [&s](const QString& v) { return TakeDeviceId(v, s.deviceid); }},
      {"stopbits", Listed(kStops, s.stopbits)},
      {"parity", Listed(kParities, s.parity, true)},
  };
  // Lines of any end (LF, CR LF); blank lines, comments (# or ;) and a section header are
  // skipped. A line that is none of these, or a value a key cannot take, is a problem and
  // leaves its setting at the default.
  const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
        (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))))
      continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    const QString key = equals < 0 ? line : line.left(equals).trimmed().toLower();
    const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
    TKey* found = nullptr;
    for (TKey& k : keys) {
      if (key == QLatin1String(k.name))
        found = &k;
    }
    if (found == nullptr || equals < 0) {
      read.problems << QStringLiteral("line %1 is no setting: %2").arg(n + 1).arg(line);
      continue;
    }
    found->seen = true;
    if (!found->take(value))
      read.problems << QStringLiteral("%1=%2 is no value of %1").arg(key, value);
  }
  for (const TKey& k : keys) {
    if (!k.seen)
      read.problems << QStringLiteral("no %1").arg(QLatin1String(k.name));
  }
  return read;
}

TPortSettings LoadPortSettings(const QString& path) {
  QFile file(path);
  if (!file.exists()) {
    PrintLine(path, QStringLiteral("no such file; the port settings start at their defaults"));
    return {};
  }
  if (!file.open(QIODevice::ReadOnly)) {
    PrintLine(path, file.errorString() + QStringLiteral("; the port settings start at their "
                                                        "defaults"));
    return {};
  }
  const TPortSettingsRead read = ParsePortSettings(file.readAll());
  for (const QString& problem : read.problems)
    PrintLine(path, problem + QStringLiteral("; that setting starts at its default"));
  return read.settings;
}

TSaveResult SavePortSettings(const QString& path, const TPortSettings& settings) {
  if (settings == TPortSettings{} && !QFileInfo::exists(path))
    return {TSaveResult::Unchanged, 0};
  MakeConfigFolder(path);
  const TSaveResult saved = SaveFileBytes(path, PortSettingsText(settings));
  if (saved.kind == TSaveResult::Failed) {
    const std::string line =
        FileFailureLine("kelmora.ini", QFile::encodeName(path).toStdString(), saved.error);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  return saved;
}

void RestorePortSettings(TLintrex& lx, const QString& configReadPath, const QString& configPath) {
  const QString own = PortSettingsPath(configPath);
  LoadPortSettings(QFileInfo::exists(own) ? own : PortSettingsPath(configReadPath)).ApplyTo(lx);
}

void KeepPortSettings(const TLintrex& lx, const QString& configPath) {
  SavePortSettings(PortSettingsPath(configPath), TPortSettings::Of(lx));
}
