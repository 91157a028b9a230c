// Any bytes as "config.txt": the main window is built on them as the program builds it, must
// show the file's first 160 lines in its 160 edits (defaults where the file has fewer), and on
// closing must write a file of exactly 160 lines that reads back as the same values. The lines
// are checked against a reference splitter written here; the encoding by what it must do: hold
// every byte, prefer UTF-8, write unchanged lines back as they were.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "application.h"
#include "editnumbers.h"
#include "intconv.h"
#include "linefile.h"
#include "mainwindow.h"

namespace {

[[noreturn]] void Fail(const char* what, int position = 0) {
  std::fprintf(stderr, "config fuzzer: %s", what);
  if (position > 0)
    std::fprintf(stderr, " (line %d)", position);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The edits in file order, found by their names: each push button's caption and command, then
// each toggle button's up caption, up command, down caption and down command.
std::array<QLineEdit*, kConfigValueCount> EditsInFileOrder(const TForm1& form) {
  std::vector<int> numbers;
  for (int i = 1; i <= kPushButtonCount; ++i) {
    numbers.push_back(PushCaptionEdit(i));
    numbers.push_back(CommandEdit(PushCaptionEdit(i)));
  }
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    numbers.push_back(UpCaptionEdit(j));
    numbers.push_back(CommandEdit(UpCaptionEdit(j)));
    numbers.push_back(DownCaptionEdit(j));
    numbers.push_back(CommandEdit(DownCaptionEdit(j)));
  }
  std::array<QLineEdit*, kConfigValueCount> edits{};
  for (int k = 0; k < kConfigValueCount; ++k) {
    edits[k] = form.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(numbers[k]));
    if (edits[k] == nullptr)
      Fail("an edit is missing", k + 1);
  }
  return edits;
}

// The 23 command edits that keep themselves at a byte value: every push button's command and
// the up commands of toggle buttons 1, 11 and 21 (1-based file positions).
bool Normalising(int position) {
  return (position <= 40 && position % 2 == 0) || position == 42 || position == 82 ||
         position == 122;
}

// What a normalising edit makes of a text: its low byte in decimal, 0 for a non-number. The
// conversion itself is fuzzed against its own reference by the intconv fuzzer.
QString Normalised(const QString& text) {
  try {
    return QString::number(StrToInt(text) & 0xFF);
  } catch (const EConvertError&) {
    return QStringLiteral("0");
  }
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    size_t length = 0;
    uint32_t low = 0;
    uint32_t value = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2, low = 0x80, value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, low = 0x800, value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, low = 0x10000, value = b & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size())
      return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      if ((c & 0xC0) != 0x80)
        return false;
      value = value << 6 | (c & 0x3F);
    }
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The lines as a string list reads them: CR LF, CR and LF end a line, a NUL ends the text, no
// empty line after a final break; at most `maxLines`. Only for inputs shorter than
// kMaxLineBytes, so no line is ever cut.
std::vector<std::string_view> ReferenceLines(std::string_view text, size_t maxLines) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < maxLines) {
    const size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos)
      break;
    const size_t breakLength = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    text.remove_prefix(end + breakLength);
  }
  return lines;
}

// The codec behind each encoding other than UTF-8; nullptr for Latin-1. A Qt without ICU
// has none of them and keeps every byte as Latin-1 instead.
const char* CodecName(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::Gb18030:
      return "GB18030";
    case TTextEncoding::Cp936:
      return "windows-936";
    default:
      return nullptr;
  }
}

QString Decode(QByteArrayView bytes, TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
  }
  if (const char* name = CodecName(encoding)) {
    QStringDecoder decoder(name, QStringConverter::Flag::ConvertInitialBom);
    if (decoder.isValid())
      return decoder.decode(bytes);
  }
  return QString::fromLatin1(bytes);
}

QStringEncoder Encoder(TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8)
    return QStringEncoder(QStringConverter::Utf8);
  if (const char* name = CodecName(encoding)) {
    QStringEncoder encoder(name);
    if (encoder.isValid())
      return encoder;
  }
  return QStringEncoder(QStringConverter::Latin1);
}

// Whether `bytes` read in `encoding` and written again give back the very same bytes.
bool RoundTrips(QByteArrayView bytes, TTextEncoding encoding) {
  QStringEncoder encoder = Encoder(encoding);
  const QByteArray back = encoder.encode(Decode(bytes, encoding));
  return !encoder.hasError() && back == bytes;
}

bool AllRoundTrip(const std::vector<std::string_view>& lines, TTextEncoding encoding) {
  for (std::string_view line : lines) {
    if (!RoundTrips(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())), encoding))
      return false;
  }
  return true;
}

// What a changed value must be written as in `encoding`: its own bytes where the encoding
// holds it, and for Latin-1, which holds only U+0000 to U+00FF, "?" for every character
// beyond, one for each UTF-16 unit. Empty where the value cannot be held and the encoding names no
// replacement.
std::optional<QByteArray> ExpectedChangedLine(const QString& text, TTextEncoding encoding) {
  QStringEncoder encoder = Encoder(encoding);
  const QByteArray bytes = encoder.encode(text);
  if (!encoder.hasError())
    return bytes;
  // Without ICU the legacy encodings are written through Latin-1 too.
  const bool latin1 =
      encoding == TTextEncoding::Latin1 ||
      (CodecName(encoding) != nullptr && !QStringEncoder(CodecName(encoding)).isValid());
  if (!latin1)
    return std::nullopt;
  QByteArray replaced;
  for (const QChar c : text)
    replaced += c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?';
  return replaced;
}

// The written file's lines: each must end with CR LF.
std::vector<QByteArray> CrLfLines(const QByteArray& bytes) {
  std::vector<QByteArray> lines;
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype end = bytes.indexOf("\r\n", start);
    if (end < 0)
      Fail("the written file's last line does not end with CR LF");
    lines.push_back(bytes.mid(start, end - start));
    start = end + 2;
  }
  return lines;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    Fail("cannot read the written file");
  return file.readAll();
}

struct TFuzzState {
  std::unique_ptr<TApplication> app;
  std::unique_ptr<QTemporaryDir> dir;
  QString configPath;
  std::array<QString, kConfigValueCount> defaults;
};

TFuzzState* state = nullptr;

void WriteConfig(const uint8_t* data, size_t size) {
  QFile file(state->configPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
          static_cast<qint64>(size)) {
    Fail("cannot write the input file");
  }
}

// Builds the window on the current file, takes its 160 values, types `typed` (where given)
// into the first caption, and closes it, which writes the file anew.
std::array<QString, kConfigValueCount> StartAndClose(const QString* typed = nullptr) {
  std::array<QString, kConfigValueCount> values;
  TForm1 form(nullptr, state->dir->path());
  const std::array<QLineEdit*, kConfigValueCount> edits = EditsInFileOrder(form);
  for (int k = 0; k < kConfigValueCount; ++k)
    values[k] = edits[k]->text();
  if (typed != nullptr)
    edits[0]->setText(*typed);
  try {
    form.FormClose(&form);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Fail("closing the window failed");
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "fuzz_config";
  static char* argv[] = {name, nullptr};
  state = new TFuzzState;
  state->app = std::make_unique<TApplication>(argc, argv);
  // Loading and saving a configuration shows no box; a box would block the real program.
  TApplication::SetMessageBoxHook([](const QString&, const QString&) { Fail("a message box"); });
  TApplication::SetErrorBoxHook([](const QString&, const QString&) { Fail("an error box"); });
  // A memory file system where there is one: every close flushes the file to its disk.
  const QString base =
      QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
  state->dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kelmora-fuzz-XXXXXX"));
  if (!state->dir->isValid())
    Fail("no temporary directory");
  state->configPath = state->dir->filePath(QStringLiteral("config.txt"));
  // Without a file every value is its default; keep them to compare with.
  state->defaults = StartAndClose();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteConfig(data, size);

  // The reader by itself. The lines are cut as the reference splitter cuts them, and each
  // keeps its very bytes.
  const TLineFile file = ReadLineFile(state->configPath, kConfigValueCount);
  if (file.lines.size() > kConfigValueCount || file.raw.size() != file.lines.size())
    Fail("more lines than asked for, or lines without their bytes");
  const std::vector<std::string_view> lines = ReferenceLines(bytes, kConfigValueCount);
  if (static_cast<size_t>(file.lines.size()) != lines.size())
    Fail("the line count differs from the reference");
  for (size_t k = 0; k < lines.size(); ++k) {
    const auto q = static_cast<qsizetype>(k);
    const QByteArrayView raw(lines[k].data(), static_cast<qsizetype>(lines[k].size()));
    if (file.raw[q] != raw)
      Fail("the bytes kept of a line differ from the reference", static_cast<int>(k) + 1);
    if (file.lines[q] != Decode(raw, file.encoding))
      Fail("a line is not its bytes read in the file's encoding", static_cast<int>(k) + 1);
  }
  // The encoding read must hold every line's bytes, so that a line written back is the same
  // line; UTF-8 wins wherever the text is UTF-8, and the legacy encodings are preferred in the
  // documented order (GB18030, code page 936, Latin-1) to a later one that also holds them.
  if (!AllRoundTrip(lines, file.encoding))
    Fail("the encoding read does not hold the file's bytes");
  bool utf8 = true;
  for (std::string_view line : lines)
    utf8 = utf8 && ValidUtf8(line);
  if (utf8 != (file.encoding == TTextEncoding::Utf8))
    Fail(utf8 ? "a UTF-8 file read in another encoding" : "a file that is not UTF-8 read as UTF-8");
  if ((file.encoding == TTextEncoding::Cp936 || file.encoding == TTextEncoding::Latin1) &&
      AllRoundTrip(lines, TTextEncoding::Gb18030))
    Fail("a GB18030 file read in a later encoding");
  if (file.encoding == TTextEncoding::Latin1 && AllRoundTrip(lines, TTextEncoding::Cp936))
    Fail("a code page 936 file read as Latin-1");

  // The window on that file: the file's values, then the defaults. For inputs of odd length a
  // caption is typed too, from the input's last bytes taken as UTF-16 units (control
  // characters left out), so that changed lines hold text the file's encoding may not.
  std::optional<QString> typed;
  if (size % 2 == 1) {
    typed.emplace();
    for (size_t i = size - std::min<size_t>(size - 1, 16); i + 1 < size; i += 2) {
      const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      if (unit >= 0x20)
        typed->append(QChar(unit));
    }
  }
  const std::array<QString, kConfigValueCount> shown = StartAndClose(typed ? &*typed : nullptr);
  for (int k = 0; k < kConfigValueCount; ++k) {
    QString expected = state->defaults[k];
    if (k < file.lines.size()) {
      // A line edit holds at most 32767 characters.
      expected = file.lines[k].left(32767);
      if (Normalising(k + 1))
        expected = Normalised(expected);
    }
    if (shown[k] != expected)
      Fail("an edit does not show its line or its default", k + 1);
  }

  std::array<QString, kConfigValueCount> saved = shown;
  if (typed)
    saved[0] = *typed;

  // The file the close wrote: 160 values, each ended by CR LF. A value the window shows as the
  // file had it keeps the line's bytes; any other is written in the file's encoding, or as that
  // encoding's documented replacement where it cannot hold the text.
  const QByteArray writtenBytes = ReadAll(state->configPath);
  const std::vector<QByteArray> writtenLines = CrLfLines(writtenBytes);
  if (writtenLines.size() != kConfigValueCount)
    Fail("the written file does not have 160 lines");
  bool unchanged = file.lines.size() == kConfigValueCount;
  for (int k = 0; k < kConfigValueCount; ++k) {
    const QByteArray& line = writtenLines[static_cast<size_t>(k)];
    if (k < file.lines.size() && saved[k] == file.lines[k]) {
      if (line != file.raw[k])
        Fail("an unchanged line is not written back byte for byte", k + 1);
      continue;
    }
    unchanged = false;
    const std::optional<QByteArray> expected = ExpectedChangedLine(saved[k], file.encoding);
    const bool inEncoding = file.encoding == TTextEncoding::Utf8
                                ? ValidUtf8(std::string_view(line.constData(), line.size()))
                                : RoundTrips(line, file.encoding);
    if (expected ? line != *expected : !inEncoding)
      Fail("a changed line is not written in the file's encoding", k + 1);
  }
  // A file in the very form the window writes (160 lines, each ended by CR LF, nothing after)
  // whose every value the window kept is written back as it was.
  QByteArray canonical;
  for (const QByteArray& line : file.raw)
    canonical += line + "\r\n";
  if (unchanged &&
      QByteArrayView(canonical) == QByteArrayView(data, static_cast<qsizetype>(size)) &&
      writtenBytes != canonical)
    Fail("an unchanged file is not written back byte for byte");

  // Read again, it shows the same values, unless the bytes that decided the encoding were all
  // in commands the window rewrote as numbers: the rest may then read in another encoding.
  const TLineFile written = ReadLineFile(state->configPath, 2 * kConfigValueCount);
  if (written.lines.size() != kConfigValueCount)
    Fail("the written file does not read as 160 lines");
  if (written.encoding == file.encoding) {
    for (int k = 0; k < kConfigValueCount; ++k) {
      const std::optional<QByteArray> held = ExpectedChangedLine(saved[k], file.encoding);
      if (written.lines[k] != saved[k] && held && Decode(*held, file.encoding) == saved[k])
        Fail("the written file does not read back as the values shown", k + 1);
    }
  } else if (file.encoding == TTextEncoding::Utf8) {
    Fail("a UTF-8 file was written back as something else");
  }
  return 0;
}
