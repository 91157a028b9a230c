// Any bytes as "config.txt": the main window is built on them as the program builds it, must
// show the file's first 160 lines in its 160 edits (defaults where the file has fewer), and on
// closing must write a file of exactly 160 lines that reads back as the same values. The lines
// are checked against a reference splitter written here.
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

constexpr int kValues = 160;

[[noreturn]] void Fail(const char* what, int position = 0) {
  std::fprintf(stderr, "config fuzzer: %s", what);
  if (position > 0)
    std::fprintf(stderr, " (line %d)", position);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The edits in file order, found by their names: each push button's caption and command, then
// each toggle button's up caption, up command, down caption and down command.
std::array<QLineEdit*, kValues> EditsInFileOrder(const TForm1& form) {
  std::vector<int> numbers;
  for (int i = 1; i <= 20; ++i) {
    numbers.push_back(PushCaptionEdit(i));
    numbers.push_back(CommandEdit(PushCaptionEdit(i)));
  }
  for (int j = 1; j <= 30; ++j) {
    numbers.push_back(UpCaptionEdit(j));
    numbers.push_back(CommandEdit(UpCaptionEdit(j)));
    numbers.push_back(DownCaptionEdit(j));
    numbers.push_back(CommandEdit(DownCaptionEdit(j)));
  }
  std::array<QLineEdit*, kValues> edits{};
  for (int k = 0; k < kValues; ++k) {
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

// The first encoding in which every line reads and gives back its very bytes.
TTextEncoding ReferenceEncoding(const std::vector<std::string_view>& lines) {
  bool utf8 = true;
  for (std::string_view line : lines)
    utf8 = utf8 && ValidUtf8(line);
  if (utf8)
    return TTextEncoding::Utf8;
  for (TTextEncoding encoding : {TTextEncoding::Gb18030, TTextEncoding::Cp936}) {
    bool same = true;
    for (std::string_view line : lines) {
      const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
      QStringEncoder encoder = Encoder(encoding);
      const QByteArray back = encoder.encode(Decode(bytes, encoding));
      same = same && back == bytes;
    }
    if (same)
      return encoding;
  }
  return TTextEncoding::Latin1;
}

QStringList Decoded(const std::vector<std::string_view>& lines, TTextEncoding encoding) {
  QStringList result;
  for (std::string_view line : lines)
    result.append(
        Decode(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())), encoding));
  return result;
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
  std::array<QString, kValues> defaults;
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

// Builds the window on the current file, takes its 160 values, and closes it, which writes
// the file anew.
std::array<QString, kValues> StartAndClose() {
  std::array<QString, kValues> values;
  TForm1 form(nullptr, state->dir->path());
  const std::array<QLineEdit*, kValues> edits = EditsInFileOrder(form);
  for (int k = 0; k < kValues; ++k)
    values[k] = edits[k]->text();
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

  // The reader by itself: the reference lines, decoded in the encoding they call for.
  const TLineFile file = ReadLineFile(state->configPath, kValues);
  if (file.lines.size() > kValues)
    Fail("more lines than asked for");
  std::optional<QStringList> expectedLines;
  if (size < static_cast<size_t>(kMaxLineBytes)) {
    const std::vector<std::string_view> lines = ReferenceLines(bytes, kValues);
    const TTextEncoding encoding = ReferenceEncoding(lines);
    if (file.encoding != encoding)
      Fail("encoding differs from the reference");
    expectedLines = Decoded(lines, encoding);
    if (file.lines != *expectedLines)
      Fail("lines differ from the reference");
    for (size_t k = 0; k < lines.size(); ++k) {
      if (file.raw[static_cast<qsizetype>(k)] != QByteArrayView(lines[k].data(), lines[k].size()))
        Fail("the bytes kept of a line differ from the reference", static_cast<int>(k) + 1);
    }
  }

  // The window on that file: the file's values, then the defaults.
  const std::array<QString, kValues> shown = StartAndClose();
  for (int k = 0; k < kValues; ++k) {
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

  // The file the close wrote: the 160 values, each ended by CR LF; a value the window shows
  // as the file had it keeps the line's bytes, any other is written in the file's encoding.
  QByteArray expectedBytes;
  for (int k = 0; k < kValues; ++k) {
    if (k < file.lines.size() && shown[k] == file.lines[k]) {
      expectedBytes += file.raw[k];
    } else {
      QStringEncoder encoder = Encoder(file.encoding);
      expectedBytes += encoder.encode(shown[k]);
    }
    expectedBytes += "\r\n";
  }
  if (ReadAll(state->configPath) != expectedBytes)
    Fail("the written file is not the values shown, in the encoding read");
  const TLineFile written = ReadLineFile(state->configPath, 2 * kValues);
  if (written.lines.size() != kValues)
    Fail("the written file does not have 160 lines");
  // Read again, it shows the same values, unless the bytes that decided the encoding were all
  // in commands the window rewrote as numbers: the rest may then read in another encoding.
  if (written.encoding == file.encoding) {
    for (int k = 0; k < kValues; ++k) {
      if (written.lines[k] != shown[k])
        Fail("the written file does not read back as the values shown", k + 1);
    }
  } else if (file.encoding == TTextEncoding::Utf8) {
    Fail("a UTF-8 file was written back as something else");
  }
  return 0;
}
