// A running door session for the output and block text tests: the runtime's
// life cycle set to running, the screen models made, and a real channel on one
// end of a socketpair whose other end shows the exact bytes the caller gets.
// A reader thread keeps the caller's end drained, as a terminal would, so
// that many small sends never fill the socket.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../caller_link.h"
#include "door/ODGraph.h"
#include "door/ODKrnl.h"
#include "door/ODPlat.h"

class OutputSession : public testing::Test, public CallerLink {
 protected:
  void SetUp() override {
    od_control = tODControl{};
    NameColours();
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

    Connect();
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    MakeSessionScreen(80, 25);
  }

  void TearDown() override {
    ODSessionScreenShutdown();
    ODScrnShutdown();
    Disconnect();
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

  // The characters of a row of the session screen (1-based), and one cell's attribute.
  static std::string SessionRow(int row, int columns = 80) { return Row(row, 1, columns); }
  static uint8_t SessionAttribute(int row, int column) { return (uint8_t)Attribute(row, column); }
  static std::string LocalRow(int row, int columns = 80) {
    std::string text;
    for (int column = 0; column < columns; column++) text += (char)pScrnBuffer[((row - 1) * 80 + column) * 2];
    return text;
  }
};

// A text padded with blanks to a width.
inline std::string Padded(const std::string &text, size_t width = 80) {
  return text + std::string(width - text.size(), ' ');
}
