/*
 * Gives the guest's commands their output lines for the host and their waiting, hex and port
 * helpers. Lines are flushed at once, so the host can act on them while the guest runs on. Waits
 * go through RunUntil, which keeps the Qt event loop turning, so a TRecordingOwner goes on
 * collecting notifications while a caller such as Receive polls.
 */
#include "vmkit.h"

#include <sys/io.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <cstdio>

#include "lintrexnotify.h"

namespace {

constexpr unsigned kScratchRegister = 0x2F8 + 7;  // ttyS1 (COM2 base 0x2F8), register 7

std::vector<std::string> boxes;

}  // namespace

std::string Boxes() {
  std::string all;
  for (const std::string& b : boxes)
    all += (all.empty() ? "" : ";") + b;
  boxes.clear();
  return all.empty() ? "-" : all;
}

void RecordBox(const std::string& box) {
  boxes.push_back(box);
}

void Mark(unsigned value) {
  // Port access is requested once, on the first call; where it is refused, outb would fault, so
  // just the text line is written. The register gets the low 8 bits: 0x180 prints in full but
  // writes 0x80.
  static const bool allowed = ioperm(kScratchRegister, 1, 1) == 0;
  if (allowed)
    outb(static_cast<unsigned char>(value), kScratchRegister);
  std::printf("MARK 0x%02x\n", value);
  std::fflush(stdout);
}

void Result(const std::string& key, const std::string& value) {
  std::printf("RESULT %s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

void Result(const std::string& key, long long value) {
  Result(key, std::to_string(value));
}

void AskHost(const std::string& what) {
  std::printf("@@%s\n", what.c_str());
  std::fflush(stdout);
}

std::string Hex(const TBytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

// Undoes Hex: "41ff42" gives 0x41, 0xff, 0x42, and "-" gives no bytes, since an unpaired last
// digit is ignored. A pair such as "zz" makes std::stoi throw.
TBytes FromHex(const std::string& hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The condition is tested before the clock, so one that already holds gives true even with a
// time-out of 0.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(1000);
  }
  return true;
}

void RunFor(int ms) {
  RunUntil([] { return false; }, ms);
}

long long MsSince(TClockPoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

bool Exists(const char* path) {
  return access(path, F_OK) == 0;
}

TLintrex::Enum_lx_port Com(int n) {
  return static_cast<TLintrex::Enum_lx_port>(n - 1);
}

void SetLine(TLintrex& lx, int port) {
  lx.setBaudrate(TLintrex::BR9600);
  lx.setBytesize(TLintrex::EIGHT);
  lx.setParity(TLintrex::NONEP);
  lx.setPort(Com(port));
}

std::string OpenBetweenMarks(TLintrex& lx, unsigned before, unsigned after) {
  Mark(before);
  lx.Setconnect(true);
  Mark(after);
  // Read before the close below, while the state still tells how the open went.
  const std::string result = lx.connect() ? "1" : "0 " + lx.errorString().toStdString();
  lx.Setconnect(false);
  return result;
}

long long TimedClose(TLintrex& lx) {
  const auto start = std::chrono::steady_clock::now();
  lx.Setconnect(false);
  return MsSince(start);
}

// May return more than `want`, since a whole read of the ring is appended, or fewer on the
// time-out.
TBytes Receive(TLintrex& lx, size_t want, int timeoutMs) {
  TBytes got;
  RunUntil(
      [&] {
        unsigned char buffer[TLintrex::kRingSize];
        int count = 0;
        if (lx.readcmd(buffer, count))
          got.insert(got.end(), buffer, buffer + count);
        return got.size() >= want;
      },
      timeoutMs);
  return got;
}

std::vector<std::pair<int, unsigned>> TRecordingOwner::Take() {
  return std::exchange(notes_, {});
}

int TRecordingOwner::Count(int code, unsigned mask) const {
  int n = 0;
  // A mask of 0 matches nothing; the notes stay in place for Take.
  for (const auto& [c, v] : notes_)
    n += c == code && (v & mask) != 0;
  return n;
}

bool TRecordingOwner::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(WM_COMNOTIFY)) {
    const auto* note = static_cast<TComNotifyEvent*>(e);
    notes_.emplace_back(note->code(), note->value());
    return true;
  }
  return QWidget::event(e);
}
