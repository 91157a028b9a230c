// The record a save in place appends to the file before it rewrites it, so that a save cut
// short at any moment (a kill, a crash, a lost power) leaves a file that reads as the old
// content or as the new, never as a mix of the two.
//
// The save in place: the record (a NUL, the new content, a trailer) goes after the old
// content, where it changes none of the old bytes, at an offset no shorter than the new
// content; then the new content is written over the start of the file, and the file is cut to
// its new length. Until the record is whole, the file reads as the old content: the NUL ends
// the text where the old content ends, and line readers stop at a NUL. Once it is whole, the
// file reads as what the record holds, whatever the start of the file holds by then.
#pragma once

#include <QByteArray>
#include <optional>

class QIODevice;

// What to append at offset `oldSize` of a file whose new content is `data`: zeros up to the
// record's offset, max(oldSize, data.size()), then the record itself.
QByteArray SaveRecordAfter(qint64 oldSize, const QByteArray& data);

// The content a whole record at the end of `file` (open for reading, not sequential) holds;
// none where the file ends in no whole record. Leaves the file's position anywhere.
std::optional<QByteArray> ReadSaveRecord(QIODevice& file, qint64 maxBytes);
