#include "filesave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>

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

// Makes sure the disk holds room for the file open on `fd` (now `oldSize` bytes) to take
// `data`, before any of its bytes change. 0 or the errno; on failure the file is as it was.
int ReserveSpace(int fd, off_t oldSize, const QByteArray& data) {
  const auto size = static_cast<off_t>(data.size());
  if (size == 0)
    return 0;
  // Linux's fallocate rather than posix_fallocate: where a file system lacks it, glibc's
  // posix_fallocate falls back to writing zeros past the end, which would change the old
  // file. KEEP_SIZE allocates the blocks and leaves the file's length and bytes as they are.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
    return 0;
  const int error = LastError();
  if (error != EOPNOTSUPP && error != ENOSYS)
    return error;
  // No way to reserve: the part beyond the old end is written first, where a failure is
  // undone by cutting the file back to its old length. The rest overwrites blocks it has.
  if (size <= oldSize)
    return 0;
  const int tail = WriteAllAt(fd, data.constData() + oldSize, size - oldSize, oldSize);
  if (tail != 0 && ::ftruncate(fd, oldSize) != 0) {
    // The old length could not be restored either; the error that started it is the cause.
  }
  return tail;
}

// Rewrites the file open on `fd` with `data`: its space made sure of, written from its start,
// cut to its new length, flushed to the disk. 0 or the errno.
int WriteInPlace(int fd, off_t oldSize, const QByteArray& data) {
  if (const int error = ReserveSpace(fd, oldSize, data))
    return error;
  if (const int error = WriteAllAt(fd, data.constData(), data.size(), 0))
    return error;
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
