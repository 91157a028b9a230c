#include "workerthread.h"

#include <pthread.h>
#include <sched.h>

void NameThisThread(const char* name) {
  char kept[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i)
    kept[i] = name[i];
  pthread_setname_np(pthread_self(), kept);
}

void NoWakeupPreemptionForLife() {
  // 0 is the calling thread: the scheduling class is a property of each thread on Linux.
  if (sched_getscheduler(0) != SCHED_OTHER)
    return;
  sched_param param{};
  param.sched_priority = 0;
  sched_setscheduler(0, SCHED_BATCH, &param);
}
