#include "workerthread.h"

#include <pthread.h>
#include <sched.h>

void NameThisThread(const char* name) {
  char kept[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i)
    kept[i] = name[i];
  pthread_setname_np(pthread_self(), kept);
}

namespace {
// 0 is the calling thread: the scheduling class is a property of each thread on Linux.
bool SetPolicy(int policy) {
  sched_param param{};
  param.sched_priority = 0;
  return sched_setscheduler(0, policy, &param) == 0;
}
}  // namespace

// Whether the thread is an ordinary one is looked up at every guard: another program or the
// user may give the thread another class at any time (chrt), which the guard must keep.
TNoWakeupPreemption::TNoWakeupPreemption() {
  changed_ = sched_getscheduler(0) == SCHED_OTHER && SetPolicy(SCHED_BATCH);
}

TNoWakeupPreemption::~TNoWakeupPreemption() {
  if (changed_)
    SetPolicy(SCHED_OTHER);
}
