// Serial console sample: the serial component in a program without windows (QCoreApplication,
// a TLintrex without owner). It opens COM1 (on Linux the device in KELMORA_COM1, else the
// first serial device found) at 57600 baud 8N1 and reads commands, one a line, from standard
// input:
//   open          opens the port
//   close         closes it
//   send TEXT     queues TEXT for the line with write(), which never waits
//   flood N       queues N bytes 'A'..'Z' the same way
//   quit          ends the program (the destructor closes the port)
// It prints every signal it gets, one a line: "connected 1", "read 5a 5b", "written 3",
// "write failed 2 <reason>", "line fault 4 8", "error 6", and "queued N" (write()'s answer).
#include <kelmora/Lintrex.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>

namespace {

void Print(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// Runs one command line on the component.
void Command(TLintrex& lx, const QString& line) {
  const QString verb = line.section(QLatin1Char(' '), 0, 0);
  const QString rest = line.section(QLatin1Char(' '), 1);
  if (verb == QLatin1String("open")) {
    lx.Setconnect(true);
    if (!lx.connect())
      Print(QStringLiteral("cannot open: %1").arg(lx.errorString()));
  } else if (verb == QLatin1String("close")) {
    lx.Setconnect(false);
  } else if (verb == QLatin1String("send")) {
    Print(QStringLiteral("queued %1").arg(lx.write(rest.toUtf8())));
  } else if (verb == QLatin1String("flood")) {
    QByteArray bytes(rest.toInt(), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>('A' + i % 26);
    Print(QStringLiteral("queued %1").arg(lx.write(bytes)));
  } else if (verb == QLatin1String("quit")) {
    QCoreApplication::quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // No owner window: the component emits its signals all the same. Without QApplication it
  // shows no box either; the cause of a refused open is in errorString().
  TLintrex lx(nullptr);
  lx.setBaudrate(TLintrex::BR57600);
  lx.setBytesize(TLintrex::EIGHT);
  lx.setParity(TLintrex::NONEP);

  QObject::connect(&lx, &TLintrex::connectedChanged,
                   [](bool connected) { Print(QStringLiteral("connected %1").arg(connected)); });
  QObject::connect(&lx, &TLintrex::readyRead, [&lx] {
    const QByteArray bytes = lx.readall();
    if (!bytes.isEmpty())
      Print(QStringLiteral("read %1").arg(QString::fromLatin1(bytes.toHex(' '))));
  });
  QObject::connect(&lx, &TLintrex::bytesWritten,
                   [](qint64 bytes) { Print(QStringLiteral("written %1").arg(bytes)); });
  QObject::connect(&lx, &TLintrex::writeFailed, [](unsigned int status, const QString& reason) {
    Print(QStringLiteral("write failed %1 %2").arg(status).arg(reason));
  });
  QObject::connect(&lx, &TLintrex::lineFault, [](int code, unsigned int value) {
    Print(QStringLiteral("line fault %1 %2").arg(code).arg(value));
  });
  QObject::connect(&lx, &TLintrex::errorOccurred, [](TLintrex::LintrexError error) {
    Print(QStringLiteral("error %1").arg(static_cast<int>(error)));
  });

  // Commands arrive on standard input; its end quits as "quit" does.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Command(lx, QString::fromStdString(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
  });
  Print(QStringLiteral("ready"));
  return QCoreApplication::exec();
}
