#include "saverecord.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// The trailer: a mark no text file ends in, the record's offset, the content's length, and the
// content's SHA-256, which tells a whole record from one cut short or overwritten.
constexpr char kMark[16] = {'\0', 'K', 'E', 'L', 'M', 'O', 'R', 'A',
                            '-',  'S', 'A', 'V', 'E', '-', '1', '\n'};
constexpr qint64 kHashBytes = 32;
constexpr qint64 kTrailerBytes = sizeof kMark + 8 + 8 + kHashBytes;

QByteArray Hash(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

void AppendNumber(QByteArray& out, qint64 value) {
  char bytes[8];
  qToLittleEndian<qint64>(value, bytes);
  out.append(bytes, sizeof bytes);
}

}  // namespace

QByteArray SaveRecordAfter(qint64 oldSize, const QByteArray& data) {
  const qint64 at = std::max<qint64>(oldSize, data.size());
  QByteArray out(at - oldSize, '\0');
  out.reserve(out.size() + 1 + data.size() + kTrailerBytes);
  out.append('\0');  // ends the old text where the record starts right after it
  out.append(data);
  out.append(kMark, sizeof kMark);
  AppendNumber(out, at);
  AppendNumber(out, data.size());
  out.append(Hash(data));
  return out;
}

std::optional<QByteArray> ReadSaveRecord(QIODevice& file, qint64 maxBytes) {
  const qint64 size = file.size();
  if (size < 1 + kTrailerBytes || !file.seek(size - kTrailerBytes))
    return std::nullopt;
  // Read into a buffer of its own size, which the compiler can see is large enough.
  char trailer[kTrailerBytes];
  if (file.read(trailer, kTrailerBytes) != kTrailerBytes ||
      std::memcmp(trailer, kMark, sizeof kMark) != 0)
    return std::nullopt;
  const auto at = qFromLittleEndian<qint64>(trailer + sizeof kMark);
  const auto length = qFromLittleEndian<qint64>(trailer + sizeof kMark + 8);
  if (at < 0 || length < 0 || length > maxBytes || length > at ||
      at + 1 + length + kTrailerBytes != size || !file.seek(at))
    return std::nullopt;
  QByteArray record = file.read(1 + length);
  if (record.size() != 1 + length || record[0] != '\0')
    return std::nullopt;
  record.remove(0, 1);
  if (Hash(record) != QByteArray(trailer + kTrailerBytes - kHashBytes, kHashBytes))
    return std::nullopt;
  return record;
}
