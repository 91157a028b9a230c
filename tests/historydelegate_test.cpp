// The history's cells hand the style only what their width can show: over random blocks, cell
// widths and fonts, the text elided for the cell is the same from the cut text as from the
// whole one, so the user sees exactly what the whole text would show.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QTableView>
#include <random>

#include "historydelegate.h"
#include "qtmain.h"
#include "seed.h"
#include "trafficrecord.h"

namespace {

TEST(HistoryDelegate, TheCutTextElidesAsTheWholeOne) {
  std::mt19937 random(TestSeed());
  const QStringList families = {QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Noto Sans CJK SC"), QString()};
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    QTableView view;
    QFont font = view.font();
    if (!families[trial % families.size()].isEmpty())
      font.setFamily(families[trial % families.size()]);
    font.setPointSize(6 + static_cast<int>(random() % 14));
    view.setFont(font);
    const THistoryDelegate delegate(&view);
    const QFontMetrics metrics(font);
    QByteArray bytes(1 + static_cast<int>(random() % 700), Qt::Uninitialized);
    for (char& b : bytes)
      b = static_cast<char>(random() % 3 == 0 ? 0x20 + random() % 95 : random() % 256);
    for (const QString& text : {QString::fromLatin1(TrafficHex(bytes)), TrafficPrintable(bytes)}) {
      for (int k = 0; k < 5; ++k) {
        const int width = static_cast<int>(random() % 1200);
        const QString cut = delegate.Visible(text, width);
        ASSERT_LE(cut.size(), text.size());
        ASSERT_EQ(metrics.elidedText(cut, Qt::ElideRight, width),
                  metrics.elidedText(text, Qt::ElideRight, width))
            << text.size() << " characters in " << width << " px, cut to " << cut.size();
      }
    }
  }
}

}  // namespace
