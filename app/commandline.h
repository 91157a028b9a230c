// The program's command line: --help, --version, --com<n> <device> and --log <file>. It is read
// before the application object exists, so --help, --version and a wrong option of this program's
// work without a display. An option it does not know may be one of Qt's: it is left to the
// application object, and what that object does not take is refused afterwards.
#pragma once

#include <QStringList>

// Reads the options in `argv`. Prints the help or the version to stdout, or a wrong option
// with the usage to stderr, and then returns the exit status (0, or 2 for a wrong option);
// otherwise applies the device options and returns kStartWindow.
inline constexpr int kStartWindow = -1;
int ReadCommandLine(int argc, char** argv);

// The file --log named; empty without the option.
QString LogFileOption();

// The arguments the application object left (QCoreApplication::arguments(), without Qt's
// own options): kStartWindow, or 2 after printing the first wrong one with the usage.
int CheckRemainingArguments(const QStringList& remaining);
