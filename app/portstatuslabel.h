// The port in use while connected, "COM3 · /dev/ttyUSB0 · 115200 8N1", in the free room right
// of the page control's tabs. Like the send failure's label it sits outside every layout and
// places itself, so it never moves or resizes a control. It starts at the tabs and gives way
// to a send failure shown at the room's right end, shortening its text with an ellipsis
// rather than drawing under it; the whole text is its tooltip and its accessible name.
#pragma once

#include <QLabel>
#include <QTimer>

class QTabWidget;
class TLintrex;

class TPortStatusLabel : public QLabel {
 public:
  // `failure` is the send failure's label, which keeps its part of the room.
  TPortStatusLabel(QTabWidget* pages, QLabel* failure);

  // Shows the port of `lx` from each open to its close; a device removed while connected and
  // waited for, and its return for a few seconds, in its place.
  void Follow(TLintrex* lx);

  // How long the device's return is shown before the port's usual text comes back.
  static constexpr int kReturnShownMs = 3000;

  // The whole text; empty while disconnected.
  QString Status() const { return status; }
  // The text as drawn now, shortened to the room the failure leaves.
  QString Shown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Place();
  void SetStatus(const QString& text);

  QTabWidget* pages;
  QLabel* failure;
  QString status;
  QString failureSeen;  // the failure's text as this label last gave way to it
  QTimer returnShown;   // puts the port's text back after the device's return
};
