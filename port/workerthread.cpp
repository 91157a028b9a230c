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

// Whether the thread was an ordinary one is looked up once per thread, not once per store: the
// guard itself is all that changes its class while it runs.
TNoWakeupPreemption::TNoWakeupPreemption() {
  thread_local const bool ordinary = sched_getscheduler(0) == SCHED_OTHER;
  changed_ = ordinary && SetPolicy(SCHED_BATCH);
}

TNoWakeupPreemption::~TNoWakeupPreemption() {
  if (changed_)
    SetPolicy(SCHED_OTHER);
}
