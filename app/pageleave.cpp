// The page-leave refreshes: leaving the page "设置1" refreshes the push buttons' captions,
// leaving "设置2" the toggle buttons'.
#include "application.h"
#include "mainwindow.h"

// A page is left when the window's focus moves from a control on it to one outside it. The
// window's previous focus widget is remembered across deactivation, so switching to another
// application and back is no leave, and a page that never had the focus is never left.
void TForm1::OnFocusChanged(QWidget* now) {
  if (now == nullptr || now->window() != this)
    return;
  EnsureSettingsPages();
  QWidget* const previous = lastFocus;
  lastFocus = now;
  if (previous == nullptr)
    return;
  const auto inside = [](const QWidget* page, const QWidget* widget) {
    return widget == page || page->isAncestorOf(widget);
  };
  if (inside(TabSheet2, previous) && !inside(TabSheet2, now)) {
    TApplication::Guarded([&] { btupdatebuttonClick(TabSheet2); });
  }
  if (inside(TabSheet1, previous) && !inside(TabSheet1, now)) {
    TApplication::Guarded([&] { btupdatespeedbuttonClick(TabSheet1); });
  }
}
