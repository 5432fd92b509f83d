// The screens between start-up and play and the lobby, driven by a caller
// typing keys: the sound screen, the October offer and the opening's skip
// rule, the lobby's keys and redraws, and the idle figures that walk while
// nobody types. The lobby follows today's UTC date; the dated screens
// (October, Halloween) are covered end to end under a fixed clock.
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game_session.h"

namespace {

using namespace std::chrono_literals;

const std::string ESC = "\x1B";
const std::string clear_screen = ESC + "[2J";

// The pieces of a byte stream between screen clears, each starting with one.
std::vector<std::string> Screens(const std::string &bytes) {
  std::vector<std::string> screens;
  for (size_t at = bytes.find(clear_screen); at != std::string::npos;) {
    size_t next = bytes.find(clear_screen, at + 1);
    screens.push_back(bytes.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return screens;
}

size_t Count(const std::string &bytes, const std::string &piece) {
  size_t count = 0;
  for (size_t at = bytes.find(piece); at != std::string::npos; at = bytes.find(piece, at + 1)) count++;
  return count;
}

class Lobby : public GameSession {
 public:
  // Runs the screen on this thread while a helper thread plays the caller:
  // each step waits (up to 60 s) until what the caller has received so far
  // satisfies it, then types its keys. Returns everything received.
  struct Step {
    std::function<bool(const std::string &)> ready;
    std::string keys;
  };
  std::string Play(const std::function<void()> &screen, const std::vector<Step> &steps) {
    std::string seen;
    std::mutex seen_lock;
    std::atomic<bool> done{false};
    std::thread player([&] {
      for (const Step &step : steps) {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; !done;) {
          std::lock_guard<std::mutex> guard(seen_lock);
          seen += Sent();
          if (step.ready(seen) || std::chrono::steady_clock::now() > deadline) break;
          std::this_thread::sleep_for(20ms);
        }
        Type(step.keys);
      }
    });
    screen();
    done = true;
    player.join();
    return seen + Sent();
  }
};

TEST_F(Lobby, SoundScreen) {
  struct Case {
    std::string keys;
    int sound;
    bool tested;
  } cases[] = {
      {"y", 1, false}, {"N", 0, false}, {"xT?n", 0, true}, {"tY", 1, true}, {"\x1bq n", 0, false},
  };
  for (const Case &c : cases) {
    sound_enabled = 1 - c.sound;
    Type(c.keys);
    sound_screen();
    std::string sent = Sent();
    EXPECT_EQ(sound_enabled, c.sound) << c.keys;
    EXPECT_EQ(Count(sent, ESC + "[|MFT150O4L8CDEFGAB>C\x0E\x0F"), c.tested ? 1u : 0u) << c.keys;
    EXPECT_EQ(Shows(19, 3, "Did you hear the scale? Choose Y/N."), c.tested) << c.keys;
    EXPECT_EQ(Row(1, 42, 60), "SYNCTERM ANSI MUSIC");
    struct Line {
      int row, colour;
      const char *text;
    } lines[] = {{5, 14, "GOURLO CAN PLAY ANSI MUSIC NOTES."},
                 {7, 11, "[T] TEST MELODY"},
                 {9, 11, "[Y] ENABLE SOUND  [N] SILENT"},
                 {12, 7, "Requires ANSI music-capable terminal."},
                 {14, 8, "SyncTERM: enable ANSI music in setup."}};
    for (const Line &line : lines) {
      EXPECT_TRUE(Shows(line.row, 3, line.text)) << line.text;
      EXPECT_EQ(Attribute(line.row, 3), line.colour) << line.text;
    }
  }
}

TEST_F(Lobby, SoundScreenEndsWhenTheCallerIsGone) {
  sound_enabled = 1;
  HangUpAfterTyping();
  sound_screen();
  EXPECT_EQ(sound_enabled, 1);
}

TEST_F(Lobby, OctoberOffer) {
  snprintf(display_handle, sizeof display_handle, "|04Sti|01ng|04Ray");
  Type("x g");
  opening_offer();
  EXPECT_EQ(Row(1, 42, 59), "THE NIGHT IT BEGAN");
  EXPECT_TRUE(Shows(6, 3, "WELCOME TO THE HARVEST, SURVIVOR."));
  EXPECT_EQ(Attribute(6, 3), 0x0E);
  EXPECT_TRUE(Shows(8, 3, "StingRay "));
  EXPECT_EQ(Attribute(8, 3), 0x04);
  EXPECT_EQ(Attribute(8, 6), 0x01);
  EXPECT_TRUE(Shows(11, 3, "[G] GO STRAIGHT TO THE LOBBY"));
  EXPECT_EQ(Attribute(11, 3), 0x0B);
  EXPECT_TRUE(Shows(13, 3, "[W] WATCH THE 60-SECOND OPENING"));
  EXPECT_EQ(Attribute(13, 3), 0x0E);
  EXPECT_EQ(od_get_key(false), 0) << "the offer read every key up to G";
}

// Q, X, Q does not skip; Q, then a wait across the slide change, then Q does.
TEST_F(Lobby, OpeningSkipsOnTwoQs) {
  sound_enabled = 1;
  std::string sent = Play([] { opening_offer(); },
                          {{[](const std::string &) { return true; }, "wQXQ"},
                           {[](const std::string &seen) { return Count(seen, "THE PUMPKIN STAND") == 2; }, "q"}});
  std::vector<std::string> screens = Screens(sent);
  ASSERT_EQ(screens.size(), 3u) << "the offer and two slides";
  EXPECT_TRUE(screens[0].ends_with(ESC + "[|MFT120O3L8C.E.G.C\x0E\x0F")) << "tune 0 opens the show";
  for (int slide = 0; slide < 2; slide++) {
    const std::string &screen = screens[slide + 1];
    EXPECT_NE(screen.find(ESC + "[1;42HTHE PUMPKIN STAND"), std::string::npos);
    EXPECT_NE(screen.find(ESC + "[8;3H" + lines[slide]), std::string::npos) << slide;
    EXPECT_NE(screen.find(ESC + "[19;3HQ TWICE: SKIP TO GAME LOBBY"), std::string::npos);
  }
  EXPECT_TRUE(Shows(8, 3, lines[1]));
  EXPECT_EQ(Attribute(8, 3), 0x0E);
  EXPECT_EQ(Attribute(19, 3), 0x08);
}

// Every key but Q and Esc redraws the whole lobby; Q, q and Esc end it. S,
// D and H first open story mode (left at its opening), the daily challenge
// (unavailable without a profile) and the hall of fame, one screen each.
TEST_F(Lobby, KeysAndRedraws) {
  struct Case {
    std::string keys;
    size_t screens;
  } cases[] = {{"Q", 1}, {"q", 1}, {"\x1b", 1}, {"SqDqHcCQ", 8}, {"sqdqhc x1Q", 10}};
  for (const Case &c : cases) {
    quit_requested = 1;
    Type(c.keys);
    lobby();
    std::string sent = Sent();
    EXPECT_EQ(Screens(sent).size(), c.screens) << c.keys;
    EXPECT_EQ(od_get_key(false), 0) << c.keys;
    EXPECT_EQ(quit_requested, c.screens > 1 ? 0 : 1) << c.keys;
  }
}

TEST_F(Lobby, ScreenOfTheMonth) {
  Type("Q");
  lobby();
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  const season_record &month = seasons[utc.tm_mon];
  EXPECT_EQ(Row(1, 42, 41 + (int)strlen(month.title)), month.title);
  EXPECT_EQ(Attribute(1, 42), 0x0E);
  struct Line {
    int row, colour;
    std::string text;
  } lines[] = {
      {11, 11, "[S] STORY - 8 MONTHLY STAGES"},
      {13, 14, "[D] DAILY - ONE DATED CHALLENGE"},
      {15, 10, "[H] HALL OF FAME (STORY / DAILY)"},
      {17, 7, "[Q] RETURN TO BBS"},
  };
  for (const Line &line : lines) {
    EXPECT_EQ(Row(line.row, 1, 46), Padded("  " + line.text, 46));
    EXPECT_EQ(Attribute(line.row, 3), line.colour);
  }
  if (utc.tm_mon != october_index) {
    char date[80];
    snprintf(date, sizeof date, "%s %02d, %04d UTC - NEW MONTH, NEW STORY", month.name, utc.tm_mday,
             utc.tm_year + 1900);
    EXPECT_TRUE(Shows(19, 3, date));
    EXPECT_TRUE(Shows(5, 3, month.name));
    EXPECT_EQ(Attribute(5, 3), 0x0E);
    EXPECT_EQ(Attribute(7, 3), 0x07);
  }
  EXPECT_EQ(Row(21, 1, 46), std::string(46, ' ')) << "no status line with the chat off";
}

// With the chat off, every 8 seconds without a key one figure walks along
// row 21 from column 4 to 36: the cat first, then the dots, in turns; a
// redraw starts with the cat again.
TEST_F(Lobby, IdleFiguresWalk) {
  auto walked = [](const std::string &figure, size_t times) {
    return [figure, times](const std::string &seen) {
      return Count(seen, ESC + "[21;36H" + figure) >= times && seen.ends_with(ESC + "[21;36H        ");
    };
  };
  std::string sent = Play([] { lobby(); }, {{walked(" /\\_/\\ ", 1), ""},
                                             {walked(" .-.-. ", 1), "x"},
                                             {walked(" /\\_/\\ ", 2), "Q"}});
  std::vector<std::string> screens = Screens(sent);
  ASSERT_EQ(screens.size(), 2u);
  // Each of 17 places: the figure in its colour, then 8 blanks in black on black.
  auto walk = [](const std::string &figure, const std::string &colour, const std::string &black) {
    std::string bytes;
    for (int column = 4; column <= 36; column += 2) {
      std::string place = ESC + "[21;" + std::to_string(column) + "H";
      bytes += colour + place + figure + black + place + "        ";
    }
    return bytes;
  };
  std::string cat = walk(" /\\_/\\ ", ESC + "[1m", ESC + "[0;30;40m");
  std::string dots = walk(" .-.-. ", ESC + "[37m", ESC + "[30m");
  // The lobby's last colour decides the cat's first colour change, so it is left out.
  EXPECT_TRUE(screens[0].ends_with(cat.substr(4) + dots));
  EXPECT_EQ(Count(screens[0], " /\\_/\\ "), 17u);
  // After the redraw the cat walks first again.
  EXPECT_TRUE(screens[1].ends_with(cat.substr(4)));
  EXPECT_EQ(Count(screens[1], " /\\_/\\ "), 17u);
  EXPECT_EQ(Count(screens[1], " .-.-. "), 0u);
}

}  // namespace
