// The serial component's worker threads among the machine's threads: a name that ps, top and
// /proc show, and, for the receive thread, no preemption of the thread that woke it.
#pragma once

// Names the calling thread (at most 15 characters are kept). A failure changes nothing else.
void NameThisThread(const char* name);

// Puts the calling thread in the batch scheduling class: it still gets its fair share, but a
// wake-up no longer preempts the thread running on its core. The receive thread is woken by
// the main thread at the end of each synchronous store, and would otherwise take the core from
// it in the middle of its pass (a context switch each way, per store). Returns the errno of a
// failure, or 0; nothing depends on it.
int StopWakeupPreemption();
