// A door session as start-up leaves it, for the exit tests: the drop-file
// state of the readers (from DropFileTest, in a temporary start directory),
// the life cycle running, the screen models, the input queue and a channel on
// one end of a socketpair whose other end plays the caller. `no_exit` is set,
// so od_exit returns instead of ending the test program; the tests that need
// the real end run it in a forked child.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>

#include "door/ODCom.h"
#include "door/ODInEx2.h"
#include "door/ODInQue.h"
#include "door/ODLog.h"
#include "door/ODScrn.h"
#include "dropfile_fixture.h"

class ExitSession : public DropFileTest {
 protected:
  int caller = -1;  // the caller's end of the connection

  void SetUp() override {
    DropFileTest::SetUp();
    ResetExitState();
  }

  void TearDown() override {
    if (eODLifecycleState != kODStateEnded) {
      ODSessionScreenShutdown();
      ODScrnShutdown();
      if (hSerialPort != nullptr) {
        ODComClose(hSerialPort);
        ODComFree(hSerialPort);
      }
      ODInQueueFree(hODInputQueue);
    }
    hSerialPort = nullptr;
    hODInputQueue = nullptr;
    if (caller >= 0) close(caller);
    caller = -1;
    ResetExitState();
    DropFileTest::TearDown();
  }

  static void ResetExitState() {
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    nAPILevel = 0;
    bSyncActive = 0;
    bODExitRequestedDuringInitialization = 0;
    nODPendingExitErrorLevel = 0;
    bODPendingExitTermCall = 0;
    bODPendingExitNoExit = 0;
    bODExitPrologueComplete = 0;
    bPreOrExit = 0;
    btExitReason = 0;
    pfLogClose = nullptr;
    nStartupUnixTime = -1;
    nInitialRemaining = 0;
    dwFileBPS = 0;
  }

  // Reads a drop file written into the start directory under its name, as the
  // search of start-up finds it.
  void ReadDropFile(const std::string &name, const std::string &content) {
    Write(name, content);
    ASSERT_TRUE(ODInitReadDropFile()) << name;
  }

  // What od_init leaves once the drop file is read: the time captures, the
  // defaults od_exit reads, the models, the queue and (when asked) the channel.
  void StartSession(bool with_channel = true) {
    nStartupUnixTime = (int64_t)time(nullptr);
    nInitialRemaining = od_control.minutes_left;
    dwFileBPS = od_control.baud;
    od_control.no_exit = 1;
    od_control.clear_on_exit = 1;
    od_control.message_colour = 25;
    od_control.hangup_message = "Ending call...";
    od_control.exiting_message = "Program is exiting...";
    ODExitKeepControlAtStart();
    ODSyncSessionInitialize();
    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    ODSessionScreenInitialize(80, 25);
    ASSERT_EQ(ODInQueueAlloc(&hODInputQueue, 256), kODRCSuccess);
    if (with_channel) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      caller = pair[1];
      ASSERT_EQ(ODComAlloc(&hSerialPort), kODRCSuccess);
      ODComSetPreferredMethod(hSerialPort, kODComMethodSocket);
      ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
    }
  }

  // The program moves to its own directory after start-up; the write-back
  // must still reach the BBS's file in the start directory.
  void MoveToGameDirectory() {
    std::filesystem::create_directory(dir_ + "/game");
    ASSERT_EQ(chdir((dir_ + "/game").c_str()), 0);
  }

  // Whether the caller's end sees the connection closed, after what the door
  // sent last.
  bool CallerSeesHangUp() const {
    char buffer[256];
    ssize_t count;
    while ((count = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    return count == 0;
  }

  // Runs body in a forked child, which must end the process itself (through
  // od_exit or exit); returns the child's wait status.
  static int InChild(const std::function<void()> &body) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      body();
      _exit(99);  // the body was expected to end the process
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
  }

 public:
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
};
