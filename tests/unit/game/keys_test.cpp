// The caller's cursor, editing and function keys, and the other control
// sequences terminals send, on the game screens that leave on Esc: each
// sequence is one key the screen passes over, whether the terminal sends it
// in one write or byte by byte with short gaps, and only a lone Esc leaves.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "game_session.h"

namespace {

using namespace std::chrono_literals;

class Keys : public GameSession {};

const char *const sequences[] = {
    // Keys of the table: up, down in application mode, Insert and F1 (VT220).
    "\x1B[A", "\x1BOB", "\x1B[2~", "\x1B[11~",
    // Sequences it does not know: Shift-Tab, Ctrl+Up, the Linux console's F1,
    // keypad Enter, and a cursor position report that comes late.
    "\x1B[Z", "\x1B[1;5A", "\x1B[[A", "\x1BOM", "\x1B[12;40R"};

struct Screen {
  const char *name;
  std::function<void()> start;  // the state the screen needs
  std::function<void()> run;    // returns when the screen is left
};

void StartAdventure() {
  in_adventure = 1;
  level = 0;
  hp = energy = 100;
  score = clues = keys = 0;
  coins = 20;
  for (int i = 0; i < stage_count; i++) puzzle_solved[i] = exploration_count[i] = 0;
  seasonal_rng_state = 1;
}

TEST_F(Keys, KeySequencesNeverLeaveAScreenALoneEscDoes) {
  const Screen screens[] = {
      {"lobby", [] {}, [] { lobby(); }},
      {"continue prompt", [] {}, [] { waitc(); }},
      {"hall of fame", [] {}, [] { hall(); }},
      {"guardian fight", StartAdventure, [] { combat(); }},
      {"seal puzzle", StartAdventure, [] { puzzle(); }},
  };
  for (const Screen &screen : screens) {
    for (bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(std::string(screen.name) + (byte_by_byte ? ", byte by byte" : ", in one write"));
      ResetGame();
      screen.start();
      std::atomic<bool> escape_sent = false;
      std::thread caller([&] {
        for (const char *sequence : sequences) {
          if (!byte_by_byte) {
            Type(sequence);
            continue;
          }
          for (const char *at = sequence; *at; at++) {
            Type(std::string(1, *at));
            std::this_thread::sleep_for(100ms);
          }
        }
        // Well past the decoder's wait for a further byte: this Esc stands alone.
        std::this_thread::sleep_for(600ms);
        escape_sent = true;
        Type("\x1B");
      });
      screen.run();
      EXPECT_TRUE(escape_sent) << "left on a key sequence";
      caller.join();
      EXPECT_TRUE(od_get_key(false) == 0) << "keys left unread";
    }
  }
}

}  // namespace
