// The command buttons of the page "操作": fixed sizes whatever their captions, so that a long
// caption never widens the window. A caption that does not fit is drawn shortened with an
// ellipsis, and the button's tooltip then shows it whole.
#pragma once

#include <QKeySequence>
#include <QPushButton>
#include <QString>
#include <QToolButton>

class QPaintEvent;

// A push button, 75 by 25.
class TCommandButton : public QPushButton {
 public:
  explicit TCommandButton(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A toggle button (checkable, checked is down), 89 by 22. It takes no keyboard focus: it
// changes state by a mouse click or by its key. A screen reader hears it as a check box with
// its caption, its state and its key.
class TToggleButton : public QToolButton {
 public:
  explicit TToggleButton(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The caption as the button draws it: the whole text, or its start and an ellipsis.
QString ShownCaption(const QAbstractButton& button);

// Sets the caption and keeps the button's key (SetKey): a caption's "&" makes no shortcut of its
// own. The tooltip shows the caption whole when the button draws it shortened, and the key
// beside it: "<caption> (F1)".
void SetCaption(QAbstractButton* button, const QString& caption);

// Gives the button its key, which presses it as a click does while it shows.
void SetKey(QAbstractButton* button, const QKeySequence& key);
