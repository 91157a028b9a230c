// Saving a file's whole content so that a failure never leaves half of it.
#pragma once

#include <QByteArray>
#include <QString>

// What a save did.
struct TSaveResult {
  enum Kind {
    Written,    // the file holds the new content
    Unchanged,  // it held exactly that already; nothing was opened for writing
    Failed,     // see `error`; the old file is as it was (but for a device that fails a
                // write in place after its space was secured)
  };
  Kind kind = Written;
  int error = 0;  // the errno of a failed save
};

// Saves `data` as the file `path`.
//
// A save succeeds exactly where writing the file itself would: an existing file must be
// writable by this user. Where the directory allows it, the bytes go to a new file beside it
// (same permissions and owner) that then replaces the file, so a failure part-way leaves the
// old file as it was. Where only the file is writable, it is rewritten in place, after the disk
// space for the new length has been made sure of, so a full disk leaves the old file too.
//
// A symbolic link is written through: the file at the end of its chain of links gets the
// content, and is created where it does not exist yet; the link itself stays.
TSaveResult SaveFileBytes(const QString& path, const QByteArray& data);
