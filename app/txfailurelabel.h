// Why the last send failed, shown in the free room right of the page control's tabs. The label
// sits outside every layout and places itself there, so showing or clearing its text never
// moves or resizes a control; a text longer than the room ends in "…" and shows whole in the
// tooltip and to assistive technology.
#pragma once

#include <QLabel>
#include <QString>

class QTabWidget;

class TTxFailureLabel : public QLabel {
 public:
  explicit TTxFailureLabel(QTabWidget* pages);

  // The whole text; empty while no send has failed.
  QString Failure() const { return failure; }
  // Shows `text` (empty clears).
  void SetFailure(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Place();

  QTabWidget* pages;
  QString failure;
};
