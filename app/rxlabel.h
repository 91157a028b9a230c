// The receive label: a plain-text label that is opaque, and that draws each text it shows once
// into a picture of the whole label and from then on copies that picture. It shows a new text
// for every byte received, at up to a frame's rate; laying out and drawing the glyphs again for
// each paint was most of the label's cost, a copy of its picture is a small part of it.
#pragma once

#include <QHash>
#include <QLabel>
#include <QPixmap>

class TRxLabel : public QLabel {
 public:
  explicit TRxLabel(const QString& text, QWidget* parent = nullptr);

  // The text that shows byte `v`: "%03d 0x%02X", made once for each of the 256 values, so that
  // showing a byte formats nothing and the label compares and keeps a shared string.
  static const QString& TextFor(unsigned char v);
  // What a screen reader hears for byte `v`, one sentence in the user's language: "Received
  // 65, hex 41". Made once for each value, with the translation loaded at the first call.
  static const QString& SpokenFor(unsigned char v);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // Where and how a picture places its text; the pictures are made again when it changes.
  struct TPlace {
    qreal ratio = 0;
    QSize size;
    QRect contents;
    Qt::Alignment alignment;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool operator==(const TPlace&) const = default;
  };
  // One picture per text, for the label's place, font and palette; at most 257 texts in
  // practice (the 256 bytes and the first "0"), about 5 KB each.
  QHash<QString, QPixmap> looks_;
  TPlace place_;
};
