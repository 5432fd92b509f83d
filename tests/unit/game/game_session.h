// A running door session for the game's screens: the runtime's life cycle
// set to running, the screen models made, an input queue, and a real channel
// on one end of a socketpair whose other end plays the caller: it types keys
// and sees the exact bytes the game sends. A reader thread keeps the caller's
// end drained, as a terminal would. The test runs in its own temporary game
// directory with a "data" directory, and the game's globals start as they do
// in a fresh process.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../caller_link.h"
#include "door/ODGraph.h"
#include "door/ODInQue.h"
#include "door/ODKrnl.h"
#include "door/ODPlat.h"
#include "game/game.h"

class GameSession : public testing::Test, public CallerLink {
 public:
  std::string directory;

  void SetUp() override {
    OpenSession(80, 25);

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
    CloseSession();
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

  // A new caller on a fresh connection, with an empty input queue.
  void Reconnect() {
    CallerLink::Reconnect();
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

  static std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path previous_directory;
};

// A text padded with blanks to a width.
inline std::string Padded(const std::string &text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}
