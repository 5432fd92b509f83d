// Platform services: millisecond timers across the 32-bit wrap, the session
// clock that never goes backwards, od_sleep and od_get_time behind the call
// gate, the directory search with its attribute mask, and the file calls.
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODPlat.h"

namespace {

// Exercises the platform layer with the runtime marked running around each test, since od_sleep
// and od_get_time refuse calls once the exit has begun. Timers are built by hand at chosen offsets
// from ODTimerNow to cover the 32-bit wrap. The session clock's saved state is moved directly to
// imitate a clock set back, and a real signal interrupts a sleep. Directory and file checks use a
// scratch directory from mkdtemp holding files whose permissions select the attributes the search
// reports, and the directory is removed at the end of each test.
struct PlatformTest : ::testing::Test {
  void SetUp() override {
    bODInitialized = 1;
    eODLifecycleState = kODStateRunning;
    od_control.last_error = 0;
  }
  void TearDown() override {
    bODInitialized = 0;
    eODLifecycleState = kODStateNotStarted;
  }
};

// Milliseconds of the monotonic clock, not cut to 32 bits.
int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds are combined in 64 bits, so 5 s and 250000000 ns give 5250 ms.
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

TEST_F(PlatformTest, TimersWorkModulo2To32) {
  // The start is placed `ago` ms back; several durations make start + duration
  // pass 2^32, where a timer without modular arithmetic goes wrong.
  struct Case {
    uint32_t ago, duration;
    bool elapsed;
  } cases[] = {
      {20, 60000, false},
      {60000, 50, true},
      {50, 50, true},
      {20, 0xFFFFFFF0u, false},
      {0xFFFFFF00u, 0xFFFFFFF0u, false},
      {100, 0, true},
  };
  for (const Case &c : cases) {
    // Each timer starts ago ms in the past. With 60000 ms ago and a 50 ms duration it has run out.
    // With 20 ms ago and a 0xFFFFFFF0 duration its end passes 2^32, yet 0xFFFFFFDC ms remain. A
    // zero duration has always run out.
    ODMsTimer timer = {ODTimerNow() - c.ago, c.duration};
    EXPECT_EQ(ODTimerElapsed(&timer), c.elapsed) << c.ago << "/" << c.duration;
    uint32_t left = ODTimerLeft(&timer);
    if (c.elapsed) {
      EXPECT_EQ(left, 0u) << c.ago << "/" << c.duration;
    } else {
      EXPECT_GT(left, 0u) << c.ago << "/" << c.duration;
      // Some time passes between building the timer and reading it, so what is left is at most
      // duration minus ago: at most 59980 ms for the first case.
      EXPECT_LE(left, c.duration - c.ago) << c.ago << "/" << c.duration;
    }
  }

  // A zeroed timer, with start 0 and duration 0, counts as elapsed.
  ODMsTimer never_started = {};
  EXPECT_TRUE(ODTimerElapsed(&never_started));

  ODMsTimer timer;
  ODTimerStart(&timer, 30);
  EXPECT_EQ(timer.duration, 30u);
  int64_t before = MonotonicMs();
  ODTimerWaitForElapse(&timer);
  EXPECT_TRUE(ODTimerElapsed(&timer));
  // Allows a 5 ms margin below the 30 ms requested.
  EXPECT_GE(MonotonicMs() - before, 25);
}

TEST_F(PlatformTest, SessionClockNeverGoesBackwards) {
  // Right after initialising, the session clock reads 0 seconds, and replacing the 99s shows both
  // outputs are written.
  ODSessionTimeInitialize();
  uint32_t seconds = 99;
  uint16_t milliseconds = 99;
  ODSessionTimeGet(&seconds, &milliseconds);
  EXPECT_EQ(seconds, 0u);
  EXPECT_LT(milliseconds, 1000);

  // The real-time clock set back by an hour (seen as a start an hour ahead).
  dwODSessionLastSeconds = 7;
  wODSessionLastMilliseconds = 500;
  ODSessionStartTime.tv_sec += 3600;
  ODSessionTimeGet(&seconds, &milliseconds);
  EXPECT_EQ(seconds, 7u);
  EXPECT_EQ(milliseconds, 500);

  // Behind the last value handed out, but after the start.
  ODSessionStartTime.tv_sec -= 3600;
  ODSessionTimeGet(&seconds, &milliseconds);
  EXPECT_EQ(seconds, 7u);
  EXPECT_EQ(milliseconds, 500);

  // Caught up again.
  ODSessionStartTime.tv_sec -= 20;
  ODSessionTimeGet(&seconds, nullptr);
  EXPECT_GE(seconds, 20u);
  EXPECT_LT(seconds, 30u);
  ODSessionTimeGet(nullptr, nullptr);

  // A clock that was never started starts on first use.
  bODSessionTimeInitialized = 0;
  dwODSessionLastSeconds = 50;
  ODSessionTimeGet(&seconds, nullptr);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(bODSessionTimeInitialized, 1);
}

TEST_F(PlatformTest, GetTimeBehindTheGate) {
  ODSessionTimeInitialize();
  uint32_t seconds = 99;
  // The gate must leave nAPILevel at 0 after each call, whether the call succeeds or fails with
  // ERR_PARAMETER for two null outputs.
  od_get_time(&seconds, nullptr);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(od_control.last_error, 0);
  EXPECT_EQ(nAPILevel, 0);

  od_get_time(nullptr, nullptr);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(nAPILevel, 0);

  od_control.last_error = 0;
  // Once the exit has begun, the call fails with ERR_GENERALFAILURE and leaves the output
  // untouched.
  eODLifecycleState = kODStateExiting;
  seconds = 99;
  od_get_time(&seconds, nullptr);
  EXPECT_EQ(seconds, 99u);
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
}

// A handler that does nothing, so SIGALRM interrupts the sleep without ending the process.
void IgnoreSignal(int) {}

TEST_F(PlatformTest, SleepResumesAfterASignal) {
  struct sigaction quiet = {}, saved;
  quiet.sa_handler = IgnoreSignal;  // no SA_RESTART: the signal interrupts the sleep
  sigaction(SIGALRM, &quiet, &saved);
  // A one-shot timer of 50000 µs; the zero interval means it fires only once.
  struct itimerval in_50_ms = {{0, 0}, {0, 50000}};
  setitimer(ITIMER_REAL, &in_50_ms, nullptr);

  int64_t before = MonotonicMs();
  // The signal arrives 50 ms in, yet the full 300 ms must pass before od_sleep returns.
  od_sleep(300);
  EXPECT_GE(MonotonicMs() - before, 300);
  EXPECT_EQ(nAPILevel, 0);
  sigaction(SIGALRM, &saved, nullptr);

  before = MonotonicMs();
  // A zero sleep returns well within a second.
  od_sleep(0);
  EXPECT_LT(MonotonicMs() - before, 1000);
}

TEST_F(PlatformTest, SleepReturnsAtOnceOnceTheExitHasBegun) {
  eODLifecycleState = kODStateExiting;
  int64_t before = MonotonicMs();
  // The call is refused once the exit has begun; the 2500 ms limit is half the 5000 ms requested.
  od_sleep(5000);
  EXPECT_LT(MonotonicMs() - before, 2500);
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
}

// A scratch directory with files of known permissions, removed afterwards.
struct Scratch {
  // The directory's absolute path, as mkdtemp created it.
  std::string path;
};

Scratch MakeScratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gourlo-plat-XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return {pattern};
}

void WriteFile(const std::string &path, const char *text, mode_t mode) {
  // chmod comes last, so the final permissions are exactly mode, unaffected by the umask that
  // applies to the mode given to open.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text, strlen(text)), (ssize_t)strlen(text));
  close(fd);
  chmod(path.c_str(), mode);
}

void RemoveScratch(const Scratch &scratch) { std::filesystem::remove_all(scratch.path); }

std::set<std::string> Search(const std::string &pattern, uint16_t mask, int *open_result) {
  std::set<std::string> names;
  ODDirHandle *handle = nullptr;
  *open_result = ODDirOpen(pattern.c_str(), mask, &handle);
  // A failed open returns an empty set and leaves nothing to close.
  if (*open_result != kODRCSuccess) return names;
  ODDirEntry entry;
  while (ODDirRead(handle, &entry) == kODRCSuccess) names.insert(entry.name);
  // After the last entry, a further read must again report kODRCNoMoreEntries.
  EXPECT_EQ(ODDirRead(handle, &entry), kODRCNoMoreEntries);
  ODDirClose(handle);
  return names;
}

TEST_F(PlatformTest, DirectorySearchByPatternAndMask) {
  Scratch scratch = MakeScratch();
  WriteFile(scratch.path + "/plain.txt", "hello", 0644);
  WriteFile(scratch.path + "/locked.txt", "x", 0444);     // read-only
  WriteFile(scratch.path + "/hidden.txt", "x", 0200);     // owner may not read
  mkdir((scratch.path + "/sub.txt").c_str(), 0755);

  // Mask 0x20 yields the readable files, plain.txt and locked.txt. Adding 0x10 admits the
  // directory, adding 0x04 admits the unreadable file, and 0xFFFF admits everything. plain.txt
  // passes mask 0, and patterns take *, ? and bracket ranges. Finding no match gives kODRCNoMatch,
  // whether the pattern has a wildcard or is a literal name.
  struct Case {
    const char *pattern;
    uint16_t mask;
    int open_result;
    std::set<std::string> names;
  } cases[] = {
      {"/*", 0x20, kODRCSuccess, {"plain.txt", "locked.txt"}},
      {"/*", 0x30, kODRCSuccess, {"plain.txt", "locked.txt", "sub.txt"}},
      {"/*", 0x24, kODRCSuccess, {"plain.txt", "locked.txt", "hidden.txt"}},
      {"/*.txt", 0xFFFF, kODRCSuccess, {"plain.txt", "locked.txt", "hidden.txt", "sub.txt"}},
      {"/p[a-z]ain.tx?", 0, kODRCSuccess, {"plain.txt"}},
      {"/plain.txt", 0x20, kODRCSuccess, {"plain.txt"}},
      {"/none*", 0x20, kODRCNoMatch, {}},
      {"/missing.txt", 0x20, kODRCNoMatch, {}},
  };
  for (const Case &c : cases) {
    int open_result = -1;
    EXPECT_EQ(Search(scratch.path + c.pattern, c.mask, &open_result), c.names) << c.pattern << " " << c.mask;
    EXPECT_EQ(open_result, c.open_result) << c.pattern;
  }

  ODDirHandle *handle = nullptr;
  ASSERT_EQ(ODDirOpen((scratch.path + "/locked.txt").c_str(), 0x20, &handle), kODRCSuccess);
  ODDirEntry entry;
  ASSERT_EQ(ODDirRead(handle, &entry), kODRCSuccess);
  // The read-only file reports exactly the read-only attribute, a size of one byte, and the
  // modification time that stat gives.
  EXPECT_EQ(entry.attributes, kODDirReadOnly);
  EXPECT_EQ(entry.size, 1u);
  struct stat status;
  stat((scratch.path + "/locked.txt").c_str(), &status);
  EXPECT_EQ(entry.modified, (int64_t)status.st_mtime);
  ODDirClose(handle);

  // The read-only attribute passes even mask 0, while a directory does not pass mask 0x20.
  EXPECT_TRUE(ODDirAttributesMatch(kODDirReadOnly, 0));
  EXPECT_FALSE(ODDirAttributesMatch(kODDirDirectory, 0x20));
  RemoveScratch(scratch);
}

TEST_F(PlatformTest, FileAccessAndRemoval) {
  Scratch scratch = MakeScratch();
  std::string present = scratch.path + "/door.sys";
  std::string missing = scratch.path + "/chain.txt";
  WriteFile(present, "COM1:", 0644);

  // Each of modes 0, 2, 4 and 6 succeeds on the existing 0644 file and fails on the missing one.
  for (int mode : {0, 2, 4, 6}) {
    EXPECT_EQ(ODFileAccessMode(present.c_str(), mode), kODRCSuccess) << mode;
    EXPECT_EQ(ODFileAccessMode(missing.c_str(), mode), kODRCGeneralFailure) << mode;
  }
  EXPECT_NE(access(missing.c_str(), F_OK), 0);  // the test created nothing
  // Existence comes from the pattern, the open from the literal name.
  EXPECT_EQ(ODFileAccessMode((scratch.path + "/door.*").c_str(), 0), kODRCSuccess);
  // With mode 4 the literal name "door.*" is opened, and since no such file exists the call fails.
  EXPECT_EQ(ODFileAccessMode((scratch.path + "/door.*").c_str(), 4), kODRCGeneralFailure);

  EXPECT_EQ(ODFileDelete(present.c_str()), kODRCSuccess);
  EXPECT_NE(access(present.c_str(), F_OK), 0);
  // Deleting a file that is already gone fails.
  EXPECT_EQ(ODFileDelete(present.c_str()), kODRCGeneralFailure);
  RemoveScratch(scratch);
}

TEST_F(PlatformTest, CurrentDirectory) {
  // The working directory is saved so the test can return to it at the end.
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  Scratch scratch = MakeScratch();
  ASSERT_EQ(ODDirChangeCurrent(scratch.path.c_str()), 0);
  char here[PATH_MAX];
  ODDirGetCurrent(here, sizeof here);
  EXPECT_EQ(std::string(here), scratch.path);
  // A four-byte buffer cannot hold the path, so it is set to the empty string.
  char tiny[4] = "abc";
  ODDirGetCurrent(tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "");
  // Changing to a directory that does not exist gives a nonzero result.
  EXPECT_NE(ODDirChangeCurrent("/nonexistent/gourlo"), 0);
  ASSERT_EQ(ODDirChangeCurrent(saved), 0);
  RemoveScratch(scratch);
}

}  // namespace
