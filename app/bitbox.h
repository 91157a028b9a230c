// A bit box of the receive display: a check box that is opaque and of fixed size, and that
// draws each of its looks once and then copies it. The display sets the eight boxes for every
// byte it shows, so a box's paint must cost little; changing its state still repaints it, and
// setting the state it already has repaints nothing.
//
// A box only shows its bit: it takes no input (no click, no key, no focus, no accessibility
// action), so it never shows a bit that was not received. It looks as an enabled check box
// does and tells a screen reader which bit it is.
#pragma once

#include <QCheckBox>

class TBitBox : public QCheckBox {
 public:
  explicit TBitBox(int bit, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
  // A click of any kind (mouse, key, accessibility action, click()) changes nothing; only
  // setChecked does.
  void nextCheckState() override {}
};
