// The signals that ask the program to end as a close of its window would: SIGTERM (a shutdown,
// kill), SIGHUP (a closed terminal, a logout) and SIGINT (Ctrl+C). A handler only notes each in
// a pipe; the main thread reads the pipe, so the window can close the port and save as usual.
// Nothing is blocked: a program started by ours (dbus-launch, which Qt has libdbus start where
// no session bus runs) inherits the signal mask it would have without ours, and exec gives it
// the default actions back.
#pragma once

// Installs the handlers and returns the pipe's non-blocking read end, readable while a signal
// is waiting; -1 with errno set when the system refuses a pipe (the signals then keep their
// default actions). A signal the program was started with ignored (nohup) stays ignored. Call
// it first in main(): until then a signal has its default action.
int CatchStopSignals();

// Takes one signal noted in `fd`: its number, or 0 when none is waiting.
int ReadStopSignal(int fd);

// True while a stop signal has arrived that the main thread has not taken with ReadStopSignal:
// a wait on the main thread (a send waiting for the line) gives up then, so the close comes at
// once. Any thread.
bool StopSignalWaiting();
