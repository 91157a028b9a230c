#include "linefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "application.h"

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

QStringDecoder MakeDecoder(TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8) {
    return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  }
  QStringDecoder decoder("GB18030", QStringConverter::Flag::ConvertInitialBom);
  // A Qt built without ICU has no GB18030; Latin-1 then at least keeps every byte as it was.
  if (!decoder.isValid())
    return QStringDecoder(QStringConverter::Latin1);
  return decoder;
}

QStringEncoder MakeEncoder(TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8)
    return QStringEncoder(QStringConverter::Utf8);
  QStringEncoder encoder("GB18030");
  if (!encoder.isValid())
    return QStringEncoder(QStringConverter::Latin1);
  return encoder;
}

[[noreturn]] void ThrowCreateError(const QString& path) {
  throw Exception(("Cannot create file " + QDir::toNativeSeparators(path)).toStdString());
}

bool WriteAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t done = ::write(fd, p, static_cast<size_t>(left));
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return false;
    p += done;
    left -= done;
  }
  return true;
}

// Creates a file beside `target` that no one else uses; -1 when the directory refuses it.
int CreateSibling(const QByteArray& target, mode_t mode, QByteArray& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + ".tmp-" + QByteArray::number(::getpid()) + "-" +
           QByteArray::number(counter.fetch_add(1));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// Writes `data` to a new file in the directory of `target`, flushes it to the disk and then
// renames it over `target`: at every moment `target` holds either the old or the new content.
// The new file gets the old one's permission bits, or the default ones for a new file.
bool ReplaceFile(const QString& path, const QByteArray& data) {
  QString targetPath = path;
  const QFileInfo info(path);
  if (info.isSymLink() && !info.canonicalFilePath().isEmpty()) {
    targetPath = info.canonicalFilePath();  // replace the file behind the link, keep the link
  }
  const QByteArray target = QFile::encodeName(targetPath);
  struct stat old {};
  const bool exists = ::stat(target.constData(), &old) == 0;
  const mode_t mode = exists ? (old.st_mode & 07777) : 0666;

  QByteArray temp;
  const int fd = CreateSibling(target, mode, temp);
  if (fd < 0)
    return false;
  bool ok = WriteAll(fd, data);
  if (ok && exists)
    ok = ::fchmod(fd, mode) == 0;  // the umask may have dropped some bits
  if (ok)
    ok = ::fsync(fd) == 0;
  if (::close(fd) != 0)
    ok = false;
  if (ok)
    ok = ::rename(temp.constData(), target.constData()) == 0;
  if (!ok)
    ::unlink(temp.constData());
  return ok;
}

}  // namespace

TLineFile ReadLineFile(const QString& path, int maxLines) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    throw Exception(("Cannot open file " + QDir::toNativeSeparators(path)).toStdString());
  }
  TLineSplitter splitter(maxLines);
  QByteArray chunk(kChunkBytes, Qt::Uninitialized);
  qint64 total = 0;
  while (maxLines > 0 && !splitter.done() && total < kMaxReadBytes) {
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
  for (const QByteArray& line : splitter.lines()) {
    if (!line.isValidUtf8()) {
      result.encoding = TTextEncoding::Gb18030;
      break;
    }
  }
  for (const QByteArray& line : splitter.lines()) {
    QStringDecoder decoder = MakeDecoder(result.encoding);
    result.lines.append(decoder.decode(line));
  }
  return result;
}

void WriteLineFile(const QString& path, const QStringList& lines, TTextEncoding encoding) {
  QByteArray data;
  for (const QString& line : lines) {
    QStringEncoder encoder = MakeEncoder(encoding);
    data += encoder.encode(line);
    data += "\r\n";
  }
  if (!ReplaceFile(path, data))
    ThrowCreateError(path);
}
