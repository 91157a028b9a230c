#include "historydelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>

THistoryDelegate::THistoryDelegate(QWidget* view) : QStyledItemDelegate(view) {
  // Measured over runs of each character, as text lays them out (a lone character's advance
  // is rounded up), with a quarter to spare for kerning and hinting.
  constexpr int kRun = 64;
  const QFontMetrics metrics(view->font());
  int least = metrics.horizontalAdvance(QString(kRun, QLatin1Char(' ')));
  for (char c = 0x21; c < 0x7F; ++c)
    least = std::min(least, metrics.horizontalAdvance(QString(kRun, QLatin1Char(c))));
  narrowest = std::max(1, least * 3 / 4 / kRun);
}

QString THistoryDelegate::Visible(const QString& text, int width) const {
  const qsizetype room = std::max(0, width) / narrowest + 2;
  return text.size() > room ? text.left(room) : text;
}

void THistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem cell(option);
  initStyleOption(&cell, index);
  cell.text = Visible(cell.text, cell.rect.width());
  const QWidget* view = cell.widget;
  QStyle* style = view != nullptr ? view->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);
}
