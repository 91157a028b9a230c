// How the window's handlers are connected to its controls' signals: each handler runs through
// the default error display, so whatever it throws is shown in a box and the program goes on.
#pragma once

#include <QObject>

#include "application.h"
#include "mainwindow.h"

// Connects `signal` of `sender` to `handler`, which gets `sender` as its Sender.
template <class Sender, class Signal>
void Wire(TForm1* form, Sender* sender, Signal signal, void (TForm1::*handler)(QObject*)) {
  QObject::connect(sender, signal, form, [form, sender, handler] {
    TApplication::Guarded([&] { (form->*handler)(sender); });
  });
}
