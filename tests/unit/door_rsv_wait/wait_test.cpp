// Waiting for a shared reservation: the time limit, the deadline, a claim
// released while the wait runs, and a session that ends during the wait.
// Between wait steps the wait runs kernel passes; this program links the
// reservation code with stand-ins for the kernel pass and the start and exit
// calls, so that a test decides what a pass does.
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODLog.h"
#include "door/ODPlat.h"
#include "door/ODRsv.h"

namespace {

int gKernelPasses;
int gExits;
void (*gKernelAction)(void);
pid_t gHolder = -1;

void EnterRunningSession(const std::string &path, uint16_t node) {
  eODLifecycleState = kODStateNotStarted;
  bODInitialized = 0;
  od_reserve_configure(path.c_str());
  od_control.node_number = node;
  bODInitialized = 1;
  eODLifecycleState = kODStateRunning;
}

// A session on node 1 that holds "DOOR" until it is killed.
pid_t StartHolder(const std::string &path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    EnterRunningSession(path, 1);
    bool holding = ODReserveSessionInitialize() == 0 && od_reserve_request("DOOR") && od_reserve_wait(0) == 1;
    if (write(ready[1], holding ? "y" : "n", 1) != 1 || !holding) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 'n';
  if (read(ready[0], &answer, 1) != 1) answer = 'n';
  close(ready[0]);
  return answer == 'y' ? pid : -1;
}

void KillHolder() {
  if (gHolder <= 0) return;
  kill(gHolder, SIGKILL);
  waitpid(gHolder, nullptr, 0);
  gHolder = -1;
}

class ReservationWait : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string path;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "gourlo-wait-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "reserve.dat").string();
    gKernelPasses = gExits = 0;
    gKernelAction = nullptr;
    od_control.log_disabled = 0;
    ODLogSetDefaults();
    ODCopyField(od_control.log_file_name, (dir / "DOOR.LOG").c_str());

    gHolder = StartHolder(path);
    ASSERT_GT(gHolder, 0);
    EnterRunningSession(path, 2);
    ASSERT_EQ(ODReserveSessionInitialize(), 0);
    ASSERT_TRUE(od_reserve_request("DOOR"));
    ASSERT_EQ(dwODReserveTicketLow, 2u);
    od_control.last_error = 0;
  }

  void TearDown() override {
    KillHolder();
    ODReserveSessionShutdown();
    free(pszODReservePath);
    pszODReservePath = nullptr;
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    nAPILevel = 0;
    std::filesystem::remove_all(dir);
  }
};

TEST_F(ReservationWait, TimeLimitRunsOutWithKernelPassesBetweenSteps) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(od_reserve_wait(150), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_GT(gKernelPasses, 0);
  // Nothing changes: the request stays and a later wait can still hold.
  EXPECT_EQ(od_control.last_error, 0);
  EXPECT_TRUE(bODReserveRequested);
  KillHolder();
  EXPECT_EQ(od_reserve_wait(0), 1);
}

TEST_F(ReservationWait, DeadlineOfTheSessionClock) {
  uint32_t seconds = 0;
  uint16_t milliseconds = 0;
  ODSessionTimeGet(&seconds, &milliseconds);
  milliseconds += 150;
  if (milliseconds > 999) {
    seconds++;
    milliseconds -= 1000;
  }
  EXPECT_EQ(od_reserve_wait_until(seconds, milliseconds), 0);
  uint32_t now_seconds = 0;
  uint16_t now_milliseconds = 0;
  ODSessionTimeGet(&now_seconds, &now_milliseconds);
  EXPECT_TRUE(now_seconds > seconds || (now_seconds == seconds && now_milliseconds >= milliseconds));
  EXPECT_GT(gKernelPasses, 0);
  EXPECT_TRUE(bODReserveRequested);
}

TEST_F(ReservationWait, UnlimitedWaitHoldsOnceTheHolderIsGone) {
  gKernelAction = [] {
    if (gKernelPasses == 3) KillHolder();
  };
  EXPECT_EQ(od_reserve_wait(UINT32_MAX), 1);
  EXPECT_GE(gKernelPasses, 3);
  EXPECT_TRUE(bODReserveAcquired);
}

TEST_F(ReservationWait, SessionEndingDuringTheWaitIsNoFailure) {
  // The pass notices the caller has gone; the exit waits for the outermost
  // call, as with no_exit set.
  gKernelAction = [] {
    if (gKernelPasses == 2) eODLifecycleState = kODStateExitPending;
  };
  EXPECT_EQ(od_reserve_wait(UINT32_MAX), -1);
  EXPECT_EQ(gKernelPasses, 2);
  EXPECT_EQ(gExits, 1);
  EXPECT_EQ(eODLifecycleState, kODStateEnded);
  EXPECT_FALSE(bODReserveDetached);
  EXPECT_EQ(od_control.last_error, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "DOOR.LOG"));
}

}  // namespace

// ---- Stand-ins ----

void od_init(void) {}

// The end of an exit carried out when the outermost call returns: the
// reservation detach, then the ended state (the process goes on, as with
// no_exit).
void od_exit(int32_t, bool) {
  gExits++;
  ODReserveSessionShutdown();
  bODInitialized = 0;
  eODLifecycleState = kODStateEnded;
}

void od_kernel(void) {
  gKernelPasses++;
  if (gKernelAction != nullptr) gKernelAction();
}

void ODKrnlDispatchPending(int) {}
