// The port in use while connected, "COM3 · /dev/ttyUSB0 · 115200 8N1", in the free room right
// of the page control's tabs. Like the send failure's label it sits outside every layout and
// places itself, so it never moves or resizes a control. It starts at the tabs and gives way
// to a send failure shown at the room's right end, shortening its text with an ellipsis
// rather than drawing under it; the whole text is its tooltip and its accessible name.
#pragma once

#include <QLabel>

class QTabWidget;
class TLintrex;

class TPortStatusLabel : public QLabel {
 public:
  // `failure` is the send failure's label, which keeps its part of the room.
  TPortStatusLabel(QTabWidget* pages, QLabel* failure);

  // Shows the port of `lx` from each open to its close.
  void Follow(TLintrex* lx);

  // The whole text; empty while disconnected.
  QString Status() const { return status; }
  // The text as drawn now, shortened to the room the failure leaves.
  QString Shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Place();

  QTabWidget* pages;
  QLabel* failure;
  QString status;
  QString failureSeen;  // the failure's text as this label last gave way to it
};
