// The signals that ask the program to end as a close of its window would: SIGTERM (a shutdown,
// kill), SIGHUP (a closed terminal, a logout) and SIGINT (Ctrl+C). They are taken from a
// descriptor (signalfd) read on the main thread, never in a handler, so the window can close
// the port and save as usual.
#pragma once

// Blocks the three signals in the calling thread. Call it first in main(), before any thread
// exists: every thread inherits the mask, so a signal stays pending until the descriptor below
// reads it, and no thread is ever interrupted by one. A process forked from any thread gets
// them unblocked again (those that were not blocked when the program started), since a blocked
// mask outlives exec and would leave a program started by ours deaf to them.
void BlockStopSignals();

// Unblocks, in the calling thread, the stop signals that BlockStopSignals blocked. Safe between
// fork and exec: the exec wrappers (childexec.cpp) call it, because some libraries put the
// forking thread's mask back in the child just before they exec (libdbus starting dbus-launch).
void UnblockStopSignalsForChild();

// Unblocks them again, so they end the program by their default action.
void UnblockStopSignals();

// A non-blocking descriptor that is readable while one of the three signals is pending; -1 with
// errno set when the system refuses one.
int OpenStopSignalFd();

// Takes one pending signal from `fd`: its number, or 0 when none is pending.
int ReadStopSignal(int fd);
