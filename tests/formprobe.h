// Helpers for tests of the main window: its controls by name, its control arrays, its
// config file, and clicks and focus as the user would produce them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>

#include "application.h"
#include "mainwindow.h"
#include "qtmain.h"

// Reads the window's private control arrays.
class TForm1Probe {
 public:
  explicit TForm1Probe(TForm1& form) : form_(form) {}
  QPushButton* btbuttons(int i) const { return form_.btbuttons.at(i); }
  QToolButton* sbbuttons(int j) const { return form_.sbbuttons.at(j); }
  QLineEdit* edbtcaption(int i) const { return form_.edbtcaption.at(i); }
  QLineEdit* edbtcommand(int i) const { return form_.edbtcommand.at(i); }
  QLineEdit* edupcaption(int j) const { return form_.edupcaption.at(j); }
  QLineEdit* edupcommand(int j) const { return form_.edupcommand.at(j); }
  QLineEdit* eddowncaption(int j) const { return form_.eddowncaption.at(j); }
  QLineEdit* eddowncommand(int j) const { return form_.eddowncommand.at(j); }
  QCheckBox* cbbits(int k) const { return form_.cbbits.at(k); }

 private:
  TForm1& form_;
};

template <class T = QWidget>
T* Child(const TForm1& form, const QString& name) {
  return form.findChild<T*>(name);
}

inline QLineEdit* EditNo(const TForm1& form, int n) {
  return Child<QLineEdit>(form, QStringLiteral("Edit%1").arg(n));
}

inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return QByteArray("<missing>");
  return file.readAll();
}

inline void PutFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A press and release of the left button in the middle of `widget`.
inline void MouseClick(QWidget* widget) {
  const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

// Shows the window and waits until it is the active one, so that focus changes happen.
inline bool ShowActive(TForm1& form) {
  form.show();
  form.activateWindow();
  return ProcessEventsUntil([&] { return QApplication::activeWindow() == &form; });
}

inline void SetFocusTo(QWidget* widget) {
  widget->setFocus(Qt::OtherFocusReason);
  ProcessEventsUntil([&] { return QApplication::focusWidget() == widget; }, 1000);
}

// A window reading and writing its config file in a directory of its own.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static_cast<TApplication*>(qApp)->SetTitle(QStringLiteral("Kelmora"));
    ClearBoxes();
  }
  // The window goes first, while whatever a test set up around it is still there.
  void TearDown() override { form.reset(); }
  QString ConfigFile() const { return dir.filePath(QStringLiteral("config.txt")); }
  TForm1& MakeForm() {
    form = std::make_unique<TForm1>(nullptr, dir.path());
    return *form;
  }

  QTemporaryDir dir;
  std::unique_ptr<TForm1> form;
};
