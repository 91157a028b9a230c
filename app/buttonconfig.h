// TButtonConfig: the buttons' configuration, the 160 caption and command texts kept in
// "config.txt" one value a line, without the controls that show them. It loads the file, tells
// the user's changes from what was loaded, and saves by merging them into the file as it is on
// disk at that moment, under the folder's lock. The window copies its settings edits to and
// from it (ConfigEdits() gives them in the file's order).
#pragma once

#include <QString>
#include <array>

#include "controlcounts.h"
#include "filesave.h"
#include "linefile.h"

// One text for each value, in the file's order: each push button's caption and command, then
// each toggle button's up caption, up command, down caption and down command.
using TConfigValues = std::array<QString, kConfigValueCount>;

// The longest text a value keeps: a line edit holds at most this many UTF-16 units, so a
// longer line loads cut to it.
inline constexpr int kMaxValueLength = 32767;

// The default of value `k` (0-based, in the file's order): "Button1" and "1" for a push
// button, "UpCaption", "1", "DownCaption", "1" for a toggle button.
QString ConfigDefault(int k);
TConfigValues ConfigDefaults();

// The toggle buttons whose up command keeps itself at a byte value, as every push button's
// command does.
inline constexpr std::array<int, 3> kNormalisingToggles = {1, 11, 21};

// Whether value `k` is one of the 23 commands that keep themselves at a byte value: every
// push button's command and the up commands of the toggle buttons in kNormalisingToggles.
bool NormalisingValue(int k);

// What value `k` shows once `line` is loaded into it: cut to kMaxValueLength, then normalised
// where the value normalises.
QString ShownAfterLoad(int k, const QString& line);

class TButtonConfig {
 public:
  // `exeDir` stands for the executable's directory when looking for "config.txt"
  // (configlocation.h).
  explicit TButtonConfig(const QString& exeDir);

  // The file loading reads and the file a save writes; they differ only for an installed
  // program whose user has no file yet.
  const QString& ReadPath() const { return readPath_; }
  const QString& WritePath() const { return writePath_; }

  // Reads the file. A missing or unreadable file loads nothing and a short one loads what it
  // has: every value not loaded keeps its default, and nothing is reported. Returns the
  // values as shown after the load (ShownAfterLoad), which the user's changes are told by.
  const TConfigValues& Load();

  // The values as the window shows them right after the load, where they differ from what
  // Load returned (a control that took a text in its own way); the user's changes are
  // measured against them.
  void SetLoaded(const TConfigValues& shown) { loaded_ = shown; }
  const TConfigValues& Loaded() const { return loaded_; }

  // True when a value of `shown` differs from what the file gave it (or its default, where
  // the file gave none), comparing the normal form of a normalising command: something the
  // user did that only a save keeps.
  bool Edited(const TConfigValues& shown) const;

  // What a save writes: each value the user changed (one that differs from the loaded text)
  // as it stands in `shown`, every other one as loading `onDisk` would show it, or its default
  // where `onDisk` has no such line.
  TConfigValues Merged(const TConfigValues& shown, const TLineFile& onDisk) const;

  // Saves `shown` merged with the file as loading it now would find it (Merged), under the
  // folder's lock, after removing the new files that killed saves left beside it. Never
  // throws for a file error: Written, Unchanged (the file held these bytes already and was not
  // opened for writing), or Failed with the errno, whose cause it has then written to standard
  // error as "config.txt: <path>: <what the errno means>". After a save that did not fail,
  // `shown` is what later changes are measured against.
  TSaveResult Save(const TConfigValues& shown);

 private:
  TLineFile OnDisk() const;

  QString exeDir_;
  QString readPath_;
  QString writePath_;
  TLineFile file_;        // the bytes loaded, so that unedited lines are saved unchanged
  TConfigValues loaded_;  // the values after the load, or shown at the last save
};
