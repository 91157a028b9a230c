// The serial component's worker threads among the machine's threads: a name that ps, top and
// /proc show, and a way for a worker not to take the core from the thread that wakes it.
#pragma once

// Names the calling thread (at most 15 characters are kept). A failure changes nothing else.
void NameThisThread(const char* name);

// Puts the calling thread, when it is an ordinary one, in the batch scheduling class for the
// rest of its life: a wake-up of it no longer preempts the thread running on its core. The
// receive thread calls it once as it starts: the main thread wakes it at the end of each
// synchronous store, and it would otherwise take the core from the main thread in the middle
// of its pass (a context switch each way, per store). Data still wakes it at once on an idle
// core; on a busy one it waits for the running thread's slice, which the driver's queue
// absorbs. Done once rather than around each store, which cost two system calls a store. A
// thread that is not ordinary (a user's chrt) is left in its class; a failure changes nothing.
void NoWakeupPreemptionForLife();
