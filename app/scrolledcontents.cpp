#include "scrolledcontents.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QVariant>
#include <QWidget>

namespace {
constexpr char kScrolled[] = "kelmoraScrolled";
}  // namespace

bool ScrollContents(QWidget* window) {
  auto* const outer = qobject_cast<QBoxLayout*>(window->layout());
  if (outer == nullptr || window->property(kScrolled).toBool())
    return false;
  window->setProperty(kScrolled, true);
  // A control moved to another parent loses the focus: it gets it back where it lands. A
  // window that has given none yet gives it to its first control, as it would have without
  // the scroll area (whose scroll bars would take it first).
  QPointer<QWidget> focus = window->focusWidget();
  auto* const contents = new QWidget;
  contents->setObjectName(QStringLiteral("scrolledcontents"));
  auto* const inner = new QBoxLayout(outer->direction(), contents);
  inner->setContentsMargins(outer->contentsMargins());
  inner->setSpacing(outer->spacing());
  // The room the outer layout was built with is the inner one's now (layoutroom.cpp keeps it
  // on the layout); the outer one has none.
  for (const QByteArray& name : outer->dynamicPropertyNames())
    inner->setProperty(name, outer->property(name));
  // Taken in order and put back in order, so the focus moves through the controls as before.
  while (outer->count() > 0) {
    const int stretch = outer->stretch(0);
    QLayoutItem* const item = outer->takeAt(0);
    if (QWidget* widget = item->widget()) {
      inner->addWidget(widget, stretch, item->alignment());
      delete item;
    } else {
      inner->addItem(item);
    }
  }
  for (const QByteArray& name : outer->dynamicPropertyNames())
    outer->setProperty(name, QVariant());
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* const scroll = new QScrollArea(window);
  scroll->setObjectName(QStringLiteral("scrollarea"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setWidget(contents);
  outer->addWidget(scroll);
  scroll->show();  // at once, not at the next pass of the loop: the focus goes inside it now
  for (QWidget* next = contents->nextInFocusChain();
       focus == nullptr && next != nullptr && contents->isAncestorOf(next);
       next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isEnabled() &&
        next->isVisibleTo(contents))
      focus = next;
  }
  if (focus != nullptr)
    focus->setFocus(Qt::OtherFocusReason);
  return true;
}
