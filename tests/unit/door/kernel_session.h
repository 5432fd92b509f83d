// A running door session for the kernel and input tests: the life cycle set
// to running, an input event queue, and a real channel on one end of a
// socketpair whose other end plays the caller. The kernel's texts are caught
// through text_output_hook, and the test runs in its own temporary directory,
// where the raw key trace lands.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODGetIn.h"
#include "door/ODInQue.h"
#include "door/ODKrnl.h"

// Every text the kernel showed, in order.
inline std::vector<std::string> gShown;

inline void RecordShown(const char *text) { gShown.push_back(text); }

class KernelSession : public testing::Test {
 public:
  int caller = -1;
  std::string directory;
  std::string previous_directory;

  void SetUp() override { Open(kODComMethodSocket, 256); }

  void TearDown() override { Close(); }

  // Starts the session over a socket of the given method (5, or 7 for
  // telnet) with a queue of the given number of slots.
  void Open(int32_t method, int32_t queue_slots) {
    od_control = tODControl{};
    od_control.baud = 1;
    od_control.user_keyboard_on = 1;
    od_control.text_output_hook = RecordShown;
    gShown.clear();
    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    bSyncActive = 1;
    nAPILevel = 0;
    btExitReason = 0;

    bKernelActive = 0;
    bKernelStarted = 0;
    nNextTimeDeductTime = 0;
    nLastInactivitySetting = 0;
    bWarnedAboutInactivity = 0;
    RunKernelTimer = ODMsTimer{};
    ODMaxMSToWait = 1;
    szCurrentSequence[0] = '\0';
    bNulPrefixSequence = 0;
    bNulPrefixSequencePending = 0;
    btUnknownSequence = 0;

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    caller = pair[1];
    ASSERT_EQ(ODComAlloc(&hSerialPort), kODRCSuccess);
    ODComSetPreferredMethod(hSerialPort, method);
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
    ASSERT_EQ(ODInQueueAlloc(&hODInputQueue, queue_slots), kODRCSuccess);

    char path[] = "/tmp/gourlo-kernel-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    directory = path;
    char *cwd = getcwd(nullptr, 0);
    previous_directory = cwd;
    free(cwd);
    ASSERT_EQ(chdir(path), 0);
  }

  void Close() {
    if (hSerialPort != nullptr) {
      ODComClose(hSerialPort);
      ODComFree(hSerialPort);
      hSerialPort = nullptr;
    }
    ODInQueueFree(hODInputQueue);
    hODInputQueue = nullptr;
    if (caller >= 0) close(caller);
    caller = -1;
    if (!directory.empty()) {
      EXPECT_EQ(chdir(previous_directory.c_str()), 0);
      std::string trace = directory + "/gourlo-raw-enter.log";
      unlink(trace.c_str());
      rmdir(directory.c_str());
      directory.clear();
    }
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    bSyncActive = 0;
    nAPILevel = 0;
  }

  void CallerSends(const std::string &bytes) {
    ASSERT_EQ(write(caller, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }

  // The keys in the queue, taken out without running the kernel.
  std::string Queued() {
    std::string keys;
    ODInputEvent event;
    while (ODInQueueWaiting(hODInputQueue) && ODInQueueGetNextEvent(hODInputQueue, &event, 0) == kODRCSuccess) {
      keys += (char)event.key_code;
    }
    return keys;
  }

  // Everything the caller is sent while the action runs. A reader drains the
  // caller's end meanwhile: a socket fills up with one-byte sends long
  // before its byte count says so.
  std::string CallerReceivesDuring(const std::function<void()> &action) {
    std::string bytes;
    std::atomic<bool> done = false;
    std::thread reader([&] {
      char buffer[1024];
      for (;;) {
        // Read the flag before looking: a send finished before the action
        // ended is then already in the socket when the poll finds nothing.
        bool finished = done;
        pollfd wait = {caller, POLLIN, 0};
        bool ready = poll(&wait, 1, 10) > 0;
        ssize_t got = ready ? recv(caller, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
        if (got > 0) {
          bytes.append(buffer, (size_t)got);
        } else if (finished) {
          return;
        }
      }
    });
    action();
    done = true;
    reader.join();
    return bytes;
  }

  // Bytes the caller sent that the runtime has not read yet.
  int32_t Unread() {
    int32_t count = 0;
    ODComInbound(hSerialPort, &count);
    return count;
  }

  // Sets the caller's last key the given number of seconds back.
  void IdleFor(int64_t seconds) { hODInputQueue->last_activity = (int64_t)time(nullptr) - seconds; }
};
