// Nesting of public calls, the full gate and the deferred exit, driven
// against stand-ins for od_init, od_exit and od_kernel that keep to their
// contract with the nesting. This program links only the core's record and
// nesting code, so the stand-ins never meet the real calls.
#include <cstdlib>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCore.h"

namespace {

bool gInitSucceeds;
int gInitCalls;
int gKernelPasses;
int gDispatches;
std::vector<std::pair<int32_t, bool>> gExits;
void (*gKernelAction)(void);

// A public call on the session: through the full gate, the work, and out.
bool PublicCall(void (*work)(void)) {
  if (!ODSyncFullGate()) return false;
  if (work != nullptr) work();
  ODSyncAPIExit();
  return true;
}

// A call that waits (as od_get_key does): checkpoints until the session ends
// or it has waited long enough. Returns how many checkpoints said "go on".
int gWaitRounds;
void WaitingCall(void) {
  gWaitRounds = 0;
  PublicCall([] {
    while (gWaitRounds < 3 && ODSyncAPICheckpoint()) gWaitRounds++;
  });
}

class Nesting : public ::testing::Test {
 protected:
  void SetUp() override {
    od_control = tODControl{};
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    nAPILevel = 0;
    bSyncActive = 0;
    bODExitRequestedDuringInitialization = 0;
    nODPendingExitErrorLevel = 0;
    bODPendingExitTermCall = 0;
    bODPendingExitNoExit = 0;
    bODExitPrologueComplete = 0;
    gInitSucceeds = true;
    gInitCalls = gKernelPasses = gDispatches = 0;
    gExits.clear();
    gKernelAction = nullptr;
  }
};

TEST_F(Nesting, FirstPublicCallStartsTheRuntime) {
  EXPECT_TRUE(PublicCall(nullptr));
  EXPECT_EQ(gInitCalls, 1);
  EXPECT_EQ(eODLifecycleState, kODStateRunning);
  EXPECT_EQ(nAPILevel, 0);
  EXPECT_TRUE(PublicCall(nullptr));
  EXPECT_EQ(gInitCalls, 1);
}

TEST_F(Nesting, GateRefusesWhenStartUpFails) {
  gInitSucceeds = false;
  EXPECT_FALSE(PublicCall(nullptr));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(nAPILevel, 0);
}

TEST_F(Nesting, PendingWorkRunsOnlyAtTheOutermostEntryAndExit) {
  ASSERT_TRUE(PublicCall(nullptr));
  gDispatches = 0;
  PublicCall([] {
    EXPECT_TRUE(ODSyncAPIIsNested());
    PublicCall([] { EXPECT_EQ(nAPILevel, 2); });
  });
  EXPECT_EQ(gDispatches, 2);
  EXPECT_EQ(nAPILevel, 0);
  EXPECT_FALSE(ODSyncAPIIsNested());

  // Leaving with no call in progress changes nothing.
  ODSyncAPIExit();
  EXPECT_EQ(nAPILevel, 0);
}

TEST_F(Nesting, CheckpointRunsAKernelPassOnlyInsideARunningCall) {
  ASSERT_TRUE(PublicCall(nullptr));
  EXPECT_TRUE(ODSyncAPICheckpoint());  // no call in progress: no pass
  EXPECT_EQ(gKernelPasses, 0);
  WaitingCall();
  EXPECT_EQ(gWaitRounds, 3);
  EXPECT_EQ(gKernelPasses, 3);
}

// The kernel notices the end of the session deep inside a waiting call while
// the program has set no_exit: the waiting call returns at once, and the exit
// runs, once, when the outermost call returns.
TEST_F(Nesting, ExitRequestedInsideACallWaitsForTheOutermostCall) {
  od_control.no_exit = 1;
  ASSERT_TRUE(PublicCall(nullptr));
  gKernelAction = [] { od_exit(4, true); };

  PublicCall([] {
    WaitingCall();
    EXPECT_EQ(gWaitRounds, 0);
    EXPECT_EQ(eODLifecycleState, kODStateExitPending);
    EXPECT_EQ(gExits.size(), 1u);
    EXPECT_EQ(nAPILevel, 1);
  });

  ASSERT_EQ(gExits.size(), 2u);
  EXPECT_EQ(gExits[1], (std::pair<int32_t, bool>{4, true}));
  EXPECT_EQ(gKernelPasses, 1);
  EXPECT_EQ(eODLifecycleState, kODStateEnded);
  EXPECT_EQ(nAPILevel, 0);
  EXPECT_EQ(bSyncActive, 0);
  EXPECT_EQ(bODInitialized, 0);

  // Ended for good: every call is refused.
  od_control.last_error = 0;
  EXPECT_FALSE(PublicCall(nullptr));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_EQ(od_control_get(), nullptr);
}

TEST_F(Nesting, ReleaseAndReacquire) {
  nAPILevel = 3;
  EXPECT_EQ(ODSyncAPIRelease(), 3);
  EXPECT_EQ(nAPILevel, 0);
  ODSyncAPIReacquire(3);
  EXPECT_EQ(nAPILevel, 3);
}

}  // namespace

// ---- Stand-ins ----

void od_init(void) {
  gInitCalls++;
  if (eODLifecycleState > kODStateRunning) {
    od_control.last_error = ERR_GENERALFAILURE;
    return;
  }
  if (bODInitialized || !gInitSucceeds) return;
  ODSyncSessionInitialize();
  bODInitialized = 1;
  eODLifecycleState = kODStateRunning;
}

// The exit's entry, deferral and end, as far as they touch the nesting.
void od_exit(int32_t errorlevel, bool term_call) {
  gExits.push_back({errorlevel, term_call});
  if (eODLifecycleState == kODStateExitPending || eODLifecycleState == kODStateEnded) {
    od_control.last_error = ERR_GENERALFAILURE;
    return;
  }
  bool nested = ODSyncAPIIsNested();
  ODSyncAPIEntry();
  if (!bODExitPrologueComplete) {
    bODExitPrologueComplete = 1;
    nODPendingExitErrorLevel = errorlevel;
    bODPendingExitTermCall = term_call;
    bODPendingExitNoExit = od_control.no_exit;
    if (od_control.no_exit && nested) {
      eODLifecycleState = kODStateExitPending;
      ODSyncAPIExit();
      return;
    }
  }
  eODLifecycleState = kODStateExiting;
  bODInitialized = 0;
  bODExitPrologueComplete = 0;
  eODLifecycleState = kODStateEnded;
  if (!bODPendingExitNoExit) exit(errorlevel);
  ODSyncAPIExit();
}

void od_kernel(void) {
  gKernelPasses++;
  if (gKernelAction != nullptr) gKernelAction();
}

void ODKrnlDispatchPending(int level) {
  (void)level;
  gDispatches++;
}
