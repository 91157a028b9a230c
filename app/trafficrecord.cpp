/*
 * Turns a traffic record into the text of a log line. TrafficLine joins time, direction and detail
 * with single spaces, and TrafficDetail chooses by kind between the hex of a block and an event's
 * word, to which some kinds add the record's value. TrafficPrintable is a second view of a block
 * and takes no part in the line. Nothing here keeps state, so the functions may be called in any
 * order.
 */
#include "trafficrecord.h"

#include <cstdio>
#include <ctime>

QByteArray TrafficTimeText(qint64 usecs) {
  // Floor division, so that a time before 1970 still gets microseconds from 0 to 999999.
  qint64 seconds = usecs / 1000000;
  qint64 micros = usecs % 1000000;
  // For -1 the division gives 0 seconds and a remainder of -1; this makes it second -1 and 999999
  // microseconds, which prints as 1969-12-31T23:59:59.999999.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const auto whole = static_cast<time_t>(seconds);
  tm utc{};
  gmtime_r(&whole, &utc);
  char text[48];
  // With a four-digit year the text is 32 characters, so it fits the buffer and n is its true
  // length.
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00",
                              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                              utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
  return QByteArray(text, n);
}

QByteArray TrafficDirection(TLintrex::TrafficKind kind) {
  switch (kind) {
    case TLintrex::TrafficReceived:
      return QByteArrayLiteral("rx");
    case TLintrex::TrafficSent:
      return QByteArrayLiteral("tx");
    default:
      return QByteArrayLiteral("ev");
  }
}

QByteArray TrafficHex(const QByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QByteArray text;
  text.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xFF would otherwise shift to a negative index into
    // kDigits.
    const auto b = static_cast<unsigned char>(c);
    if (!text.isEmpty())
      text.append(' ');
    text.append(kDigits[b >> 4]);
    text.append(kDigits[b & 15]);
  }
  return text;
}

QString TrafficPrintable(const QByteArray& bytes) {
  // Starts as all dots and overwrites only the printable bytes, so character i always stands for
  // byte i.
  QString text(bytes.size(), QLatin1Char('.'));
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F)
      text[i] = QLatin1Char(static_cast<char>(b));
  }
  return text;
}

QByteArray TrafficEventWord(TLintrex::TrafficKind kind) {
  switch (kind) {
    case TLintrex::TrafficConnected:
      return QByteArrayLiteral("connected");
    case TLintrex::TrafficDisconnected:
      return QByteArrayLiteral("disconnected");
    case TLintrex::TrafficBreak:
      return QByteArrayLiteral("break");
    case TLintrex::TrafficLineError:
      return QByteArrayLiteral("line-error");
    case TLintrex::TrafficReceiveFault:
      return QByteArrayLiteral("rx-fault");
    case TLintrex::TrafficSendFailed:
      return QByteArrayLiteral("send-failed");
    case TLintrex::TrafficDeviceRemoved:
      return QByteArrayLiteral("device-removed");
    case TLintrex::TrafficDeviceBack:
      return QByteArrayLiteral("device-back");
    case TLintrex::TrafficReceived:
    case TLintrex::TrafficSent:
      break;
  }
  return {};
}

QByteArray TrafficDetail(const TTrafficRecord& record) {
  switch (record.kind) {
    case TLintrex::TrafficReceived:
    case TLintrex::TrafficSent:
      return TrafficHex(record.bytes);
    case TLintrex::TrafficLineError: {
      char flags[16];
      // The leading space parts the word from the number. The longest 32-bit value takes 11
      // characters, within the 16 of the buffer.
      const int n = std::snprintf(flags, sizeof flags, " 0x%04X", record.value);
      return TrafficEventWord(record.kind) + QByteArray(flags, n);
    }
    case TLintrex::TrafficReceiveFault:
    case TLintrex::TrafficSendFailed:
      return TrafficEventWord(record.kind) + ' ' + QByteArray::number(record.value);
    default:
      return TrafficEventWord(record.kind);
  }
}

QByteArray TrafficLine(const TTrafficRecord& record) {
  return TrafficTimeText(record.usecs) + ' ' + TrafficDirection(record.kind) + ' ' +
         TrafficDetail(record) + '\n';
}
