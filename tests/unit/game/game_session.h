// A running door session for the game's screens: the runtime's life cycle
// set to running, the screen models made, an input queue, and a real channel
// on one end of a socketpair whose other end plays the caller: it types keys
// and sees the exact bytes the game sends. A reader thread keeps the caller's
// end drained, as a terminal would. The test runs in its own temporary game
// directory with a "data" directory, and the game's globals start as they do
// in a fresh process.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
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
#include "game/game.h"

class GameSession : public testing::Test {
 public:
  int caller = -1;
  std::string directory;

  void SetUp() override {
    od_control = tODControl{};
    static const char *const names[12] = {"BLACK",  "BLUE",   "GREEN", "CYAN",  "RED",    "MAGENTA",
                                          "YELLOW", "WHITE",  "BROWN", "GREY",  "BRIGHT", "FLASHING"};
    for (int i = 0; i < 12; i++) ODCopyField(od_control.colour_names[i], names[i]);
    od_control.clear_screen_allowed = 1;
    od_control.current_attrib = 0x07;
    od_control.ansi_mode = 1;
    od_control.baud = 1;
    od_control.user_keyboard_on = 1;
    od_control.screen_width = 80;
    od_control.screen_length = 25;
    eODLifecycleState = kODStateRunning;
    bODInitialized = 1;
    bSyncActive = 1;
    nAPILevel = 0;
    bScrollAction = 1;
    bKernelActive = 0;
    bKernelStarted = 0;
    RunKernelTimer = ODMsTimer{};
    ODMaxMSToWait = 1;

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    caller = pair[1];
    reader = std::thread([this] {
      while (!stop_reader) {
        struct pollfd ready = {caller, POLLIN, 0};
        poll(&ready, 1, 10);
        std::lock_guard<std::mutex> guard(received_lock);
        Drain();
      }
    });
    ASSERT_EQ(ODComAlloc(&hSerialPort), kODRCSuccess);
    ODComSetPreferredMethod(hSerialPort, kODComMethodSocket);
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
    ASSERT_EQ(ODInQueueAlloc(&hODInputQueue, 256), kODRCSuccess);
    ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
    ODSessionScreenInitialize(80, 25);

    std::string base = std::filesystem::temp_directory_path() / "gourlo-game-XXXXXX";
    std::vector<char> path(base.begin(), base.end());
    path.push_back('\0');
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    directory = path.data();
    previous_directory = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    std::filesystem::create_directory("data");

    ResetGame();
  }

  void TearDown() override {
    ODSessionScreenShutdown();
    ODScrnShutdown();
    ODComClose(hSerialPort);
    ODComFree(hSerialPort);
    hSerialPort = nullptr;
    ODInQueueFree(hODInputQueue);
    hODInputQueue = nullptr;
    stop_reader = true;
    reader.join();
    close(caller);
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    bSyncActive = 0;
    std::filesystem::current_path(previous_directory);
    std::filesystem::remove_all(directory);
  }

  // The game's globals as a fresh process has them, in October.
  static void ResetGame() {
    season_index = october_index;
    season_year = 2026;
    season_day = 1;
    snprintf(bbs_name, sizeof bbs_name, "ZULMAR ONLINE");
    interbbs_enabled = 0;
    storage_ok = 1;
    game_dir_ok = 1;
    profile_path[0] = '\0';
    sound_enabled = 0;
    quit_requested = 0;
    snprintf(player, sizeof player, "TRAVELER");
    snprintf(display_handle, sizeof display_handle, "TRAVELER");
    gender = 0;
    player_class = 0;
    in_adventure = 0;
    level = 0;
    hp = energy = score = clues = keys = coins = 0;
    for (int stage = 0; stage < stage_count; stage++) {
      places[stage] = seasons[october_index].places[stage];
      bosses[stage] = seasons[october_index].bosses[stage];
    }
  }

  // The caller types these bytes; they wait in the connection until read.
  void Type(const std::string &keys) {
    ASSERT_EQ(write(caller, keys.data(), keys.size()), (ssize_t)keys.size());
  }

  // A new caller on a fresh connection, with an empty input queue.
  void Reconnect() {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ODComClose(hSerialPort);
    ASSERT_EQ(ODComOpenFromExistingHandle(hSerialPort, (uint64_t)pair[0]), kODRCSuccess);
    {
      std::lock_guard<std::mutex> guard(received_lock);
      close(caller);
      caller = pair[1];
      received.clear();
    }
    ODInQueueEmpty(hODInputQueue);
    od_control.disable_flags &= ~DIS_CARRIER_DETECT;
  }

  // The caller's line drops after the bytes typed so far: the door reads
  // them and then finds the connection closed. The kernel's own carrier
  // check is switched off, so the game's od_carrier tests are what notice.
  void HangUpAfterTyping() {
    od_control.disable_flags |= DIS_CARRIER_DETECT;
    ASSERT_EQ(shutdown(caller, SHUT_WR), 0);
  }

  // Everything sent to the caller since the last call.
  std::string Sent() {
    std::lock_guard<std::mutex> guard(received_lock);
    Drain();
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

  static std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::thread reader;
  std::atomic<bool> stop_reader{false};
  std::mutex received_lock;
  std::string received;
  std::filesystem::path previous_directory;

  // Moves what waits at the caller's end into received; called under the lock.
  void Drain() {
    char buffer[4096];
    for (;;) {
      ssize_t got = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) return;
      received.append(buffer, (size_t)got);
    }
  }
};

// A text padded with blanks to a width.
inline std::string Padded(const std::string &text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}
