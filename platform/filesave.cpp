#include "filesave.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "saverecord.h"

namespace {

// The errno of a failed call, never 0: a write that makes no progress counts as an I/O error.
int LastError() {
  return errno != 0 ? errno : EIO;
}

// Writes all of `data` at `offset`; 0 or the errno.
int WriteAllAt(int fd, const char* data, qsizetype size, off_t offset) {
  while (size > 0) {
    errno = 0;
    const ssize_t done = ::pwrite(fd, data, static_cast<size_t>(size), offset);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return LastError();
    data += done;
    size -= done;
    offset += done;
  }
  return 0;
}

// Where `path` leads: the end of its chain of symbolic links, whether or not that file exists
// yet, or `path` itself when it is no link. 0 or the errno.
int FollowLinks(const QByteArray& path, QByteArray& target) {
  target = path;
  for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit on a chain of links
    char buffer[PATH_MAX];
    const ssize_t size = ::readlink(target.constData(), buffer, sizeof buffer);
    if (size < 0)
      return 0;  // no link (or nothing there): the save itself tells what is wrong
    if (static_cast<size_t>(size) >= sizeof buffer)
      return ENAMETOOLONG;
    QByteArray next(buffer, size);
    if (!next.startsWith('/')) {
      const qsizetype slash = target.lastIndexOf('/');
      next.prepend(slash >= 0 ? target.left(slash + 1) : QByteArray());
    }
    target = next;
  }
  return ELOOP;
}

// Whether the regular file `target` holds exactly `data`, read through a descriptor opened for
// reading only.
bool HoldsExactly(const QByteArray& target, const struct stat& info, const QByteArray& data) {
  if (info.st_size != static_cast<off_t>(data.size()))
    return false;
  const int fd = ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  QByteArray held(data.size() + 1, Qt::Uninitialized);  // one more byte shows a longer file
  qsizetype total = 0;
  while (total < held.size()) {
    const ssize_t got = ::read(fd, held.data() + total, static_cast<size_t>(held.size() - total));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    total += got;
  }
  ::close(fd);
  return total == data.size() && QByteArrayView(held.constData(), total) == data;
}

// The name of a new file beside `target`: "<target>.tmp-<pid>-<n>".
constexpr char kSiblingMark[] = ".tmp-";

// Creates a file beside `target` that no one else uses; -1 when the directory refuses it.
int CreateSibling(const QByteArray& target, mode_t mode, QByteArray& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + kSiblingMark + QByteArray::number(::getpid()) + "-" +
           QByteArray::number(counter.fetch_add(1));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

struct TReplace {
  enum Kind { Done, NotHere, Failed } kind;
  int error = 0;
};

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
    const int error = LastError();
    return {error == EACCES || error == EPERM ? TReplace::NotHere : TReplace::Failed, error};
  }
  if (old != nullptr && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
    const int error = LastError();
    ::close(fd);
    ::unlink(temp.constData());
    return {TReplace::NotHere, error};
  }
  int error = WriteAllAt(fd, data.constData(), data.size(), 0);
  if (error == 0 && old != nullptr && ::fchmod(fd, mode) != 0)  // the umask may have dropped bits
    error = LastError();
  if (error == 0 && ::fsync(fd) != 0)
    error = LastError();
  if (::close(fd) != 0 && error == 0)
    error = LastError();
  if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
    error = LastError();
  if (error != 0) {
    ::unlink(temp.constData());
    return {TReplace::Failed, error};
  }
  return {TReplace::Done};
}

// Makes sure the disk holds room for the file open on `fd` to grow to `size` bytes, before any
// of its bytes change. 0 or the errno; on failure the file is as it was. Linux's fallocate
// rather than posix_fallocate: where a file system lacks it, glibc's posix_fallocate falls back
// to writing zeros past the end, which would change the old file. KEEP_SIZE allocates the
// blocks and leaves the file's length and bytes as they are. Where there is no way to reserve,
// the record written after the old end takes its blocks as it goes, and a failure there is
// undone by cutting the file back (WriteInPlace).
int ReserveSpace(int fd, off_t size) {
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
    return 0;
  const int error = LastError();
  return error == EOPNOTSUPP || error == ENOSYS ? 0 : error;
}

// Rewrites the file open on `fd` (now `oldSize` bytes) with `data` so that, wherever the save
// stops, the file reads as the old or the new content (saverecord.h). First the record of the
// new content goes after the old end and is flushed to the disk: until it is whole the old
// bytes are untouched, and a failure cuts it off again. Then the new content is written from
// the start, the file cut to its length and flushed. 0 or the errno; a failure after the
// record is whole leaves a file that reads as the new content.
int WriteInPlace(int fd, off_t oldSize, const QByteArray& data) {
  const QByteArray record = SaveRecordAfter(oldSize, data);
  if (const int error = ReserveSpace(fd, oldSize + static_cast<off_t>(record.size())))
    return error;
  int error = WriteAllAt(fd, record.constData(), record.size(), oldSize);
  if (error == 0 && ::fsync(fd) != 0)
    error = LastError();
  if (error != 0) {
    if (::ftruncate(fd, oldSize) != 0) {
      // The old length could not be restored: the NUL after the old text still ends it.
    }
    return error;
  }
  if (const int written = WriteAllAt(fd, data.constData(), data.size(), 0))
    return written;
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0 || ::fsync(fd) != 0)
    return LastError();
  return 0;
}

TSaveResult Failure(int error) {
  return {TSaveResult::Failed, error};
}

}  // namespace

TSaveResult SaveFileBytes(const QString& path, const QByteArray& data) {
  QByteArray target;
  if (const int error = FollowLinks(QFile::encodeName(path), target))
    return Failure(error);
  struct stat old {};
  if (::stat(target.constData(), &old) != 0) {
    if (errno != ENOENT)
      return Failure(LastError());
    const TReplace created = ReplaceFile(target, nullptr, data);
    return created.kind == TReplace::Done ? TSaveResult{} : Failure(created.error);
  }
  if (!S_ISREG(old.st_mode)) {
    // A pipe or a device is never written into; it may be replaced by a file where this user
    // could write to it.
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
      return Failure(LastError());
    const TReplace replaced = ReplaceFile(target, &old, data);
    return replaced.kind == TReplace::Done ? TSaveResult{} : Failure(replaced.error);
  }
  if (HoldsExactly(target, old, data))
    return {TSaveResult::Unchanged};
  // The file's own permissions decide, as for writing the file itself.
  const int fd = ::open(target.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return Failure(LastError());
  const TReplace replaced = ReplaceFile(target, &old, data);
  int error = replaced.error;
  if (replaced.kind == TReplace::NotHere)
    error = WriteInPlace(fd, old.st_size, data);
  if (::close(fd) != 0 && error == 0)
    error = LastError();
  return error == 0 ? TSaveResult{} : Failure(error);
}

namespace {
// The process whose save made the file `name` beside a target named `base`, or 0 where the
// name is not one CreateSibling gives.
pid_t SiblingOwner(const QByteArray& name, const QByteArray& base) {
  const QByteArray prefix = base + kSiblingMark;
  if (!name.startsWith(prefix))
    return 0;
  const QList<QByteArray> parts = name.mid(prefix.size()).split('-');
  const auto digits = [](const QByteArray& part) {
    return !part.isEmpty() && part.size() <= 9 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (parts.size() != 2 || !digits(parts[0]) || !digits(parts[1]))
    return 0;
  return static_cast<pid_t>(parts[0].toInt());
}
}  // namespace

int RemoveStaleSaves(const QString& path) {
  QByteArray target;
  if (FollowLinks(QFile::encodeName(path), target) != 0)
    return 0;
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray("./");
  const QByteArray base = target.mid(slash + 1);
  DIR* const dir = ::opendir(folder.constData());
  if (dir == nullptr)
    return 0;
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = SiblingOwner(QByteArray(entry->d_name), base);
    if (owner == 0)
      continue;
    // A process of another user answers EPERM: it lives, and its file stays.
    if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH))
      continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
      ++removed;
  }
  ::closedir(dir);
  return removed;
}
