// The worker threads' names and scheduling: a name is kept (cut to what Linux holds), and an
// ordinary thread is put in the batch class for the rest of its life, a thread that was not
// ordinary left as it was.
#include "workerthread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <thread>

namespace {

std::string ThisThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs `body` on a thread of its own, as the component's workers run.
template <typename Body>
void OnOwnThread(Body body) {
  std::thread worker(body);
  worker.join();
}

TEST(WorkerThread, ANameIsKeptUpToFifteenCharacters) {
  OnOwnThread([] {
    NameThisThread("kelmora-rx");
    EXPECT_EQ(ThisThreadName(), "kelmora-rx");
    NameThisThread("a-name-longer-than-fifteen");
    EXPECT_EQ(ThisThreadName(), "a-name-longer-t");
  });
}

TEST(WorkerThread, AnOrdinaryThreadStaysBatchForTheRestOfItsLife) {
  OnOwnThread([] {
    ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
    NoWakeupPreemptionForLife();
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
    NoWakeupPreemptionForLife();
    EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
  });
  // The class is each thread's own: the next thread starts ordinary.
  OnOwnThread([] { EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER); });
}

// Whatever class the thread was given before (a user's chrt, a program that idles its worker),
// it keeps it.
TEST(WorkerThread, AThreadThatWasNotOrdinaryKeepsItsClass) {
  for (const int policy : {SCHED_IDLE, SCHED_BATCH}) {
    SCOPED_TRACE(policy);
    OnOwnThread([policy] {
      sched_param param{};
      ASSERT_EQ(sched_setscheduler(0, policy, &param), 0);
      NoWakeupPreemptionForLife();
      EXPECT_EQ(sched_getscheduler(0), policy);
    });
  }
}

}  // namespace
