// A QApplication for the whole test program, headless, with both boxes recorded instead of
// shown. Link a test program with test_main.cpp to get it.
#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "seed.h"

struct TBoxRecord {
  TBoxRecord(QString boxText, QString boxCaption, QString boxInformative = {})
      : text(std::move(boxText)),
        caption(std::move(boxCaption)),
        informative(std::move(boxInformative)) {}
  QString text;
  QString caption;
  QString informative;  // the text beneath, where the box has one
};

// Boxes shown since the last ClearBoxes, in order: message boxes and error boxes apart.
std::vector<TBoxRecord>& MessageBoxes();
std::vector<TBoxRecord>& ErrorBoxes();
void ClearBoxes();

// The message boxes shown so far as (text, caption) pairs, then ClearBoxes.
using Boxes = std::vector<std::pair<QString, QString>>;
Boxes TakeBoxes();

// Runs the event loop until `done` returns true or `timeoutMs` has passed; true if done.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 2000);
