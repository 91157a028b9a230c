// A bit box of the receive display: a check box that is opaque and of fixed size, and that
// draws each of its looks once and then copies it. The display sets the eight boxes for every
// byte it shows, so a box's paint must cost little; changing its state still repaints it, and
// setting the state it already has repaints nothing.
#pragma once

#include <QCheckBox>

class TBitBox : public QCheckBox {
 public:
  explicit TBitBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
};
