// The serial component's worker threads among the machine's threads: a name that ps, top and
// /proc show, and a way for a worker not to take the core from the thread that wakes it.
#pragma once

// Names the calling thread (at most 15 characters are kept). A failure changes nothing else.
void NameThisThread(const char* name);

// While it lives, the calling thread is in the batch scheduling class: a wake-up of it no
// longer preempts the thread running on its core. The receive thread holds one through each
// synchronous store: the main thread wakes it at the end of the store, and it would otherwise
// take the core from the main thread in the middle of its pass (a context switch each way, per
// store). Outside the store the thread is an ordinary one again, so data still wakes it at
// once. A failure of either change leaves the thread as it was; nothing depends on it.
class TNoWakeupPreemption {
 public:
  TNoWakeupPreemption();
  ~TNoWakeupPreemption();
  TNoWakeupPreemption(const TNoWakeupPreemption&) = delete;
  TNoWakeupPreemption& operator=(const TNoWakeupPreemption&) = delete;

 private:
  bool changed_ = false;
};
