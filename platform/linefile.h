// Text files as lists of lines, in the line rules of the framework's string list:
// reading ends a line at CR LF, CR or LF, stops at a NUL byte, and starts no empty line after a
// final line break; writing ends every line with CR LF.
#pragma once

#include <QString>
#include <QStringList>

#include "filesave.h"

// The encoding a text file was found in, so that it can be written back in it. The first that
// reads every line and gives back the same bytes is taken, in this order.
enum class TTextEncoding {
  Utf8,     // valid UTF-8 (plain ASCII included)
  Gb18030,  // code page 936 text, read through its superset GB18030
  Cp936,    // code page 936 as Windows has it, whose lone byte 0x80 is the euro sign
  Latin1,   // anything else: one character per byte, so every byte survives
};

struct TLineFile {
  QStringList lines;
  TTextEncoding encoding = TTextEncoding::Utf8;
  // Each line's bytes as read, so that a line written back unchanged keeps them exactly.
  QList<QByteArray> raw;
};

// Longest line kept, in bytes. A line edit holds at most 32767 UTF-16 units, which no
// encoding spends more than 4 bytes on, so cutting here never changes what an edit shows;
// it only keeps a huge line from costing memory. The rest of such a line is skipped.
inline constexpr qsizetype kMaxLineBytes = 128 * 1024;

// Most bytes read from one file. The configuration this program writes is 160 lines of at most
// 32767 characters each, about 20 MB at the very worst; a file whose first lines run past this
// cap is not such a configuration (a huge single line, a file that never ends such as a pipe
// or a device). Reading stops at the cap as if the text ended there, so loading costs bounded
// time whatever the file is.
inline constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;

// `text` as one line of such a file: each line break that reading would find in it (CR LF, CR
// or LF) becomes one space, and so does each NUL, which would end the text. Written as one
// value, a text holding either would read back as more lines or cut the file short.
QString OnOneLine(const QString& text);

// Reads at most the first `maxLines` lines of the file and nothing beyond them, and never more
// than kMaxReadBytes bytes. The text is decoded in the first encoding of TTextEncoding that
// round-trips all of those lines. Throws Exception when the file cannot be opened or read.
TLineFile ReadLineFile(const QString& path, int maxLines);

// Writes `lines`, each made OnOneLine and followed by CR LF, in `original`'s encoding, by
// SaveFileBytes (filesave.h): the file's own permissions decide whether the save may happen, and a
// failure never leaves half a file. Line k whose text is still what `original.raw[k]` reads as is
// written back as those very bytes, whatever they were; only `raw` and `encoding` of
// `original` are used. The outcome, with the errno of a failure. Where the file already holds
// exactly the bytes it would get, it is not opened for writing at all.
TSaveResult SaveLineFile(const QString& path, const QStringList& lines, const TLineFile& original);
