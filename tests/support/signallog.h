// Every signal of a component (TLintrex or TLintrexHolder) as text, in the order they came.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

// Every signal of a component, in the order they came, as text ("readyRead",
// "lineFault 2 11", ...), so a whole run compares at once.
template <typename T>
class TSignalLog {
 public:
  explicit TSignalLog(T* source) {
    QObject::connect(source, &T::readyRead, [this] { log.push_back("readyRead"); });
    QObject::connect(source, &T::lineFault, [this](int code, unsigned int value) {
      log.push_back("lineFault " + std::to_string(code) + " " + std::to_string(value));
    });
    QObject::connect(source, &T::bytesWritten, [this](qint64 bytes) {
      log.push_back("bytesWritten " + std::to_string(bytes));
    });
    QObject::connect(source, &T::writeFailed, [this](unsigned int status, const QString& why) {
      log.push_back("writeFailed " + std::to_string(status) + " " + why.toStdString());
    });
    QObject::connect(source, &T::connectedChanged, [this](bool connected) {
      log.push_back(connected ? "connected" : "disconnected");
    });
  }
  std::vector<std::string> log;
};
