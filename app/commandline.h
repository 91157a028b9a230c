// The program's command line: --help, --version and --com<n> <device>. It is read before the
// application object exists, so --help, --version and a wrong option work without a display.
#pragma once

// Reads the options in `argv`. Prints the help or the version to stdout, or a wrong option
// with the usage to stderr, and then returns the exit status (0, or 2 for a wrong option);
// otherwise applies the device options and returns kStartWindow.
inline constexpr int kStartWindow = -1;
int ReadCommandLine(int argc, char** argv);
