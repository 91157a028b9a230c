// The receive display while bytes stream in: after every received-data notification the ring
// is empty and lbrx and the eight bit boxes show the last byte taken, although the window
// paints at most once a frame; and lbrx holds and draws every text it can show, in any font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <functional>
#include <random>

#include "Lintrex.h"
#include "comnotify.h"
#include "formprobe.h"
#include "lintrex_p.h"
#include "ptypair.h"
#include "rxlabel.h"

namespace {

QString Shown(unsigned int v) {
  return QString::asprintf("%03d 0x%02X", v, v);
}

// The real window, checked right after each notification's handling.
class TWatchedForm : public TForm1 {
 public:
  explicit TWatchedForm(const QString& dir) : TForm1(nullptr, dir) {}

  int notified = 0;             // received-data notifications that found bytes
  uint64_t taken = 0;           // bytes they took
  std::vector<uint8_t> stream;  // every byte taken, in order
  std::function<void()> afterEach;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != static_cast<QEvent::Type>(WM_COMNOTIFY) ||
        static_cast<TComNotifyEvent*>(e)->code() != NOTIFY_RXDATA || !lx->connect())
      return TForm1::event(e);
    const int32_t r = kelmora::ringreadpos(*lx);
    const int32_t w = kelmora::ringwritepos(*lx);
    const int count = (w - r + TLintrex::kRingSize) % TLintrex::kRingSize;
    for (int k = 0; k < count; ++k)
      stream.push_back(kelmora::ringbuffer(*lx)[(r + 1 + k) % TLintrex::kRingSize]);
    const QString before = lbrx->text();
    const bool handled = TForm1::event(e);
    EXPECT_EQ(kelmora::ringreadpos(*lx), kelmora::ringwritepos(*lx))
        << "the notification left bytes unread";
    if (count == 0) {
      EXPECT_EQ(lbrx->text(), before);
    } else {
      ++notified;
      taken += static_cast<uint64_t>(count);
      const unsigned int v = stream.back();
      EXPECT_EQ(lbrx->text(), Shown(v)) << "after notification " << notified;
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(cbbits(k)->isChecked(), ((v >> k) & 1u) != 0)
            << "bit " << k << " of " << v << " after notification " << notified;
      }
    }
    if (afterEach)
      afterEach();
    return handled;
  }

 private:
  QCheckBox* cbbits(int k) const { return findChild<QCheckBox*>(QStringLiteral("cb%1").arg(k)); }
};

// Counts the paints of one widget and remembers the text lbrx had at the last one.
class TPaintCount : public QObject {
 public:
  explicit TPaintCount(QLabel* label) : label_(label) { label->installEventFilter(this); }
  int paints = 0;
  QString lastPainted;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == label_ && e->type() == QEvent::Paint) {
      ++paints;
      lastPainted = label_->text();
    }
    return false;
  }

 private:
  QLabel* label_;
};

class ReceiveDisplayTest : public FormTest {
 protected:
  TWatchedForm& MakeWatched() {
    auto owned = std::make_unique<TWatchedForm>(dir.path());
    TWatchedForm& f = *owned;
    form = std::move(owned);
    return f;
  }

  TPtyPair pty;
  TComEnv env{1, pty.slavePath()};
};

// Bytes from the line, through the receive thread, one at a time and in blocks: each
// notification leaves the display equal to the last byte it took, including after a box was
// ticked by hand, and every byte reaches the window in order.
TEST_F(ReceiveDisplayTest, StateEqualsTheLastByteAfterEveryNotification) {
  TWatchedForm& f = MakeWatched();
  f.show();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  std::mt19937 random(12);
  std::vector<uint8_t> sent;
  int handTicks = 0;
  f.afterEach = [&] {
    // Now and then the user ticks a box; the next byte shown sets all eight again.
    if (f.notified % 7 == 3) {
      f.cb5->setChecked(!f.cb5->isChecked());
      ++handTicks;
    }
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> block(static_cast<size_t>(1 + round % 5 * (round % 3 == 0 ? 30 : 1)));
    for (uint8_t& b : block)
      b = static_cast<uint8_t>(random());
    pty.write(block);
    sent.insert(sent.end(), block.begin(), block.end());
    if (round % 4 == 0)
      ProcessEventsUntil([&] { return f.taken >= sent.size(); }, 3000);
  }
  EXPECT_TRUE(ProcessEventsUntil([&] { return f.taken >= sent.size(); }, 5000))
      << f.taken << " of " << sent.size();
  EXPECT_EQ(f.stream, sent);
  EXPECT_GT(f.notified, 10);
  EXPECT_GT(handTicks, 0);
  EXPECT_EQ(f.lbrx->text(), Shown(sent.back()));
}

// A burst of notifications repaints lbrx a few times, not once per byte, and the last paint
// shows the last byte.
TEST_F(ReceiveDisplayTest, ABurstIsPaintedOnceAFrameAndEndsOnTheLastByte) {
  TWatchedForm& f = MakeWatched();
  f.show();
  f.btconnect->click();
  ASSERT_TRUE(f.lx->connect());
  ProcessEventsUntil([] { return false; }, 100);
  TPaintCount count(f.lbrx);
  constexpr int kBytes = 200;
  for (int i = 0; i < kBytes; ++i) {
    int32_t& writepos = kelmora::ringwritepos(*f.lx);
    writepos = (writepos + 1) % TLintrex::kRingSize;
    kelmora::ringbuffer(*f.lx)[writepos] = static_cast<uint8_t>(i * 37 + 1);
    TComNotifyEvent event(NOTIFY_RXDATA, 1);
    QCoreApplication::sendEvent(&f, &event);
    QCoreApplication::processEvents();
  }
  const QString last = Shown(static_cast<uint8_t>((kBytes - 1) * 37 + 1));
  EXPECT_EQ(f.lbrx->text(), last);
  EXPECT_TRUE(ProcessEventsUntil([&] { return count.lastPainted == last; }, 2000))
      << count.lastPainted.toStdString();
  EXPECT_EQ(f.notified, kBytes);
  EXPECT_LT(count.paints, kBytes / 4) << "the display painted nearly once per byte";
}

// lbrx is as wide as the widest text it can show, in the desktop's font and in a CJK font.
TEST_F(ReceiveDisplayTest, LbrxHoldsEveryTextInTheDesktopAndACjkFont) {
  const QFont desktop = QApplication::font();
  QStringList families = {desktop.family()};
  for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
    if (family.contains(QStringLiteral("CJK"))) {
      families.append(family);
      break;
    }
  }
  ASSERT_GE(families.size(), 2) << "no CJK font installed (fonts-noto-cjk)";
  for (const QString& family : families) {
    QFont font(family);
    font.setPointSize(desktop.pointSize() > 0 ? desktop.pointSize() + 2 : 12);
    QApplication::setFont(font);
    TForm1& f = MakeForm();
    const QFontMetrics metrics = f.lbrx->fontMetrics();
    EXPECT_EQ(f.lbrx->font().family(), family);
    for (unsigned int v = 0; v <= 255; ++v) {
      EXPECT_GE(f.lbrx->width(), metrics.horizontalAdvance(Shown(v)))
          << family.toStdString() << " " << v;
    }
    EXPECT_GE(f.lbrx->height(), metrics.height()) << family.toStdString();
    // Drawn, each text shows ink and none of it reaches the label's right edge.
    const QRgb background = f.lbrx->palette().color(f.lbrx->backgroundRole()).rgb();
    for (unsigned int v : {0u, 0x41u, 0x88u, 0xDBu, 0xFFu}) {
      f.lbrx->setText(Shown(v));
      const QImage image = f.lbrx->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int ink = 0;
      int inkAtEdge = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (image.pixel(x, y) == background)
            continue;
          ++ink;
          if (x == image.width() - 1)
            ++inkAtEdge;
        }
      }
      EXPECT_GT(ink, 0) << family.toStdString() << " " << v;
      EXPECT_EQ(inkAtEdge, 0) << family.toStdString() << " " << v;
    }
    form.reset();
  }
  QApplication::setFont(desktop);
}

// lbrx keeps a picture of each text it has drawn. Whatever changed since (its text, a text it
// showed before, its font, its colours, its size, its alignment, its margins), it shows what a new
// label of the same kind with the same text, font, colours and size draws: never a picture made for
// another state.
TEST_F(ReceiveDisplayTest, LbrxShowsWhatANewLabelDrawsAfterAnyChange) {
  const unsigned seed = qEnvironmentVariableIsSet("KELMORA_SEED")
                            ? static_cast<unsigned>(qEnvironmentVariableIntValue("KELMORA_SEED"))
                            : std::random_device{}();
  std::printf("seed %u (KELMORA_SEED=%u replays it)\n", seed, seed);
  std::mt19937 random(seed);
  TForm1& f = MakeForm();
  QLabel& label = *f.lbrx;
  const QSize fixed = label.size();
  const auto freshDraws = [&] {
    TRxLabel fresh(label.text());
    fresh.setFont(label.font());
    fresh.setPalette(label.palette());
    fresh.setAlignment(label.alignment());
    fresh.setContentsMargins(label.contentsMargins());
    fresh.resize(label.size());
    return fresh.grab().toImage();
  };
  for (int trial = 0; trial < 200; ++trial) {
    switch (random() % 7) {
      case 0:
      case 1:
        label.setText(TRxLabel::TextFor(static_cast<unsigned char>(random() % 8 * 37)));
        break;
      case 2: {
        QPalette palette = label.palette();
        palette.setColor(label.backgroundRole(), QColor::fromRgb(random() & 0xFFFFFF));
        palette.setColor(label.foregroundRole(), QColor::fromRgb(random() & 0xFFFFFF));
        label.setPalette(palette);
        break;
      }
      case 3: {
        QFont font = label.font();
        font.setPointSize(8 + static_cast<int>(random() % 6));
        font.setBold(random() % 2 == 0);
        label.setFont(font);
        break;
      }
      case 4:
        label.setFixedSize(fixed + QSize(static_cast<int>(random() % 9), 0));
        break;
      case 5:
        label.setAlignment(random() % 2 == 0 ? Qt::AlignLeft | Qt::AlignVCenter
                                             : Qt::AlignRight | Qt::AlignBottom);
        break;
      case 6: {
        const int m = static_cast<int>(random() % 3);
        label.setContentsMargins(m, 0, 0, m);
        break;
      }
    }
    ASSERT_EQ(label.grab().toImage(), freshDraws())
        << "trial " << trial << ", text " << label.text().toStdString();
  }
}

}  // namespace
