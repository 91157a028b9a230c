#include "txfailurelabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

namespace {
constexpr int kGap = 8;  // between the last tab and the text
}

TTxFailureLabel::TTxFailureLabel(QTabWidget* pages_) : QLabel(pages_), pages(pages_) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Bold in the desktop's text colour: it stands out under any palette, dark and high-contrast
  // ones too, and not by colour alone.
  QFont alarm = font();
  alarm.setBold(true);
  setFont(alarm);
  pages->installEventFilter(this);
  pages->tabBar()->installEventFilter(this);
  Place();
}

void TTxFailureLabel::SetFailure(const QString& text) {
  if (text == failure)
    return;
  failure = text;
  setToolTip(text);
  setAccessibleName(text);
  Place();
}

bool TTxFailureLabel::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize || e->type() == QEvent::Move ||
      e->type() == QEvent::LayoutRequest)
    Place();
  return QLabel::eventFilter(watched, e);
}

// From the end of the last tab to the page control's right edge, as high as the tab bar.
void TTxFailureLabel::Place() {
  const QTabBar* const bar = pages->tabBar();
  const int count = bar->count();
  const int tabsEnd = bar->x() + (count > 0 ? bar->tabRect(count - 1).right() + 1 : 0) + kGap;
  const int width = std::max(0, pages->width() - tabsEnd);
  setGeometry(tabsEnd, bar->y(), width, bar->height());
  setText(fontMetrics().elidedText(failure, Qt::ElideRight, width));
  setVisible(!failure.isEmpty() && width > 0);
  raise();
}
