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

enum class TReplace { Done, NotHere, Failed };

// Writes `data` to a new file in the directory of `target`, flushes it to the disk and then
// renames it over `target`: at every moment `target` holds either the old or the new content.
// The new file gets the old one's permission bits and owner, or the default ones for a new
// file. NotHere: the directory takes no new file, or the new file cannot carry the old one's
// owner; nothing has been changed then.
TReplace ReplaceFile(const QByteArray& target, const struct stat* old, const QByteArray& data) {
  const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0666;
  QByteArray temp;
  const int fd = CreateSibling(target, mode, temp);
  if (fd < 0) {
    // Only a directory that refuses this user sends the save to the file itself; a full disk
    // or any other fault must not turn into a half-written file.
    return errno == EACCES || errno == EPERM ? TReplace::NotHere : TReplace::Failed;
  }
  if (old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
    ::close(fd);
    ::unlink(temp.constData());
    return TReplace::NotHere;
  }
  bool ok = WriteAll(fd, data);
  if (ok && old != nullptr)
    ok = ::fchmod(fd, mode) == 0;  // the umask may have dropped some bits
  if (ok)
    ok = ::fsync(fd) == 0;
  if (::close(fd) != 0)
    ok = false;
  if (ok)
    ok = ::rename(temp.constData(), target.constData()) == 0;
  if (!ok)
    ::unlink(temp.constData());
  return ok ? TReplace::Done : TReplace::Failed;
}

// Rewrites the file open on `fd` with `data`: written from its start, cut to its new length,
// flushed to the disk.
bool WriteInPlace(int fd, const QByteArray& data) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, data) &&
         ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 && ::fsync(fd) == 0;
}

// Saves `data` as the file `path` where writing that file is allowed to this user: an existing
// regular file must open for writing (its own permissions count, not only the directory's).
// It is replaced as a whole where the directory allows that, and rewritten in place otherwise.
bool SaveFile(const QString& path, const QByteArray& data) {
  QString targetPath = path;
  const QFileInfo info(path);
  if (info.isSymLink() && !info.canonicalFilePath().isEmpty()) {
    targetPath = info.canonicalFilePath();  // replace the file behind the link, keep the link
  }
  const QByteArray target = QFile::encodeName(targetPath);
  struct stat old {};
  if (::stat(target.constData(), &old) != 0)
    return errno == ENOENT && ReplaceFile(target, nullptr, data) == TReplace::Done;
  if (!S_ISREG(old.st_mode)) {
    // A pipe or a device is never written into; it may be replaced by a file where this user
    // could write to it.
    return ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) == 0 &&
           ReplaceFile(target, &old, data) == TReplace::Done;
  }
  const int fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const TReplace replaced = ReplaceFile(target, &old, data);
  bool ok = replaced == TReplace::Done;
  if (replaced == TReplace::NotHere)
    ok = WriteInPlace(fd, data);
  if (::close(fd) != 0)
    ok = false;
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

namespace {
void WriteLines(const QString& path, const QStringList& lines, TTextEncoding encoding,
                const TLineFile* original) {
  QByteArray data;
  for (qsizetype k = 0; k < lines.size(); ++k) {
    if (original != nullptr && k < original->raw.size()) {
      QStringDecoder decoder = MakeDecoder(encoding);
      if (decoder.decode(original->raw[k]) == lines[k]) {
        data += original->raw[k];
        data += "\r\n";
        continue;
      }
    }
    QStringEncoder encoder = MakeEncoder(encoding);
    data += encoder.encode(lines[k]);
    data += "\r\n";
  }
  if (!SaveFile(path, data))
    ThrowCreateError(path);
}
}  // namespace

void WriteLineFile(const QString& path, const QStringList& lines, TTextEncoding encoding) {
  WriteLines(path, lines, encoding, nullptr);
}

void WriteLineFile(const QString& path, const QStringList& lines, const TLineFile& original) {
  WriteLines(path, lines, original.encoding, &original);
}
