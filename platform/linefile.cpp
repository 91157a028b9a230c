#include "linefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <optional>
#include <vector>

#include "application.h"
#include "saverecord.h"

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

// Drops an incomplete UTF-8 sequence at the end of a line that was cut at kMaxLineBytes, so
// that the cut alone never makes a UTF-8 file look like a GB18030 one.
void DropPartialUtf8Tail(QByteArray& line) {
  for (qsizetype back = 1; back <= 3 && back <= line.size(); ++back) {
    const auto byte = static_cast<unsigned char>(line[line.size() - back]);
    if ((byte & 0xC0) == 0x80)
      continue;  // continuation byte: keep looking for the lead
    const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back)
      line.chop(back);
    return;
  }
}

// Cuts a byte stream into lines: CR LF, CR and LF each end a line, a NUL ends the text, and
// a line break at the very end starts no further line. Stops after `maxLines` lines.
class TLineSplitter {
 public:
  explicit TLineSplitter(int maxLines) : maxLines_(maxLines) {}

  bool done() const { return done_; }
  std::vector<QByteArray>& lines() { return lines_; }

  void feed(const char* data, qsizetype size) {
    const char* p = data;
    const char* const end = data + size;
    while (p < end && !done_) {
      if (afterCr_) {
        afterCr_ = false;
        if (*p == '\n') {
          ++p;
          continue;
        }
      }
      const char* stop = p;
      while (stop < end && *stop != '\r' && *stop != '\n' && *stop != '\0')
        ++stop;
      append(p, stop - p);
      p = stop;
      if (p == end)
        break;
      if (*p == '\0') {
        if (inLine_)
          endLine();
        done_ = true;
        break;
      }
      afterCr_ = *p == '\r';
      ++p;
      endLine();
    }
  }

  // Ends the text. `cut` says the reading stopped short of the file's end, so that the last
  // line may end inside a character.
  void finish(bool cut) {
    if (!done_ && inLine_) {
      cut_ = cut_ || cut;
      endLine();
    }
    done_ = true;
  }

 private:
  void append(const char* data, qsizetype size) {
    if (size == 0)
      return;
    inLine_ = true;
    const qsizetype room = kMaxLineBytes - current_.size();
    if (size > room) {
      current_.append(data, room);
      cut_ = true;
    } else {
      current_.append(data, size);
    }
  }

  void endLine() {
    if (cut_)
      DropPartialUtf8Tail(current_);
    lines_.push_back(std::move(current_));
    current_ = QByteArray();
    inLine_ = false;
    cut_ = false;
    if (static_cast<int>(lines_.size()) >= maxLines_)
      done_ = true;
  }

  const int maxLines_;
  std::vector<QByteArray> lines_;
  QByteArray current_;
  bool inLine_ = false;  // some byte of the current line has been seen
  bool afterCr_ = false;
  bool cut_ = false;
  bool done_ = false;
};

// The codec name of each encoding that Qt's own converters lack; a Qt without ICU has none of
// them, and such a file is then kept byte for byte through Latin-1.
const char* IcuName(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Gb18030:
      return "GB18030";
    case TTextEncoding::Cp936:
      return "windows-936";
    default:
      return nullptr;
  }
}

QStringDecoder MakeDecoder(TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8) {
    return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  }
  if (const char* name = IcuName(encoding)) {
    QStringDecoder decoder(name, QStringConverter::Flag::ConvertInitialBom);
    if (decoder.isValid())
      return decoder;
  }
  return QStringDecoder(QStringConverter::Latin1);
}

QStringEncoder MakeEncoder(TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8)
    return QStringEncoder(QStringConverter::Utf8);
  if (const char* name = IcuName(encoding)) {
    QStringEncoder encoder(name);
    if (encoder.isValid())
      return encoder;
  }
  return QStringEncoder(QStringConverter::Latin1);
}

// Whether every line decodes in `encoding` and encodes back to the very same bytes.
bool RoundTrips(const std::vector<QByteArray>& lines, TTextEncoding encoding) {
  for (const QByteArray& line : lines) {
    if (encoding == TTextEncoding::Utf8) {
      if (!line.isValidUtf8())
        return false;
      continue;
    }
    QStringDecoder decoder = MakeDecoder(encoding);
    const QString text = decoder.decode(line);
    QStringEncoder encoder = MakeEncoder(encoding);
    const QByteArray back = encoder.encode(text);
    if (decoder.hasError() || encoder.hasError() || back != line)
      return false;
  }
  return true;
}

}  // namespace

TLineFile ReadLineFile(const QString& path, int maxLines) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    throw Exception(("Cannot open file " + QDir::toNativeSeparators(path)).toStdString());
  }
  TLineSplitter splitter(maxLines);
  // A save in place that was cut short leaves the new content in a record at the file's end:
  // it is what the file holds then (saverecord.h).
  std::optional<QByteArray> saved;
  if (!file.isSequential()) {
    saved = ReadSaveRecord(file, kMaxReadBytes);
    if (!saved && !file.seek(0)) {
      throw Exception(("Cannot read file " + QDir::toNativeSeparators(path)).toStdString());
    }
  }
  if (saved && maxLines > 0)
    splitter.feed(saved->constData(), saved->size());
  QByteArray chunk(kChunkBytes, Qt::Uninitialized);
  qint64 total = 0;
  while (!saved && maxLines > 0 && !splitter.done() && total < kMaxReadBytes) {
    const qint64 got = file.read(chunk.data(), std::min(kChunkBytes, kMaxReadBytes - total));
    if (got < 0) {
      throw Exception(("Cannot read file " + QDir::toNativeSeparators(path)).toStdString());
    }
    if (got == 0)
      break;
    total += got;
    splitter.feed(chunk.constData(), got);
  }
  splitter.finish(total >= kMaxReadBytes);

  TLineFile result;
  const std::vector<QByteArray>& lines = splitter.lines();
  for (TTextEncoding encoding :
       {TTextEncoding::Utf8, TTextEncoding::Gb18030, TTextEncoding::Cp936, TTextEncoding::Latin1}) {
    result.encoding = encoding;
    if (RoundTrips(lines, encoding))
      break;
  }
  for (const QByteArray& line : lines) {
    QStringDecoder decoder = MakeDecoder(result.encoding);
    result.lines.append(decoder.decode(line));
    result.raw.append(line);
  }
  return result;
}

QString OnOneLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  for (qsizetype k = 0; k < text.size(); ++k) {
    const QChar c = text[k];
    if (c == u'\r' && k + 1 < text.size() && text[k + 1] == u'\n')
      continue;  // CR LF is one break: its LF makes the space
    line.append(c == u'\r' || c == u'\n' || c == u'\0' ? QChar(u' ') : c);
  }
  return line;
}

namespace {
// `lines` in `original`'s encoding, each ended by CR LF; a line whose text is still what the
// original's bytes read as keeps those bytes.
QByteArray EncodeLines(const QStringList& lines, const TLineFile& original) {
  const TTextEncoding encoding = original.encoding;
  QByteArray data;
  for (qsizetype k = 0; k < lines.size(); ++k) {
    if (k < original.raw.size()) {
      QStringDecoder decoder = MakeDecoder(encoding);
      if (decoder.decode(original.raw[k]) == lines[k]) {
        data += original.raw[k];
        data += "\r\n";
        continue;
      }
    }
    QStringEncoder encoder = MakeEncoder(encoding);
    data += encoder.encode(OnOneLine(lines[k]));
    data += "\r\n";
  }
  return data;
}

}  // namespace

TSaveResult SaveLineFile(const QString& path, const QStringList& lines, const TLineFile& original) {
  return SaveFileBytes(path, EncodeLines(lines, original));
}
