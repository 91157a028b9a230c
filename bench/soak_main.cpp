// kelmora-soak: random traffic in both directions at the fastest line rate (57,600 baud, 5,760
// bytes a second each way) for a long time, with every byte checked at both ends. Received
// bytes are drawn from a known stream and checked as the window takes them out of the ring;
// sent bytes come from blocks handed to the component and from clicks on the window's command
// buttons, and the peer checks each against the record of what was sent. Resident memory is
// sampled throughout. Exits 0 when every byte arrived once and in order, 1 otherwise.
//
//   kelmora-soak [--seconds N] [--receive-only | --send-only]   (600 s by default)
#include <QAbstractButton>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <numeric>

#include "Lintrex.h"
#include "application.h"
#include "benchform.h"
#include "benchutil.h"
#include "constants.h"
#include "controlcounts.h"
#include "lintrexcodes.h"
#include "peers.h"

namespace {

constexpr uint64_t kReceiveSeed = 0x50AC0001;
constexpr uint64_t kSendSeed = 0x50AC0002;

// The peer's side of the receive direction: bursts of 1 to 200 bytes of the stream at random
// moments, paced so that the average is the line rate.
class TRandomWriter {
 public:
  TRandomWriter(int fd, int64_t durationNs) : fd_(fd), end_(NowNs() + durationNs) {}
  uint64_t written() const { return written_.load(); }
  bool done() const { return done_.load(); }
  // How long the writer ran, once done.
  int64_t activeNs() const { return activeNs_.load(); }

 private:
  void Run(const std::stop_token& stop) {
    TByteStream data(kReceiveSeed);
    TByteStream timing(0x50AC0003);
    const int64_t start = NowNs();
    uint64_t written = 0;
    unsigned char buf[256];
    bool failed = false;
    while (!stop.stop_requested() && !failed && NowNs() < end_) {
      SleepNs(int64_t{timing.Below(10000)} * 1000);
      const double allowed = BytesDue(kLineRate, NowNs() - start, written);
      if (allowed < 1)
        continue;
      const size_t n = 1 + timing.Below(static_cast<uint32_t>(std::min(allowed, 200.0)));
      data.Fill(buf, n);
      size_t done = 0;
      while (done < n && !stop.stop_requested() && !failed) {
        const ssize_t w = WriteSome(fd_, buf + done, n - done);
        failed = w < 0;
        done += failed ? 0 : static_cast<size_t>(w);
      }
      written += done;
      written_.store(written);
    }
    activeNs_.store(NowNs() - start);
    done_.store(true);
  }

  int fd_;
  int64_t end_;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> done_{false};
  std::atomic<int64_t> activeNs_{0};
  // Last, so that it starts once the rest is set and is joined before the rest goes.
  std::jthread thread_{[this](const std::stop_token& stop) { Run(stop); }};
};

// The peer's side of the send direction: compares every byte read with the record of what
// the window sent, in order.
class TSentCheck {
 public:
  explicit TSentCheck(int fd)
      : reader_(fd, [this](const unsigned char* data, size_t n, int64_t) {
          std::lock_guard lock(mutex_);
          arrived_.insert(arrived_.end(), data, data + n);
          received_ += n;
          Match();
        }) {}

  void Expect(const unsigned char* data, size_t n) {
    std::lock_guard lock(mutex_);
    expected_.insert(expected_.end(), data, data + n);
    sent_ += n;
    Match();
  }
  struct TCounts {
    uint64_t sent = 0;
    uint64_t received = 0;
    bool intact = false;
    int64_t firstBad = -1;
  };
  TCounts counts() {
    std::lock_guard lock(mutex_);
    return {sent_, received_,
            firstBad_ < 0 && received_ == sent_ && arrived_.empty() && expected_.empty(),
            firstBad_};
  }

 private:
  // Pairs arrived bytes with sent ones in order. A click's byte is known only once the click
  // has run, so it may arrive before it is recorded: unmatched bytes wait on either side.
  void Match() {
    while (!arrived_.empty() && !expected_.empty()) {
      if (firstBad_ < 0 && arrived_.front() != expected_.front())
        firstBad_ = static_cast<int64_t>(matched_);
      arrived_.pop_front();
      expected_.pop_front();
      ++matched_;
    }
  }

  std::mutex mutex_;
  std::deque<unsigned char> expected_;
  std::deque<unsigned char> arrived_;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  uint64_t matched_ = 0;
  int64_t firstBad_ = -1;
  TLineReader reader_;
};

// A config whose 50 buttons send varied bytes, so clicks cover the whole byte range.
void WriteConfig(const QString& dir) {
  TByteStream values(0x50AC0004);
  std::ofstream out((dir + "/config.txt").toStdString());
  for (int i = 1; i <= kPushButtonCount; ++i)
    out << "P" << i << "\n" << static_cast<int>(values.Next()) << "\n";
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    out << "U" << j << "\n" << static_cast<int>(values.Next()) << "\n";
    out << "D" << j << "\n" << static_cast<int>(values.Next()) << "\n";
  }
}

// "intact", or not, with where the first wrong byte stood.
std::string Verdict(bool intact, int64_t firstBad) {
  return std::string(intact ? "intact" : "NOT INTACT") +
         (firstBad >= 0 ? ", first bad byte at " + std::to_string(firstBad) : "");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TApplication app(argc, argv);
  app.SetTitle(QStringLiteral("Kelmora"));
  int seconds = 600;
  bool receive = true;
  bool send = true;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == "--seconds" && i + 1 < args.size()) {
      seconds = args[++i].toInt();
    } else if (args[i] == "--receive-only") {
      send = false;
    } else if (args[i] == "--send-only") {
      receive = false;
    } else {
      std::fprintf(stderr, "usage: kelmora-soak [--seconds N] [--receive-only | --send-only]\n");
      return 2;
    }
  }
  if (seconds <= 0)
    seconds = 600;

  TBenchWindow window(WriteConfig);
  TBenchForm& form = window.form();
  TPtyPair& pty = window.pty();
  if (!form.Connect()) {
    std::fprintf(stderr, "soak: cannot connect\n");
    return 1;
  }
  std::vector<QAbstractButton*> buttons;
  for (int i = 1; i <= kPushButtonCount; ++i)
    buttons.push_back(form.findChild<QAbstractButton*>(QStringLiteral("Button%1").arg(i)));
  for (int j = 1; j <= kToggleButtonCount; ++j)
    buttons.push_back(form.findChild<QAbstractButton*>(QStringLiteral("SpeedButton%1").arg(j)));

  // Receive direction: every byte the window takes out of the ring is checked.
  TStreamCheck received(kReceiveSeed);
  form.onBytes = [&](const unsigned char* data, int n) {
    received.Feed(data, static_cast<size_t>(n));
  };
  TSentCheck sentCheck(pty.master());
  const int64_t start = NowNs();
  const int64_t durationNs = int64_t{seconds} * 1000000000;
  TRandomWriter writer(pty.master(), receive ? durationNs : 0);

  // Send direction, on the main thread as in use: a tick every 5 ms spends what the line rate
  // allows on blocks of random bytes handed to the component and on button clicks.
  TByteStream sendData(kSendSeed);
  TByteStream choice(0x50AC0005);
  uint64_t sentBytes = 0;
  uint64_t clicks = 0;
  uint64_t blocks = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    double allowed = BytesDue(kLineRate, NowNs() - start, sentBytes);
    while (allowed >= 1) {
      if (choice.Below(8) == 0) {
        QAbstractButton* b = buttons[choice.Below(static_cast<uint32_t>(buttons.size()))];
        form.lbtx->clear();
        b->click();
        bool ok = false;
        const int value = form.lbtx->text().toInt(&ok);
        if (ok) {
          const auto byte = static_cast<unsigned char>(static_cast<unsigned int>(value) & 0xFFu);
          sentCheck.Expect(&byte, 1);
          ++sentBytes;
          ++clicks;
        }
        allowed -= 1;
        continue;
      }
      unsigned char block[255];
      const int n =
          1 + static_cast<int>(choice.Below(static_cast<uint32_t>(std::min(allowed, 255.0))));
      sendData.Fill(block, static_cast<size_t>(n));
      // Recorded before it is handed over: the peer may read it before sendcmd returns.
      sentCheck.Expect(block, static_cast<size_t>(n));
      if (n == 1 ? !form.lx->sendbyte(block[0]) : !form.lx->sendcmd(block, n))
        std::fprintf(stderr, "soak: a block was refused\n");
      sentBytes += static_cast<uint64_t>(n);
      ++blocks;
      allowed -= n;
    }
  });

  // Resident memory every 10 s; the first minute's figure (or the 10 % mark of a short run) is
  // the baseline for growth.
  std::vector<long> rss;
  const int64_t baselineAt = std::min<int64_t>(60000000000, durationNs / 10);
  long baseline = 0;
  QTimer sample;
  sample.setInterval(1000);
  int64_t nextSample = start;
  int64_t nextReport = start + 60000000000;
  QObject::connect(&sample, &QTimer::timeout, [&] {
    const int64_t now = NowNs();
    if (baseline == 0 && now - start >= baselineAt)
      baseline = RssKb();
    if (now >= nextSample) {
      rss.push_back(RssKb());
      nextSample += 10000000000;
    }
    if (now >= nextReport) {
      std::fprintf(stderr,
                   "soak: %" PRId64 " s, received %" PRIu64 ", sent %" PRIu64 ", RSS %ld KiB\n",
                   (now - start) / 1000000000, received.checked(), sentBytes, RssKb());
      nextReport += 60000000000;
    }
  });
  const int64_t cpu0 = ProcessCpuNs();
  const int64_t main0 = ThreadCpuNs();
  if (send)
    tick.start();
  sample.start();
  RunEventsUntil([&] { return NowNs() - start >= durationNs; }, seconds * 1000 + 5000, 50);
  tick.stop();
  // Let the last bytes of both directions arrive.
  RunEventsUntil(
      [&] {
        const TSentCheck::TCounts tx = sentCheck.counts();
        return writer.done() && received.checked() >= writer.written() && tx.received >= tx.sent;
      },
      5000, 10);
  sample.stop();
  const int64_t elapsed = NowNs() - start;
  const int64_t cpu = ProcessCpuNs() - cpu0;
  const int64_t mainCpu = ThreadCpuNs() - main0;
  rss.push_back(RssKb());
  form.onBytes = nullptr;
  const uint64_t overflows = form.rxFaults[RXFAULT_RING_OVERFLOW];
  const uint64_t faults = std::accumulate(form.rxFaults.begin(), form.rxFaults.end(), uint64_t{0});
  form.Disconnect();

  const bool rxIntact = received.intact() && received.checked() == writer.written();
  const TSentCheck::TCounts tx = sentCheck.counts();
  const long peak = *std::max_element(rss.begin(), rss.end());
  if (baseline == 0)
    baseline = rss.front();
  const long growth = rss.back() - baseline;
  const double rxSecs = static_cast<double>(writer.activeNs()) / 1e9;
  const double txSecs = static_cast<double>(durationNs) / 1e9;
  std::printf("Kelmora soak: %.0f s at 57,600 baud both ways\n",
              static_cast<double>(elapsed) / 1e9);
  std::printf("  received: %" PRIu64 " bytes sent by the peer, %" PRIu64
              " checked at the window, %s\n",
              writer.written(), received.checked(), Verdict(rxIntact, received.firstBad()).c_str());
  std::printf("  sent:     %" PRIu64 " bytes (%" PRIu64 " blocks, %" PRIu64 " clicks), %" PRIu64
              " read by the peer, %s\n",
              tx.sent, blocks, clicks, tx.received, Verdict(tx.intact, tx.firstBad).c_str());
  std::printf("  rates:    %.0f B/s received, %.0f B/s sent (line rate %.0f B/s)\n",
              rxSecs > 0 ? static_cast<double>(writer.written()) / rxSecs : 0.0,
              send ? static_cast<double>(tx.sent) / txSecs : 0.0, kLineRate);
  std::printf("  faults:   %" PRIu64 " receive faults (%" PRIu64 " ring overflows)\n", faults,
              overflows);
  std::printf(
      "  memory:   RSS baseline %ld KiB, last %ld KiB, peak %ld KiB, growth %+ld KiB "
      "(%zu samples)%s\n",
      baseline, rss.back(), peak, growth, rss.size(), growth > 2048 ? " GROWING" : "");
  std::printf("  cpu:      %.1f %% of one core for the whole process, %.1f %% on the main thread\n",
              PercentOf(cpu, elapsed), PercentOf(mainCpu, elapsed));
  const bool ok = rxIntact && tx.intact && overflows == 0;
  std::printf("  result:   %s\n", ok ? "every byte intact" : "BYTES LOST, DUPLICATED OR REORDERED");
  return ok ? 0 : 1;
}
