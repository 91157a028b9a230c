// The receive label: a plain-text label that is opaque, and that lays out each text it shows
// once and then draws it from that layout. It shows a new text for every byte received, and
// laying the text out again for each paint was most of the label's cost.
#pragma once

#include <QFont>
#include <QHash>
#include <QLabel>
#include <QStaticText>

class TRxLabel : public QLabel {
 public:
  explicit TRxLabel(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // One layout per text; the label shows at most 257 different texts.
  QHash<QString, QStaticText> layouts_;
};
