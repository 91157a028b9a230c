#include "txfailurelabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTabBar>
#include <QTabWidget>

#include "tabstriproom.h"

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

void TTxFailureLabel::Place() {
  const QRect room = TabStripRoom(pages);
  setGeometry(room);
  setText(fontMetrics().elidedText(failure, Qt::ElideRight, room.width()));
  setVisible(!failure.isEmpty() && room.width() > 0);
  raise();
}
