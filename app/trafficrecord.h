// One entry of the traffic history and the log: a block of bytes or an event of the line, with
// its time, and the text forms that the log file, the history's columns, copy and save share.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "Lintrex.h"

struct TTrafficRecord {
  TLintrex::TrafficKind kind = TLintrex::TrafficReceived;
  qint64 usecs = 0;  // microseconds since 1970-01-01 UTC
  QByteArray bytes;  // a block's bytes; empty for an event
  unsigned int value = 0;
};

// "2027-01-03T18:04:30.123456+00:00".
QByteArray TrafficTimeText(qint64 usecs);
// "rx", "tx" or "ev".
QByteArray TrafficDirection(TLintrex::TrafficKind kind);
// The bytes in upper-case hex, one space between: "41 42 0A".
QByteArray TrafficHex(const QByteArray& bytes);
// The bytes as text: printable ASCII as it is, every other byte as ".".
QString TrafficPrintable(const QByteArray& bytes);
// What follows the direction: the hex of a block, or the event's word and its value
// ("break", "line-error 0x0008", "send-failed 2").
QByteArray TrafficDetail(const TTrafficRecord& record);
// One line of the log, with its line feed: "<time> rx 41 42 0A\n".
QByteArray TrafficLine(const TTrafficRecord& record);
// The event words of the log ("connected", ...), or empty for a block.
QByteArray TrafficEventWord(TLintrex::TrafficKind kind);
