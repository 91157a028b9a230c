#include "commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Lintrex.h"
#include "kelmoraversion.h"

namespace {

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

// The parser's own usage line names "<executable_name>" while no application object exists.
QString HelpText(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  text.replace(QStringLiteral("<executable_name>"), QStringLiteral("kelmora"));
  return text;
}

// Qt's own options (QGuiApplication and QApplication read them from argv when the application
// object is made): they pass through untouched, with the value of those that take one.
bool IsQtOption(const QString& argument, bool& takesValue) {
  static const QStringList withValue = {QStringLiteral("platform"),
                                        QStringLiteral("platformpluginpath"),
                                        QStringLiteral("platformtheme"),
                                        QStringLiteral("plugin"),
                                        QStringLiteral("qwindowgeometry"),
                                        QStringLiteral("geometry"),
                                        QStringLiteral("qwindowicon"),
                                        QStringLiteral("icon"),
                                        QStringLiteral("qwindowtitle"),
                                        QStringLiteral("title"),
                                        QStringLiteral("style"),
                                        QStringLiteral("stylesheet"),
                                        QStringLiteral("session"),
                                        QStringLiteral("display"),
                                        QStringLiteral("name")};
  static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                    QStringLiteral("nograb"), QStringLiteral("dograb"),
                                    QStringLiteral("sync")};
  if (!argument.startsWith(QLatin1Char('-')) || argument.size() < 2)
    return false;
  const QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
  takesValue = withValue.contains(name);
  return takesValue || flags.contains(name) || name.startsWith(QStringLiteral("qmljsdebugger="));
}

int Refuse(const QCommandLineParser& parser, const QString& message) {
  Print(stderr, QStringLiteral("kelmora: %1\n\n%2").arg(message, HelpText(parser)));
  return 2;
}

}  // namespace

int ReadCommandLine(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    bool takesValue = false;
    if (i > 0 && IsQtOption(argument, takesValue)) {
      if (takesValue && i + 1 < argc)
        ++i;  // its value is Qt's too
      continue;
    }
    arguments.append(argument);
  }

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Sends single command bytes to a serial device from 50 configurable buttons and shows "
      "the last byte received."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays this help."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Displays version information."));
  parser.addOption(help);
  parser.addOption(version);
  std::vector<QCommandLineOption> comOptions;
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    QCommandLineOption option(
        QStringLiteral("com%1").arg(n),
        n == 1 ? QStringLiteral("Uses <device> (such as /dev/ttyUSB0) for COM1, as "
                                "KELMORA_COM1=<device> does; --com2 to --com20 likewise.")
               : QString(),
        QStringLiteral("device"));
    if (n > 1)
      option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
    comOptions.push_back(option);
  }

  if (!parser.parse(arguments))
    return Refuse(parser, parser.errorText());
  if (parser.isSet(help)) {
    Print(stdout, HelpText(parser));
    return 0;
  }
  if (parser.isSet(version)) {
    Print(stdout, QStringLiteral("kelmora " KELMORA_VERSION_STR "\n"));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    return Refuse(
        parser,
        QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst()));
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    const QCommandLineOption& option = comOptions[n - 1];
    if (parser.isSet(option) && parser.value(option).isEmpty())
      return Refuse(parser, QStringLiteral("--com%1 needs a device path").arg(n));
  }

  // The port layer finds the device of "COM<n>" in KELMORA_COM<n>; the option overrides the
  // environment. Set here, before any thread exists.
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    const QCommandLineOption& option = comOptions[n - 1];
    if (parser.isSet(option)) {
      const QByteArray name = QStringLiteral("KELMORA_COM%1").arg(n).toLatin1();
      setenv(name.constData(), parser.value(option).toLocal8Bit().constData(), 1);
    }
  }
  return kStartWindow;
}
