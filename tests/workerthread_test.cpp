// The worker threads' names and scheduling: a name is kept (cut to what Linux holds), and the
// no-preemption guard puts an ordinary thread in the batch class for its life only, leaving a
// thread that was not ordinary as it found it.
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

TEST(WorkerThread, TheGuardMakesAnOrdinaryThreadBatchForItsLifeOnly) {
  OnOwnThread([] {
    ASSERT_EQ(sched_getscheduler(0), SCHED_OTHER);
    {
      const TNoWakeupPreemption quiet;
      EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  });
}

// Whatever class the thread is given, before its first guard or between two (a user's chrt, a
// program that idles its worker), a guard leaves it in that class.
TEST(WorkerThread, TheGuardLeavesAThreadThatWasNotOrdinaryAsItWas) {
  for (const bool guardedBefore : {false, true}) {
    SCOPED_TRACE(guardedBefore ? "class set after a first guard" : "class set before any guard");
    OnOwnThread([guardedBefore] {
      if (guardedBefore) {
        const TNoWakeupPreemption first;
      }
      sched_param param{};
      ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
      {
        const TNoWakeupPreemption quiet;
        EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
      }
      EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
    });
  }
}

}  // namespace
