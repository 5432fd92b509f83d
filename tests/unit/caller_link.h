// The caller's end of a door session in the unit tests: one end of a
// socketpair becomes the runtime's socket channel, the other plays the
// caller, who types keys and receives the exact bytes the door sends. A
// reader thread keeps the caller's end drained, as a terminal would, so that
// many small sends never fill the socket. Also what the caller's screen
// shows, read back from the session screen, and the colour names start-up
// gives od_control.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODGraph.h"
#include "door/ODInQue.h"
#include "door/ODKrnl.h"
#include "door/ODPlat.h"
#include "door/ODScrn.h"

struct CallerLink {
  int caller = -1;
  bool caller_saw_close = false;  // the caller's end has seen the connection close

  // A new connection adopted as the session's socket channel, with the
  // reader thread on the caller's end.
  void Connect() {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    caller = pair[1];
    caller_saw_close = false;
    StartReader();
    ASSERT_EQ(ODComAlloc(&hSerialPort), kODRCSuccess);
    ODComSetPreferredMethod(hSerialPort, kODComMethodSocket);
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
  }

  // The channel closed and freed, the reader stopped, the caller's end closed.
  void Disconnect() {
    ODComClose(hSerialPort);
    ODComFree(hSerialPort);
    hSerialPort = nullptr;
    StopReader();
    close(caller);
    caller = -1;
    received.clear();
  }

  // A running ANSI session, as start-up leaves it, for a caller whose screen
  // is width x rows: od_control, the life cycle, the kernel not yet started,
  // the connection, an input queue and both screen models.
  void OpenSession(int width, int rows) {
    od_control = tODControl{};
    NameColours();
    od_control.current_attrib = 0x07;
    od_control.ansi_mode = 1;
    od_control.baud = 1;
    od_control.clear_screen_allowed = 1;
    od_control.user_keyboard_on = 1;
    od_control.screen_width = (uint8_t)width;
    od_control.screen_length = (uint16_t)rows;
    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    bSyncActive = 1;
    nAPILevel = 0;
    bScrollAction = 1;
    bKernelActive = 0;
    bKernelStarted = 0;
    RunKernelTimer = ODMsTimer{};
    ODMaxMSToWait = 1;
    Connect();
    ASSERT_EQ(ODInQueueAlloc(&hODInputQueue, 256), kODRCSuccess);
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    ODSessionScreenInitialize(80, 25);
  }

  // Everything OpenSession made, undone.
  void CloseSession() {
    ODSessionScreenShutdown();
    ODScrnShutdown();
    Disconnect();
    ODInQueueFree(hODInputQueue);
    hODInputQueue = nullptr;
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    bSyncActive = 0;
  }

  // A new caller on a fresh connection over the same channel. The reader
  // stops first: it polls the caller's end, which is closed and replaced here.
  void Reconnect() {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    StopReader();
    ODComClose(hSerialPort);
    close(caller);
    caller = pair[1];
    caller_saw_close = false;
    received.clear();
    StartReader();
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
  }

  // The caller types these bytes; they wait in the connection until read.
  void Type(const std::string &keys) {
    ASSERT_EQ(write(caller, keys.data(), keys.size()), (ssize_t)keys.size());
  }

  // Everything sent to the caller since the last call. A send has put its
  // bytes into the caller's end by the time it returns.
  std::string Sent() {
    std::lock_guard<std::mutex> guard(received_lock);
    if (!caller_saw_close) Drain();
    return std::exchange(received, std::string());
  }

  // The characters of a row of the session screen (1-based), and one cell's attribute.
  static std::string Row(int row, int first = 1, int last = 80) {
    std::string text;
    const uint8_t *cells = SessionScreen.pCells + (size_t)(row - 1) * SessionScreen.nWidth * kODCellSize;
    for (int column = first; column <= last; column++) text += (char)cells[(column - 1) * kODCellSize];
    return text;
  }
  static int Attribute(int row, int column) {
    return SessionScreen.pCells[((size_t)(row - 1) * SessionScreen.nWidth + (column - 1)) * kODCellSize + 1];
  }
  // Whether the row holds the text starting at the column.
  static bool Shows(int row, int column, const std::string &text) {
    return Row(row, column, column + (int)text.size() - 1) == text;
  }

  // The colour names of the colour codes, as start-up sets them.
  static void NameColours() {
    static const char *const names[12] = {"BLACK",  "BLUE",   "GREEN", "CYAN",  "RED",    "MAGENTA",
                                          "YELLOW", "WHITE",  "BROWN", "GREY",  "BRIGHT", "FLASHING"};
    for (int i = 0; i < 12; i++) ODCopyField(od_control.colour_names[i], names[i]);
  }

 private:
  std::thread reader;
  std::atomic<bool> stop_reader{false};
  std::mutex received_lock;
  std::string received;

  // The reader thread on the caller's end. While it runs, caller is only
  // read; it changes only between StopReader and StartReader.
  void StartReader() {
    stop_reader = false;
    reader = std::thread([this] {
      while (!stop_reader) {
        struct pollfd ready = {caller, POLLIN, 0};
        poll(&ready, 1, 10);
        std::lock_guard<std::mutex> guard(received_lock);
        if (caller_saw_close) return;
        Drain();
      }
    });
  }
  void StopReader() {
    stop_reader = true;
    reader.join();
  }

  // Moves what waits at the caller's end into received; called under the lock.
  void Drain() {
    char buffer[4096];
    for (;;) {
      ssize_t got = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) caller_saw_close = true;
      if (got <= 0) return;
      received.append(buffer, (size_t)got);
    }
  }
};
