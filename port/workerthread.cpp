#include "workerthread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>

void NameThisThread(const char* name) {
  char kept[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i)
    kept[i] = name[i];
  pthread_setname_np(pthread_self(), kept);
}

int StopWakeupPreemption() {
  sched_param param{};
  param.sched_priority = 0;
  // 0 is the calling thread: the scheduling class is a property of each thread on Linux.
  return sched_setscheduler(0, SCHED_BATCH, &param) == 0 ? 0 : errno;
}
