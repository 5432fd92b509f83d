// The input queue's waits for the next event, driven against a stand-in
// kernel whose passes stand for the connection reads: how many passes run,
// how long each may block (ODMaxMSToWait), and when the wait gives up. This
// program links the queue, the platform services and the core without the
// real kernel, so the stand-ins never meet the real calls.
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODInQue.h"

namespace {

ODInputQueue *gQueue;
std::vector<uint32_t> gPassWaits;  // ODMaxMSToWait as each pass found it
int gArrivalPass;                  // the pass in which a key arrives (0: never)
int gEndingPass;                   // the pass that ends the session (0: never)
bool gPassBlocks;                  // a pass blocks for its allowed wait

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A running session with an empty queue and a quiet connection.
void ResetSession() {
  bODInitialized = 1;
  eODLifecycleState = kODStateRunning;
  ODMaxMSToWait = 1;
  gPassWaits.clear();
  gArrivalPass = gEndingPass = 0;
  gPassBlocks = false;
  ODInQueueFree(gQueue);
  ASSERT_EQ(ODInQueueAlloc(&gQueue, 8), kODRCSuccess);
}

struct QueueWait : ::testing::Test {
  void SetUp() override { ResetSession(); }
  void TearDown() override {
    ODInQueueFree(gQueue);
    gQueue = nullptr;
    bODInitialized = 0;
    eODLifecycleState = kODStateNotStarted;
  }
};

TEST_F(QueueWait, PollRunsExactlyOnePass) {
  struct Case {
    int arrival, ending;
    int result;
  } cases[] = {
      {0, 0, kODRCTimeout},
      {1, 0, kODRCSuccess},
      {0, 1, kODRCGeneralFailure},
  };
  for (const Case &c : cases) {
    ResetSession();
    gArrivalPass = c.arrival;
    gEndingPass = c.ending;
    ODInputEvent event = {};
    EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, 0), c.result);
    EXPECT_EQ(gPassWaits.size(), 1u);
    EXPECT_EQ(event.key_code, c.result == kODRCSuccess ? 'k' : 0);
  }
}

TEST_F(QueueWait, ALimitRunsOutAfterItsTime) {
  gPassBlocks = true;
  int64_t before = MonotonicMs();
  ODInputEvent event;
  EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, 100), kODRCTimeout);
  EXPECT_GE(MonotonicMs() - before, 100);
  ASSERT_GE(gPassWaits.size(), 2u);
  EXPECT_EQ(gPassWaits[0], 1u);  // the first pass runs with what it finds
  for (size_t i = 1; i < gPassWaits.size(); i++) {
    EXPECT_GE(gPassWaits[i], 1u);
    EXPECT_LE(gPassWaits[i], 100u);
  }
  EXPECT_EQ(ODMaxMSToWait, 1u);
}

TEST_F(QueueWait, ALimitEndsAsSoonAsAKeyArrives) {
  gArrivalPass = 3;
  ODInputEvent event;
  EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, 5000), kODRCSuccess);
  EXPECT_EQ(event.key_code, 'k');
  EXPECT_EQ(gPassWaits.size(), 3u);
  EXPECT_EQ(ODMaxMSToWait, 1u);

  ResetSession();
  gEndingPass = 2;
  EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, 5000), kODRCGeneralFailure);
  EXPECT_EQ(gPassWaits.size(), 2u);
}

TEST_F(QueueWait, WithoutLimitEachTurnMayBlock250Ms) {
  gArrivalPass = 4;
  ODInputEvent event;
  EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, kODInQueueWaitForever), kODRCSuccess);
  EXPECT_EQ(event.key_code, 'k');
  EXPECT_EQ(gPassWaits, (std::vector<uint32_t>{1, 250, 250, 250}));
  EXPECT_EQ(ODMaxMSToWait, 1u);

  ResetSession();
  gEndingPass = 2;
  EXPECT_EQ(ODInQueueGetNextEvent(gQueue, &event, kODInQueueWaitForever), kODRCGeneralFailure);
  EXPECT_EQ(gPassWaits.size(), 2u);
}

}  // namespace

// ---- Stand-ins ----

void od_init(void) { ADD_FAILURE() << "od_init must not run: the runtime counts as started"; }

void od_exit(int32_t, bool) { ADD_FAILURE() << "od_exit must not run"; }

// One pass: it may block in the connection read for ODMaxMSToWait ms, then a
// key may arrive or the session may end.
void od_kernel(void) {
  gPassWaits.push_back(ODMaxMSToWait);
  int pass = (int)gPassWaits.size();
  if (gPassBlocks) {
    struct timespec wait = {(time_t)(ODMaxMSToWait / 1000), (long)(ODMaxMSToWait % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
  }
  if (pass == gArrivalPass) {
    ODInputEvent key = {};
    key.from_remote = 1;
    key.key_code = 'k';
    ODInQueueAddEvent(gQueue, &key);
  }
  if (pass == gEndingPass) eODLifecycleState = kODStateExitPending;
}

void ODKrnlDispatchPending(int) {}
