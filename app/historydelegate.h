// Draws the history's cells as the style does, but hands the style no more of a cell's text
// than its width can show: a block's hex runs to hundreds of characters, and the style shapes
// the whole text to measure and elide it, on every paint of every visible row.
#pragma once

#include <QStyledItemDelegate>

class THistoryDelegate : public QStyledItemDelegate {
 public:
  explicit THistoryDelegate(QWidget* view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // As much of `text` as `width` pixels can show in the view's font, at most, and two
  // characters more, so that a cut text is still elided as one too long.
  QString Visible(const QString& text, int width) const;

 private:
  int narrowest;  // the view font's narrowest printable ASCII character, in pixels
};
