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
                // write in place after the new content was recorded in the file: the file then
                // reads as the new content)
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
// space has been made sure of (so a full disk leaves the old file too) and the new content has
// been recorded after the old (saverecord.h): a save cut short at any moment leaves a file
// that ReadLineFile reads as the old content or as the new.
//
// A symbolic link is written through: the file at the end of its chain of links gets the
// content, and is created where it does not exist yet; the link itself stays.
TSaveResult SaveFileBytes(const QString& path, const QByteArray& data);

// Removes the new files that saves of `path` left beside it when they were cut short between
// creating the file and renaming it (a kill): only names such a save gives them,
// "<name>.tmp-<pid>-<n>", only regular files, and only those of a process that has ended or of
// this one, which must have no save under way. Call it holding the folder's lock
// (folderlock.h), so that no other copy is saving. Returns how many it removed.
int RemoveStaleSaves(const QString& path);
