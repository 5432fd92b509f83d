// A running door session for the output and block text tests: the runtime's
// life cycle set to running, the screen models made, and a real channel on one
// end of a socketpair whose other end shows the exact bytes the caller gets.
// A reader thread keeps the caller's end drained, as a terminal would, so
// that many small sends never fill the socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODGraph.h"
#include "door/ODKrnl.h"
#include "door/ODPlat.h"
#include "door/ODScrn.h"

class OutputSession : public testing::Test {
 protected:
  int peer = -1;
  bool peer_closed = false;  // the caller's end has seen the connection close

  void SetUp() override {
    od_control = tODControl{};
    static const char *const names[12] = {"BLACK",  "BLUE",   "GREEN", "CYAN",  "RED",    "MAGENTA",
                                          "YELLOW", "WHITE",  "BROWN", "GREY",  "BRIGHT", "FLASHING"};
    for (int i = 0; i < 12; i++) ODCopyField(od_control.colour_names[i], names[i]);
    od_control.colour_delimiter = '`';
    od_control.clear_screen_allowed = 1;
    od_control.current_attrib = 0x07;
    od_control.ansi_mode = 1;
    od_control.baud = 1;
    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    bScrollAction = 1;
    // Output runs a kernel pass only when this timer runs out; these tests
    // never reach the kernel.
    ODTimerStart(&RunKernelTimer, UINT32_MAX);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    peer = pair[1];
    reader = std::thread([this] {
      while (!stop_reader) {
        struct pollfd ready = {peer, POLLIN, 0};
        poll(&ready, 1, 10);
        std::lock_guard<std::mutex> guard(received_lock);
        if (peer_closed) return;
        Drain();
      }
    });
    ASSERT_EQ(ODComAlloc(&hSerialPort), kODRCSuccess);
    ODComSetPreferredMethod(hSerialPort, kODComMethodSocket);
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    MakeSessionScreen(80, 25);
  }

  void TearDown() override {
    ODSessionScreenShutdown();
    ODScrnShutdown();
    ODComClose(hSerialPort);
    ODComFree(hSerialPort);
    hSerialPort = nullptr;
    stop_reader = true;
    reader.join();
    close(peer);
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
  }

  // Remakes the session screen for a caller's screen of the given size (none
  // when baud is 0).
  void MakeSessionScreen(int width, int length) {
    od_control.screen_width = (uint8_t)width;
    od_control.screen_length = (uint16_t)length;
    ODSessionScreenShutdown();
    ODSessionScreenInitialize(80, 25);
  }

  // Everything sent to the caller since the last call. A send has put its
  // bytes into the caller's end by the time it returns.
  std::string Sent() {
    std::lock_guard<std::mutex> guard(received_lock);
    if (!peer_closed) Drain();
    return std::exchange(received, std::string());
  }

  // The characters of a row of the session screen (1-based), and one cell's attribute.
  static std::string SessionRow(int row, int columns = 80) {
    std::string text;
    const uint8_t *cells = SessionScreen.pCells + (size_t)(row - 1) * SessionScreen.nWidth * kODCellSize;
    for (int column = 0; column < columns; column++) text += (char)cells[column * kODCellSize];
    return text;
  }
  static uint8_t SessionAttribute(int row, int column) {
    return SessionScreen.pCells[((size_t)(row - 1) * SessionScreen.nWidth + (column - 1)) * kODCellSize + 1];
  }
  static std::string LocalRow(int row, int columns = 80) {
    std::string text;
    for (int column = 0; column < columns; column++) text += (char)pScrnBuffer[((row - 1) * 80 + column) * 2];
    return text;
  }

 private:
  std::thread reader;
  std::atomic<bool> stop_reader{false};
  std::mutex received_lock;
  std::string received;

  // Moves what waits at the caller's end into received; called under the lock.
  void Drain() {
    char buffer[4096];
    for (;;) {
      ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) peer_closed = true;
      if (got <= 0) return;
      received.append(buffer, (size_t)got);
    }
  }
};

// A text padded with blanks to a width.
inline std::string Padded(const std::string &text, size_t width = 80) {
  return text + std::string(width - text.size(), ' ');
}
