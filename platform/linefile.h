// Text files as lists of lines, in the line rules of the framework's string list:
// reading ends a line at CR LF, CR or LF, stops at a NUL byte, and starts no empty line after a
// final line break; writing ends every line with CR LF.
#pragma once

#include <QString>
#include <QStringList>

// The encoding a text file was found in, so that it can be written back in it.
enum class TTextEncoding {
  Utf8,     // valid UTF-8 (plain ASCII included)
  Gb18030,  // anything else: taken as code page 936 text, read through its superset GB18030
};

struct TLineFile {
  QStringList lines;
  TTextEncoding encoding = TTextEncoding::Utf8;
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

// Reads at most the first `maxLines` lines of the file and nothing beyond them, and never more
// than kMaxReadBytes bytes. The text is decoded as UTF-8 when all of those lines are valid
// UTF-8, else as GB18030. Throws Exception when the file cannot be opened or read.
TLineFile ReadLineFile(const QString& path, int maxLines);

// Writes `lines`, each followed by CR LF, in `encoding`. The text goes to a new file in the
// same directory that then replaces `path`, so a failure part-way leaves the old file as it
// was. Throws Exception "Cannot create file <path>" on any failure.
void WriteLineFile(const QString& path, const QStringList& lines, TTextEncoding encoding);
