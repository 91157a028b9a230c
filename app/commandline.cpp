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

// The parser's own usage line names "<executable_name>" while no application object exists,
// and the path it was started by once one does: the usage names the program as users type it.
QString HelpText(const QCommandLineParser& parser) {
  QString text = parser.helpText();
  const QString usage = QStringLiteral("Usage: ");
  const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
  if (text.startsWith(usage) && options > usage.size())
    text.replace(usage.size(), options - usage.size(), QStringLiteral("kelmora"));
  return text;
}

int Refuse(const QCommandLineParser& parser, const QString& message) {
  Print(stderr, QStringLiteral("kelmora: %1\n\n%2").arg(message, HelpText(parser)));
  return 2;
}

// The program's options. Qt's own (-platform, -style, -display ...) are not among them: the
// application object takes those out of the arguments, and which ones it knows is Qt's and its
// platform plugin's business.
struct TOptions {
  QCommandLineParser parser;
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Displays this help.")};
  QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                             QStringLiteral("Displays version information.")};
  std::vector<QCommandLineOption> com;
  QCommandLineOption log{QStringLiteral("log"),
                         QStringLiteral("Appends every byte sent and received and every event of "
                                        "the line to <file>, one line each."),
                         QStringLiteral("file")};

  TOptions() {
    // A single dash before a word names one option, as Qt's own do (-reverse, -style): read
    // as a run of letters, -reverse would hold -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Sends single command bytes to a serial device from 50 configurable buttons and shows "
        "the last byte received."));
    parser.addOption(help);
    parser.addOption(version);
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
      com.push_back(option);
    }
    parser.addOption(log);
  }

  // A wrong option or argument, or an empty device: the status to end with, or 0 if none.
  int Refusal() {
    if (!parser.positionalArguments().isEmpty())
      return Refuse(parser, QStringLiteral("unexpected argument '%1'")
                                .arg(parser.positionalArguments().constFirst()));
    for (int n = 1; n <= TLintrex::kPortCount; ++n) {
      if (parser.isSet(com[n - 1]) && parser.value(com[n - 1]).isEmpty())
        return Refuse(parser, QStringLiteral("--com%1 needs a device path").arg(n));
    }
    if (parser.isSet(log) && parser.value(log).isEmpty())
      return Refuse(parser, QStringLiteral("--log needs a file"));
    return 0;
  }
};

// The file --log named, kept from the command line for the window.
QString& LogFile() {
  static QString file;
  return file;
}

}  // namespace

int ReadCommandLine(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  TOptions options;
  QCommandLineParser& parser = options.parser;
  // An option this program does not know may be Qt's, with a value that then reads as an
  // argument here: both wait for the check once the application object has taken Qt's out.
  const bool parsed = parser.parse(arguments);
  const bool deferred = !parsed && !parser.unknownOptionNames().isEmpty();
  if (!parsed && !deferred)
    return Refuse(parser, parser.errorText());
  if (parser.isSet(options.help)) {
    Print(stdout, HelpText(parser));
    return 0;
  }
  if (parser.isSet(options.version)) {
    Print(stdout, QStringLiteral("kelmora " KELMORA_VERSION_STR "\n"));
    return 0;
  }
  if (!deferred) {
    if (const int status = options.Refusal())
      return status;
  }

  // The port layer finds the device of "COM<n>" in KELMORA_COM<n>; the option overrides the
  // environment. Set here, before any thread exists.
  for (int n = 1; n <= TLintrex::kPortCount; ++n) {
    const QCommandLineOption& option = options.com[n - 1];
    if (parser.isSet(option)) {
      const QByteArray name = QStringLiteral("KELMORA_COM%1").arg(n).toLatin1();
      setenv(name.constData(), parser.value(option).toLocal8Bit().constData(), 1);
    }
  }
  if (parser.isSet(options.log))
    LogFile() = parser.value(options.log);
  return kStartWindow;
}

QString LogFileOption() {
  return LogFile();
}

int CheckRemainingArguments(const QStringList& remaining) {
  TOptions options;
  if (!options.parser.parse(remaining))
    return Refuse(options.parser, options.parser.errorText());
  if (const int status = options.Refusal())
    return status;
  return kStartWindow;
}
