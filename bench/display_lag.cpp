// kelmora-display-lag: how long after its notification a received byte is painted. The real
// main window, on whatever display Qt is given, connected to a pseudo-terminal that receives
// bytes at --rate for --ms; for every notification that changes what lbrx shows, the time from
// the end of its handling to the next paint of lbrx (which shows that byte or a later one).
// Writes "count median p99 max paints-per-second" (ms) to --out.
//
//   kelmora-display-lag [--rate BYTES_PER_S] [--ms DURATION] --out PATH
#include <unistd.h>

#include <QLabel>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "application.h"
#include "benchform.h"
#include "benchutil.h"
#include "comnotify.h"
#include "x11paint.h"

namespace {

// Records the paints of one widget.
class TPaintWatch : public QObject {
 public:
  std::vector<int64_t> pending;  // notifications not yet painted, by end of handling
  std::vector<double> lagMs;
  uint64_t paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      const int64_t now = NowNs();
      ++paints;
      for (const int64_t t : pending)
        lagMs.push_back(static_cast<double>(now - t) / 1e6);
      pending.clear();
    }
    return QObject::eventFilter(watched, e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Paints as the program paints them.
  PaintThroughTheSocketOnX11();
  TApplication app(argc, argv);
  double rate = 100;
  int ms = 5000;
  std::string out;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--rate")
      rate = args[i + 1].toDouble();
    else if (args[i] == "--ms")
      ms = args[i + 1].toInt();
    else if (args[i] == "--out")
      out = args[i + 1].toStdString();
  }
  if (out.empty() || rate <= 0) {
    std::fprintf(stderr, "usage: kelmora-display-lag [--rate N] [--ms N] --out PATH\n");
    return 2;
  }

  TBenchWindow window;
  TBenchForm& form = window.form();
  RunEventsFor(300);
  if (!form.Connect()) {
    std::fprintf(stderr, "kelmora-display-lag: cannot connect\n");
    return 1;
  }
  TPaintWatch watch;
  form.lbrx->installEventFilter(&watch);
  QString shown = form.lbrx->text();
  form.onNotified = [&](int code, unsigned int) {
    if (code != NOTIFY_RXDATA || form.lbrx->text() == shown)
      return;
    shown = form.lbrx->text();
    watch.pending.push_back(NowNs());
  };
  RunEventsFor(300);
  watch.paints = 0;

  std::atomic<bool> done{false};
  std::thread writer([&] {
    TByteStream stream(0x5EED0D16);
    WriteAtRate(window.pty().master(), rate, ms, stream);
    done.store(true);
  });
  const int64_t t0 = NowNs();
  RunEventsUntil([&] { return done.load(); }, ms + 5000, 20);
  writer.join();
  RunEventsFor(100);
  const double seconds = static_cast<double>(NowNs() - t0) / 1e9;
  form.lbrx->removeEventFilter(&watch);
  form.onNotified = nullptr;
  form.Disconnect();

  const TStats s = Summarize(watch.lagMs);
  std::ofstream(out) << s.n << ' ' << s.median << ' ' << s.p99 << ' ' << s.max << ' '
                     << static_cast<double>(watch.paints) / seconds << '\n';
  return 0;
}
