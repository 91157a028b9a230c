// The Update buttons: they copy the edited captions onto the command buttons, the push
// buttons' on the page "设置1", the toggle buttons' by their states on the other three.
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "captionbuttons.h"
#include "mainwindow.h"

void TForm1::btupdatebuttonClick(QObject* /*Sender*/) {
  for (int i = 1; i <= kPushButtonCount; ++i)
    SetCaption(btbuttons[i], edbtcaption[i]->text());
}

void TForm1::btupdatespeedbuttonClick(QObject* /*Sender*/) {
  for (int j = 1; j <= kToggleButtonCount; ++j) {
    QToolButton* const b = sbbuttons[j];
    SetCaption(b, b->isChecked() ? eddowncaption[j]->text() : edupcaption[j]->text());
  }
}
