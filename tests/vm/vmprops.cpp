#include "vmprops.h"

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "comtxthread.h"
#include "lintrexcodes.h"
#include "vmfarend.h"
#include "vmkit.h"

namespace {

// Time for the last notifications to be delivered and the last bytes to reach a far end on the
// host before the next trial taps it.
constexpr int kSettleMs = 150;
// A sendcmd that waits this long has found the line stalled.
constexpr int kBlockedMs = 300;
// A far end that stops reading and reads again within this, at a random moment.
constexpr int kResumeWithinMs = 3000;
// The time a far end that reads again is given to take what waited for it, before the close.
constexpr int kCatchUpMs = 1500;
// Each connect trial marks the UART's trace three times, from 0x80 on: past this many the marks
// would repeat, and the host would pair one trial's marks with another's.
constexpr int kMarkedConnects = (0x100 - 0x80) / 3;
// How the line is put back between phases, as the rig leaves it before each case.
constexpr const char* kBaseLine =
    "9600 cs8 -parenb -cstopb clocal -crtscts -parmrk -extproc -echo icanon min 1 time 0 hupcl";

class TRandom {
 public:
  explicit TRandom(uint64_t seed) : engine_(seed) {}
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }
  // `len` random bytes, `extremes` percent of them 0x00 or 0xFF.
  TBytes Data(int len, int extremes) {
    TBytes out(static_cast<size_t>(len));
    for (unsigned char& b : out)
      b = Chance(extremes) ? (Chance(50) ? 0x00 : 0xFF)
                           : static_cast<unsigned char>(Between(0, 255));
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

// What usbmon sees on every bus, read as it happens: the DTR/RTS requests
// (SET_CONTROL_LINE_STATE), as "CTRL time_us value", and the bulk-out transfers, as
// "OUT time_us length", which in a trial where the component sends nothing are the kernel's
// echo. Its text interface keeps about 80 events per reader and drops the rest (counted in
// "text_lost"), so its reader runs at real-time priority and wakes at each event.
class TUsbmon {
 public:
  TUsbmon() : state_(std::make_shared<TState>()) {
    state_->fd = open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY);
    if (state_->fd < 0)
      return;
    // Blocked in a read when the program ends: detached, and its state outlives the object.
    std::thread reader([state = state_] { ReadLoop(*state); });
    sched_param priority{};
    priority.sched_priority = 10;
    pthread_setschedparam(reader.native_handle(), SCHED_FIFO, &priority);
    reader.detach();
  }
  bool Ready() const { return state_->fd >= 0; }
  // The events since the last call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return std::exchange(state_->events, {});
  }
  // How many events usbmon has dropped so far.
  long Lost() const {
    FILE* f = std::fopen("/sys/kernel/debug/usb/usbmon/0s", "r");
    long lost = -1;
    if (f) {
      char line[256] = {};
      if (std::fgets(line, sizeof line, f))
        if (const char* at = std::strstr(line, "text_lost "))
          lost = std::atol(at + 10);
      std::fclose(f);
    }
    return lost;
  }

 private:
  struct TState {
    int fd = -1;
    std::mutex mutex;
    std::vector<std::string> events;
  };

  static void ReadLoop(TState& state) {
    char buffer[4096];
    std::string text;
    ssize_t n;
    while ((n = read(state.fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = text.find('\n')) != std::string::npos) {
        Parse(state, text.substr(0, end));
        text.erase(0, end + 1);
      }
    }
  }

  static void Parse(TState& state, const std::string& text) {
    std::istringstream line(text);
    std::string tag, time, type, address, a, b, c, value;
    line >> tag >> time >> type >> address >> a >> b >> c >> value;
    std::string event;
    if (type == "S" && a == "s" && b == "21" && c == "22")
      event = "CTRL " + time + " " + value;
    else if (type == "S" && address.rfind("Bo:", 0) == 0)
      event = "OUT " + time + " " + b;
    if (event.empty())
      return;
    std::lock_guard<std::mutex> hold(state.mutex);
    state.events.push_back(event);
  }

  std::shared_ptr<TState> state_;
};

// One trial's line for the host: "TRIAL label key=value ...".
class TTrialLine {
 public:
  TTrialLine(const std::string& label, const std::string& kind) {
    text_ = "TRIAL " + label + " kind=" + kind;
  }
  void Add(const std::string& key, const std::string& value) { text_ += " " + key + "=" + value; }
  void Add(const std::string& key, long long value) { Add(key, std::to_string(value)); }
  void Print() const {
    std::printf("%s\n", text_.c_str());
    std::fflush(stdout);
  }

 private:
  std::string text_;
};

struct TContext {
  TRecordingOwner& owner;
  TFarEnd& far;
  const TPropsPlan& plan;
  TRandom rnd;
  TLintrex lx;
  TUsbmon usbmon;
};

// Takes what the ring holds into `got`, if given.
void Drain(TLintrex& lx, TBytes* got = nullptr) {
  unsigned char buffer[TLintrex::kRingSize];
  int count = 0;
  if (lx.readcmd(buffer, count) && got)
    got->insert(got->end(), buffer, buffer + count);
}

// Runs the event loop for `ms`, reading the ring as a window would.
void Wait(TContext& c, int ms, TBytes* got = nullptr) {
  RunUntil(
      [&] {
        Drain(c.lx, got);
        return false;
      },
      ms);
}

// The notifications of a trial once it is closed: the write outcomes other than "completed"
// and whether one of them is a failure, and the breaks reported.
void Settle(TContext& c, TTrialLine& t) {
  Wait(c, kSettleMs);
  std::string tx;
  bool failed = false;
  int breaks = 0;
  for (const auto& [code, value] : c.owner.Take()) {
    if (code == NOTIFY_TXSTATUS && value != TXSTATUS_COMPLETED_AT_ONCE) {
      tx += (tx.empty() ? "" : ",") + std::to_string(value);
      failed = true;
    }
    breaks += code == NOTIFY_COMEVENT && (value & EV_BREAK) != 0;
  }
  t.Add("tx6", tx.empty() ? "-" : tx);
  t.Add("failed", failed ? 1 : 0);
  t.Add("break_events", breaks);
}

// False when the device is missing: the trials stop, since every connect would fail.
bool Begin(TContext& c, const std::string& label) {
  if (!Exists(c.plan.device.c_str())) {
    Result("props_error", c.plan.device + " is missing before " + label);
    return false;
  }
  c.far.Tap(label);
  Boxes();
  c.owner.Take();
  return true;
}

// Sends one random block, by sendbyte or sendcmd; what was accepted goes to `accepted`.
// Milliseconds the call took.
long long SendBlock(TContext& c, int len, TBytes& accepted) {
  const TBytes data = c.rnd.Data(len, 10);
  const bool byOne = len == 1 && c.rnd.Chance(50);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = byOne ? c.lx.sendbyte(data[0]) : c.lx.sendcmd(data.data(), len);
  if (ok)
    accepted.insert(accepted.end(), data.begin(), data.end());
  return MsSince(start);
}

// A random stream of blocks with random pauses, closed at a random moment; the far end may
// stream meanwhile.
bool StreamTrial(TContext& c, const std::string& label) {
  TTrialLine t(label, "stream");
  const bool flood = c.rnd.Chance(30);
  if (!Begin(c, label))
    return false;
  if (flood) {
    c.far.Flood(true);
    Wait(c, 20);
  }
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  const int blocks = c.rnd.Between(0, 12);
  TBytes accepted;
  for (int i = 0; i < blocks; ++i) {
    if (c.rnd.Chance(50))
      Wait(c, c.rnd.Between(1, 15));
    SendBlock(c, c.rnd.Chance(30) ? 1 : c.rnd.Between(1, TLintrex::kSendBlockSize), accepted);
  }
  if (c.rnd.Chance(50))
    Wait(c, c.rnd.Between(1, 10));
  t.Add("close_ms", TimedClose(c.lx));
  if (flood)
    c.far.Flood(false);
  Settle(c, t);
  t.Add("flood", flood ? 1 : 0);
  t.Add("blocks", blocks);
  t.Add("accepted", Hex(accepted));
  t.Print();
  c.far.Report(label);
  return true;
}

// A close of a line that sends nothing: idle, or receiving all the far end streams.
bool IdleTrial(TContext& c, const std::string& label) {
  TTrialLine t(label, "idle");
  const bool flood = c.rnd.Chance(50);
  const int ms = c.rnd.Between(0, 200);
  if (!Begin(c, label))
    return false;
  if (flood)
    c.far.Flood(true);
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  Wait(c, ms);
  t.Add("close_ms", TimedClose(c.lx));
  if (flood)
    c.far.Flood(false);
  Settle(c, t);
  t.Add("flood", flood ? 1 : 0);
  t.Add("accepted", "-");
  t.Print();
  c.far.Report(label);
  return true;
}

// Random data from the far end, 0x00 and 0xFF frequent, with breaks between the blocks.
bool ReceiveTrial(TContext& c, const std::string& label) {
  TTrialLine t(label, "receive");
  const int blocks = c.rnd.Between(1, 4);
  if (!Begin(c, label))
    return false;
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  TBytes stale;
  Wait(c, 50, &stale);
  TBytes sent, got;
  int breaks = 0;
  for (int i = 0; i < blocks; ++i) {
    const TBytes data = c.rnd.Data(c.rnd.Between(1, 64), 40);
    const bool withBreak = c.far.CanBreak() && (i + 1 < blocks || c.rnd.Chance(50));
    c.far.Send(data);
    sent.insert(sent.end(), data.begin(), data.end());
    RunUntil(
        [&] {
          Drain(c.lx, &got);
          return got.size() >= sent.size();
        },
        3000);
    if (withBreak) {
      // A break only once the block is in: the emulated UART marks the byte at the head of
      // its queue, not the one the break follows.
      c.far.Break();
      ++breaks;
      RunUntil(
          [&] {
            Drain(c.lx, &got);
            return c.owner.Count(NOTIFY_COMEVENT, EV_BREAK) >= breaks;
          },
          3000);
    }
  }
  Wait(c, 100, &got);
  t.Add("close_ms", TimedClose(c.lx));
  Settle(c, t);
  t.Add("stale", Hex(stale));
  t.Add("breaks_sent", breaks);
  t.Add("sent", Hex(sent));
  t.Add("got", Hex(got));
  t.Add("accepted", "-");
  t.Print();
  return true;
}

// An open of a line left by another program in a random state, while the far end streams.
bool ConnectTrial(TContext& c, const std::string& label, int k) {
  TTrialLine t(label, "connect");
  const bool b0 = c.rnd.Chance(35);
  const bool noHupcl = c.rnd.Chance(50);
  const bool crtscts = c.rnd.Chance(50);
  const bool echo = c.rnd.Chance(60);
  const std::string state = std::string(b0 ? "0" : "9600") + (noHupcl ? " -hupcl" : " hupcl") +
                            (crtscts ? " crtscts" : " -crtscts") + (echo ? " echo" : " -echo");
  const std::string stty = "stty -F " + c.plan.device + " " + state;
  // What `stty` itself echoes of bytes still on their way is not the component's doing.
  c.far.Tap(label + "_stty");
  t.Add("stty_rc", std::system(stty.c_str()));
  // Let what stty echoed reach the far end before the trial's own bytes are counted.
  Wait(c, 150);
  if (!Begin(c, label))
    return false;
  c.far.Flood(true);
  Wait(c, 60);
  c.usbmon.Take();
  const long lostBefore = c.usbmon.Lost();
  Mark(0x80 + 3 * k);
  c.lx.Setconnect(true);
  Mark(0x81 + 3 * k);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  Wait(c, 100);
  c.far.Flood(false);
  Wait(c, 200);
  t.Add("close_ms", TimedClose(c.lx));
  Mark(0x82 + 3 * k);
  t.Add("usbmon_lost", c.usbmon.Lost() - lostBefore);
  for (const std::string& event : c.usbmon.Take()) {
    const size_t space = event.find(' ');
    std::printf("%s %s%s\n", event.substr(0, space).c_str(), label.c_str(),
                event.substr(space).c_str());
  }
  Settle(c, t);
  t.Add("mark", 0x80 + 3 * k);
  t.Add("state", "'" + state + "'");
  t.Add("usbmon", c.usbmon.Ready() ? 1 : 0);
  t.Add("accepted", "-");
  t.Print();
  c.far.Report(label);
  return true;
}

// Sends 255-byte blocks until one waits: the far end has stopped taking them.
TBytes SendUntilBlocked(TContext& c) {
  TBytes accepted;
  for (int i = 0; i < 600; ++i)
    if (SendBlock(c, TLintrex::kSendBlockSize, accepted) > kBlockedMs)
      break;
  return accepted;
}

// After a close that may leave the driver's close to a worker: connects until it works (a
// refused open meanwhile is the promise), then closes again.
void Reopen(TContext& c, TTrialLine& t) {
  const auto start = std::chrono::steady_clock::now();
  int refused = 0;
  RunUntil(
      [&] {
        c.lx.Setconnect(true);
        if (c.lx.connect())
          return true;
        ++refused;
        Wait(c, 200);
        return false;
      },
      10000);
  t.Add("reopen_ms", MsSince(start));
  t.Add("reopen_refused", refused);
  t.Add("reopened", c.lx.connect() ? 1 : 0);
  t.Add("reclose_ms", TimedClose(c.lx));
}

// A close while a write waits on a far end that stopped reading, and a connect right after it
// while the far end still reads nothing: the driver's wait for the transfers in flight must not
// hold the device.
bool StallTrial(TContext& c, const std::string& label) {
  TTrialLine t(label, "stall");
  if (!Begin(c, label))
    return false;
  c.far.Stall();
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  const TBytes accepted = SendUntilBlocked(c);
  t.Add("close_ms", TimedClose(c.lx));
  Reopen(c, t);
  c.far.ResumeAfter(0);
  Settle(c, t);
  t.Add("boxes", Boxes());
  t.Add("accepted", Hex(accepted));
  t.Print();
  c.far.Report(label);
  return true;
}

// A far end that stops reading and reads again at a random moment while blocks are sent: the
// blocks whose writes timed out meanwhile still arrive once it reads, in order, with nothing
// lost between them. The first trial's far end reads again only after a write timed out.
bool ResumeTrial(TContext& c, const std::string& label, int k) {
  TTrialLine t(label, "resume");
  if (!Begin(c, label))
    return false;
  c.far.Stall();
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  TBytes accepted = SendUntilBlocked(c);
  const int resumeMs = k == 0 ? 2 * static_cast<int>(TlintrexTxthread::kWriteLimitMs)
                              : c.rnd.Between(0, kResumeWithinMs);
  const auto start = std::chrono::steady_clock::now();
  c.far.ResumeAfter(resumeMs);
  for (int i = c.rnd.Between(0, 8); i > 0; --i) {
    if (c.rnd.Chance(50))
      Wait(c, c.rnd.Between(1, 400));
    SendBlock(c, c.rnd.Chance(30) ? 1 : c.rnd.Between(1, TLintrex::kSendBlockSize), accepted);
  }
  Wait(c, static_cast<int>(std::max<long long>(0, resumeMs - MsSince(start))) + kCatchUpMs);
  t.Add("close_ms", TimedClose(c.lx));
  Settle(c, t);
  t.Add("resume_ms", resumeMs);
  t.Add("accepted", Hex(accepted));
  t.Print();
  c.far.Report(label);
  return true;
}

// The device pulled out while a write is under way, the close, then the device back.
bool UnplugTrial(TContext& c, const std::string& label) {
  TTrialLine t(label, "unplug");
  if (!Begin(c, label))
    return false;
  const bool stall = c.far.CanStall();
  if (stall)
    c.far.Stall();
  c.lx.Setconnect(true);
  t.Add("connected", c.lx.connect() ? 1 : 0);
  TBytes accepted;
  if (stall) {
    accepted = SendUntilBlocked(c);
    c.far.Unplug();
  } else {
    const int before = c.rnd.Between(0, 6);
    for (int i = 0; i < before; ++i)
      SendBlock(c, c.rnd.Between(1, TLintrex::kSendBlockSize), accepted);
    c.far.Unplug();
    // Writes go on while the device goes away.
    for (int i = 0; i < 40 && Exists(c.plan.device.c_str()); ++i) {
      SendBlock(c, c.rnd.Between(1, TLintrex::kSendBlockSize), accepted);
      Wait(c, 50);
    }
  }
  t.Add("gone", RunUntil([&] { return !Exists(c.plan.device.c_str()); }, 15000) ? 1 : 0);
  t.Add("close_ms", TimedClose(c.lx));
  c.far.Replug();
  if (stall)
    c.far.ResumeAfter(0);
  t.Add("back", RunUntil([&] { return Exists(c.plan.device.c_str()); }, 30000) ? 1 : 0);
  if (!Exists(c.plan.device.c_str()))
    Result("devices", std::system("ls /dev/tty[AU]* >&2"));
  Wait(c, 500);
  Settle(c, t);
  t.Add("accepted", Hex(accepted));
  t.Print();
  c.far.Report(label);
  return true;
}

}  // namespace

int RunProps(TRecordingOwner& owner, TFarEnd& far, const TPropsPlan& plan) {
  TContext c{owner, far, plan, TRandom(plan.seed), TLintrex(&owner), TUsbmon()};
  SetLine(c.lx, plan.port);
  std::printf("SEED %s %llu\n", plan.driver.c_str(), static_cast<unsigned long long>(plan.seed));
  if (plan.connects > kMarkedConnects) {
    Result("props_error", "at most " + std::to_string(kMarkedConnects) + " connects a run");
    return 1;
  }
  const std::string base = "stty -F " + plan.device + " " + kBaseLine;
  bool going = true;
  for (int i = 0; going && i < plan.receives; ++i)
    going = ReceiveTrial(c, "r" + std::to_string(i));
  // Streams and idle closes in a random order, so each may follow either.
  std::vector<bool> order(static_cast<size_t>(plan.streams), true);
  order.resize(static_cast<size_t>(plan.streams + plan.idles), false);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(plan.seed));
  int streams = 0, idles = 0;
  for (size_t i = 0; going && i < order.size(); ++i)
    going = order[i] ? StreamTrial(c, "s" + std::to_string(streams++))
                     : IdleTrial(c, "i" + std::to_string(idles++));
  for (int i = 0; going && i < plan.connects; ++i)
    going = ConnectTrial(c, "c" + std::to_string(i), i);
  Result("base_line_rc", std::system(base.c_str()));
  for (int i = 0; going && i < plan.stalls; ++i)
    going = StallTrial(c, "t" + std::to_string(i));
  for (int i = 0; going && i < plan.resumes; ++i)
    going = ResumeTrial(c, "m" + std::to_string(i), i);
  for (int i = 0; going && i < plan.unplugs; ++i)
    going = UnplugTrial(c, "u" + std::to_string(i));
  // What reaches the far end from now on (the rig putting the line back) is no trial's.
  far.Tap("done");
  if (!going)
    return 1;
  Result("props_done", 1);
  return 0;
}
