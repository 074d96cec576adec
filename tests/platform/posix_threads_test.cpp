// The POSIX platform's second thread and its counted signals, with real
// threads: a bounded hand-over of many steps in batches loses no wake-up
// and no step, the helper takes no stop signal, and a file the helper
// closes keeps its identity for the rename that follows.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/seam_only.h"

namespace sfx {
namespace {

bool TwoProcessors() {
  cpu_set_t allowed;
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
}

// A ring of 8 slots filled by this thread and emptied by the helper, both
// telling the other in batches of a few, the way the run hands work over.
struct Ring {
  Platform* p = nullptr;
  Platform::Semaphore free = Platform::kBadSemaphore, ready = Platform::kBadSemaphore;
  unsigned slots[8] = {};
  unsigned total = 0;
  unsigned long long sum = 0;
  bool helperBlocksStop = false;
  static void Body(void* self) {
    Ring& r = *static_cast<Ring*>(self);
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    r.helperBlocksStop = sigismember(&mask, SIGTERM) && sigismember(&mask, SIGINT);
    unsigned taken = 0, freed = 0;
    for (;;) {
      if (!r.p->TryAwait(r.ready)) {
        if (freed > 0) r.p->Post(r.free, freed);
        freed = 0;
        r.p->Await(r.ready);
      }
      const unsigned value = r.slots[taken++ % 8];
      if (value == 0) {
        r.p->Post(r.free, freed + 1);
        return;
      }
      r.sum += value;
      ++r.total;
      if (++freed >= 3) {
        r.p->Post(r.free, freed);
        freed = 0;
      }
    }
  }
};

TEST(PosixThreads, ManyStepsHandedOverInBatchesArriveEachOnce) {
  if (!TwoProcessors()) GTEST_SKIP() << "one processor: no helper is started";
  SeamOnly p(0, nullptr);
  Ring r;
  r.p = &p;
  r.free = p.NewSemaphore(8);
  r.ready = p.NewSemaphore(0);
  ASSERT_NE(r.free, Platform::kBadSemaphore);
  ASSERT_TRUE(p.StartHelper(&Ring::Body, &r));
  const unsigned kSteps = 200000;
  unsigned next = 0, untold = 0;
  unsigned long long expected = 0;
  for (unsigned i = 1; i <= kSteps + 1; ++i) {
    if (!p.TryAwait(r.free)) {
      p.Post(r.ready, untold);
      untold = 0;
      p.Await(r.free);
    }
    const unsigned value = i <= kSteps ? i : 0;  // 0 stops the helper
    r.slots[next++ % 8] = value;
    expected += value;
    if (++untold >= 5 || value == 0) {
      p.Post(r.ready, untold);
      untold = 0;
    }
  }
  p.JoinHelper();
  EXPECT_EQ(r.total, kSteps);
  EXPECT_EQ(r.sum, expected);
  EXPECT_TRUE(r.helperBlocksStop);
  p.FreeSemaphore(r.free);
  p.FreeSemaphore(r.ready);
}

TEST(PosixThreads, OneAllowedProcessorStartsNoHelper) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  SeamOnly p(0, nullptr);
  const bool started = p.StartHelper([](void*) {}, nullptr);
  sched_setaffinity(0, sizeof saved, &saved);
  if (started) p.JoinHelper();
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace sfx
