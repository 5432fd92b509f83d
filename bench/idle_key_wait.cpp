// Idle load of a door that waits for a key: od_get_key with wait on a remote
// connection should block in the connection read, so the waiting thread uses
// well under 0.5% of one core. The session runs over a socketpair whose far
// end types one key after the measured stretch.
//
//   build/bench/idle_key_wait [seconds]     (default 10)
//
// Prints the CPU share of the waiting thread; exit status 1 when it is at or
// above the goal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODInQue.h"
#include "door/ODKrnl.h"

static const double kGoalPercent = 0.5;

static double ThreadCpuSeconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
         ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) / 1e6;
}

// A running remote session as start-up leaves it, on one end of the pair.
static bool StartSession(int descriptor) {
  od_control.baud = 1;
  od_control.user_keyboard_on = 1;
  od_control.inactivity_seconds = 200;
  od_control.inactivity_warning_seconds = 10;
  od_control.minutes_left = 60;
  eODLifecycleState = kODStateRunning;
  bODInitialized = 1;
  ODSyncSessionInitialize();
  if (ODComAlloc(&hSerialPort) != kODRCSuccess) return false;
  ODComSetPreferredMethod(hSerialPort, kODComMethodSocket);
  if (ODComOpenFromExistingHandle(hSerialPort, (uint64_t)descriptor) != kODRCSuccess) return false;
  if (ODInQueueAlloc(&hODInputQueue, 256) != kODRCSuccess) return false;
  ODKrnlInitialize();
  return true;
}

int main(int argc, char *argv[]) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  if (seconds < 1 || seconds > 190) {
    fprintf(stderr, "usage: %s [seconds, 1 to 190]\n", argv[0]);
    return 2;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || !StartSession(pair[0])) {
    fprintf(stderr, "cannot set up the session\n");
    return 2;
  }
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (write(pair[1], "x", 1) != 1) perror("write");
  });

  auto start = std::chrono::steady_clock::now();
  double cpu_before = ThreadCpuSeconds();
  char key = od_get_key(true);
  double cpu = ThreadCpuSeconds() - cpu_before;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  caller.join();

  double percent = 100.0 * cpu / wall;
  printf("od_get_key waited %.2f s for '%c' using %.3f s CPU: %.3f%% of one core (goal below %.1f%%)\n", wall, key,
         cpu, percent, kGoalPercent);
  return percent < kGoalPercent ? 0 : 1;
}
