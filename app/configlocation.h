// Where "config.txt" lives. A program run from its build folder or from an unpacked folder
// keeps the file beside its executable. An installed program (its tree holds the marker file
// share/kelmora/installed beside bin/) lives in a folder its users cannot write, so each user
// gets $XDG_CONFIG_HOME/kelmora/config.txt; while a user has none, the first
// kelmora/config.txt of $XDG_CONFIG_DIRS (an administrator's file) is read instead. Only the
// user's own file is ever written.
#pragma once

#include <QString>

struct TConfigLocation {
  QString readPath;   // the file to load
  QString writePath;  // the file to save; for an installed program always the user's own
};

// The marker, relative to the executable's directory, that makes a tree an installed one.
inline constexpr char kInstalledMarker[] = "../share/kelmora/installed";

// The location for a program whose executable lies in `exeDir`.
TConfigLocation ConfigLocationFor(const QString& exeDir);

// Creates the folder of `writePath` if it is missing, so the first save of a new user works.
// Failures are left to the write, which reports the path it could not create.
void MakeConfigFolder(const QString& writePath);
