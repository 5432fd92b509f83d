// Survivor profiles in a real game directory, driven by a caller typing keys:
// the load rules, the new-survivor screens with their line editing, the
// saved file, the save error screen, and what a lost caller leaves behind.
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "game_session.h"

namespace {

const std::string ESC = "\x1B";
const char path[] = "data/profile-0123456789abcdef.tsv";

class Profile : public GameSession {
 public:
  void SetUp() override {
    GameSession::SetUp();
    snprintf(profile_path, sizeof profile_path, "%s", path);
  }
  static void Store(const std::string &line) { std::ofstream(path, std::ios::binary) << line; }
  static ino_t Inode() {
    struct stat info;
    return stat(path, &info) == 0 ? info.st_ino : 0;
  }
};

TEST_F(Profile, ReturningSurvivorKeepsTheFile) {
  Store("|12Ann\t1\t4\n");
  ino_t before = Inode();
  Type("xc");
  profile_setup();
  EXPECT_STREQ(display_handle, "|12Ann");
  EXPECT_STREQ(player, "Ann");
  EXPECT_EQ(gender, 1);
  EXPECT_EQ(player_class, 4);
  EXPECT_EQ(Row(1, 42, 53), "WELCOME BACK");
  EXPECT_TRUE(Shows(5, 3, "YOUR SURVIVOR PROFILE WAS FOUND:"));
  EXPECT_TRUE(Shows(8, 4, "Ann "));
  for (int column = 4; column <= 6; column++) EXPECT_EQ(Attribute(8, column), 0x0C);
  EXPECT_TRUE(Shows(11, 3, "[C] CONTINUE WITH THIS SURVIVOR"));
  EXPECT_EQ(Attribute(11, 3), 0x0B);
  EXPECT_TRUE(Shows(13, 3, "[N] CREATE A NEW SURVIVOR"));
  EXPECT_EQ(ReadFile(path), "|12Ann\t1\t4\n");
  EXPECT_EQ(Inode(), before);
}

// Lines that do not load lead to the new-survivor screens; the gender is not
// checked. A stored handle loses the blanks at either end, and one of blanks
// only counts as empty.
TEST_F(Profile, LoadRules) {
  struct Case {
    const char *name;
    std::string line;
    const char *handle;  // the handle taken, nullptr when the line does not load
    const char *player = nullptr;
  } cases[] = {
      {"class 5", "Ann\t1\t5\n", nullptr},
      {"class -1", "Ann\t1\t-1\n", nullptr},
      {"missing third field", "Ann\t1\n", nullptr},
      {"empty handle", "\t1\t2\n", nullptr},
      {"handle of blanks", "   \t1\t2\n", nullptr},
      {"empty file", "", nullptr},
      {"not numbers", "Ann\tF\tSCOUT\n", nullptr},
      {"gender 7", "Ann\t7\t2\n", "Ann", "Ann"},
      {"no line feed", "Bo\t0\t3", "Bo", "Bo"},
      {"trailing text", "Bo\t0\t3\textra\n", "Bo", "Bo"},
      {"blanks around the handle", "  |12 Ann  \t1\t4\n", "|12 Ann", "Ann"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetGame();
    snprintf(profile_path, sizeof profile_path, "%s", path);
    Store(c.line);
    // C keeps a loaded survivor; on the new-survivor screens it is the first
    // letter of the handle "Cy", then Y, M and class 1.
    Type("Cy\rYM1");
    profile_setup();
    EXPECT_EQ(ReadFile(path), c.handle ? c.line : "Cy\t0\t0\n");
    EXPECT_STREQ(display_handle, c.handle ? c.handle : "Cy");
    EXPECT_STREQ(player, c.player ? c.player : "Cy");
    std::string left;
    for (char key; (key = od_get_key(false)) != 0;) left += key;
    EXPECT_EQ(left, c.handle ? "y\rYM1" : "");
  }
}

// The gender and the class read beyond int as the nearest limit: a class
// that wraps round to 0 to 4 in 32 bits is still refused, and a gender,
// which is not checked, keeps its limit.
TEST_F(Profile, NumbersBeyondIntReadAsTheNearestLimit) {
  struct Case {
    const char *text;
    int gender;       // as the gender, with class 1
    bool class_loads; // as the class, with gender 0
  } cases[] = {
      {"-9223372036854775809", INT_MIN, false}, {"-9223372036854775808", INT_MIN, false},
      {"9223372036854775807", INT_MAX, false},  {"9223372036854775808", INT_MAX, false},
      {"99999999999999999999", INT_MAX, false}, {"-2147483649", INT_MIN, false},
      {"-2147483648", INT_MIN, false},          {"2147483647", INT_MAX, false},
      {"2147483648", INT_MAX, false},           {"4294967296", INT_MAX, false},
      {"4294967300", INT_MAX, false},           {"-4294967295", INT_MIN, false},
      {"-32769", -32769, false},                {"32768", 32768, false},
      {"65536", 65536, false},                  {"65540", 65540, false},
      {"-1", -1, false},                        {"0", 0, true},
      {"4", 4, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Store(std::string("Ann\t") + c.text + "\t1\n");
    gender = 9;
    ASSERT_TRUE(profile_load());
    EXPECT_EQ(gender, c.gender);
    EXPECT_EQ(player_class, 1);
    Store(std::string("Ann\t0\t") + c.text + "\n");
    EXPECT_EQ(profile_load(), c.class_loads);
  }
  for (const char *line : {"Ann\t\t1\n", "Ann\t-\t1\n", "Ann\t0\t\n", "Ann\t0\t+\n"}) {
    Store(line);
    EXPECT_FALSE(profile_load()) << line;
  }
}

// The entry loses the blanks at either end before the preview; an entry of
// blanks only is refused as an empty one is, and becomes TRAVELER.
TEST_F(Profile, HandleEntryLosesTheBlanksAtEitherEnd) {
  struct Case {
    std::string typed, handle, player;
  } cases[] = {
      {"   ", "TRAVELER", "TRAVELER"},
      {" ", "TRAVELER", "TRAVELER"},
      {"  j ", "j", "j"},
      {" Ann Marie  ", "Ann Marie", "Ann Marie"},
      {"x\b \b  ", "TRAVELER", "TRAVELER"},
      {"|04 j ", "|04 j", "j"},
      {std::string(54, ' ') + "z", "z", "z"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    ResetGame();
    snprintf(profile_path, sizeof profile_path, "%s", path);
    std::filesystem::remove(path);
    Sent();
    Type(c.typed + "\rY" + "M1");
    profile_setup();
    EXPECT_STREQ(display_handle, c.handle.c_str());
    EXPECT_STREQ(player, c.player.c_str());
    EXPECT_EQ(ReadFile(path), c.handle + "\t0\t0\n");
    // The preview showed the handle from its first column on.
    std::string sent = Sent();
    size_t preview = sent.find("YOUR NAME WILL LOOK LIKE THIS:");
    ASSERT_NE(preview, std::string::npos);
    std::string first = c.handle.substr(c.handle[0] == '|' ? 3 : 0, 1);
    EXPECT_NE(sent.find(ESC + "[9;5H" + first, preview), std::string::npos);
  }
}

TEST_F(Profile, NewSurvivorScreensAndFile) {
  std::filesystem::remove(path);
  // A first handle is refused at the preview, the second kept; backspace
  // edits; lower-case f is F; the class keys 0 and 6 are ignored.
  Type("|04Ra\x7f\bx\rn|14Grim|07 Jo\b\bJ\r!yxfq06\x1b" "3");
  profile_setup();
  EXPECT_STREQ(display_handle, "|14Grim|07 J");
  EXPECT_STREQ(player, "Grim J");
  EXPECT_EQ(gender, 1);
  EXPECT_EQ(player_class, 2);
  EXPECT_EQ(ReadFile(path), "|14Grim|07 J\t1\t2\n");
  // The class screen is the last one drawn.
  EXPECT_EQ(Row(1, 42, 58), "CHOOSE YOUR CLASS");
  const char *classes[] = {"[1] CARVER     +4 carving damage", "[2] WARDEN     +20 starting sanity",
                           "[3] ALCHEMIST  +12 starting candy", "[4] SCOUT      +15 starting stamina",
                           "[5] MEDIUM     +1 starting clue"};
  const int colours[] = {11, 10, 14, 13, 15};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(Row(5 + 2 * i, 1, 46), Padded(std::string("  ") + classes[i], 46));
    EXPECT_EQ(Attribute(5 + 2 * i, 3), colours[i]);
  }
}

// The Delete key (or DEL, which many terminals send for backspace) erases
// like backspace; a cursor key types nothing.
TEST_F(Profile, HandleEntryTakesDeleteAsBackspaceAndPassesOverCursorKeys) {
  std::filesystem::remove(path);
  Type("Gx\x7F" "r\x1B[D" "im\x1B[3~m\ryf1");
  profile_setup();
  EXPECT_STREQ(display_handle, "Grim");
}

TEST_F(Profile, HandleEntryScreenAndEcho) {
  od_set_color(7, 0);
  Sent();
  Type(std::string("\b") + "ab\bc" + std::string(60, 'z') + "\rY");
  Type("M1");
  profile_setup();
  std::string sent = Sent();
  // The entry's bytes after its prompt: nothing for the backspace on an empty
  // line, the echo, backspace-blank-backspace, and line feed and carriage
  // return at the end; the 56th character and later ones are refused.
  std::string prompt = ESC + "[17;3H> " + ESC + "[17;5H";
  size_t at = sent.find(prompt);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(sent.substr(at + prompt.size(), 3 + 3 + 53 + 2), "ab\b \bc" + std::string(53, 'z') + "\n\r");
  EXPECT_EQ(std::string(display_handle), "ac" + std::string(53, 'z'));
  EXPECT_EQ(std::string(player), "ac" + std::string(22, 'z'));

  // The handle screen as the caller saw it before typing.
  header(nullptr);
  Sent();
  ResetGame();
  std::filesystem::remove(path);
  snprintf(profile_path, sizeof profile_path, "%s", path);
  Type("\rYM1");
  profile_setup();
  sent = Sent();
  EXPECT_NE(sent.find("CHOOSE YOUR SURVIVOR"), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[4;3HPIPE COLOR KEY - TYPE CODES"), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[5;3HINTO YOUR HANDLE:"), std::string::npos);
  const int columns[] = {3, 11, 19, 27, 35};
  for (int n = 1; n <= 15; n++) {
    char code[32];
    snprintf(code, sizeof code, "\x1B[%d;%dH|%02d", 6 + (n - 1) / 5 * 2, columns[(n - 1) % 5], n);
    EXPECT_NE(sent.find(code), std::string::npos) << n;
  }
  EXPECT_NE(sent.find(ESC + "[13;3HUp to 24 visible characters; color codes " + ESC), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[15;3HExample: |04Sti|01ng|04Ray"), std::string::npos);
  // An empty entry is TRAVELER, previewed at row 9, column 5.
  EXPECT_NE(sent.find(ESC + "[6;3HYOUR NAME WILL LOOK LIKE THIS:"), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[9;5HT" + ESC + "[9;6HR"), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[13;3H[Y] YES, KEEP IT    [N] CHANGE IT"), std::string::npos);
  EXPECT_NE(sent.find(ESC + "[6;3HCHOOSE M / F (COSMETIC ONLY)"), std::string::npos);
  EXPECT_STREQ(display_handle, "TRAVELER");
  EXPECT_EQ(ReadFile(path), "TRAVELER\t0\t0\n");
}

TEST_F(Profile, NewSurvivorReplacesTheStoredOne) {
  Store("Old\t0\t1\n");
  Type("nNew\ryf5");
  profile_setup();
  EXPECT_EQ(ReadFile(path), "New\t1\t4\n");
}

TEST_F(Profile, SaveErrorScreen) {
  snprintf(profile_path, sizeof profile_path, "%s", "missing/profile-0123456789abcdef.tsv");
  Type("Zed\rym2c");
  profile_setup();
  EXPECT_EQ(Row(1, 42, 59), "PROFILE SAVE ERROR");
  EXPECT_EQ(Row(7, 1, 46), Padded("  Profile save failed: check caller ID/perm", 46));
  EXPECT_EQ(Attribute(7, 3), 0x0C);
  EXPECT_TRUE(Shows(23, 4, "[C] CONTINUE     [Q] RETURN TO BBS"));
  // The session goes on with the chosen survivor.
  EXPECT_STREQ(player, "Zed");
  EXPECT_EQ(player_class, 1);
  EXPECT_EQ(quit_requested, 0);
  EXPECT_FALSE(std::filesystem::exists("missing"));

  profile_path[0] = '\0';
  Type("\rym2q");
  profile_setup();
  EXPECT_EQ(Row(1, 42, 59), "PROFILE SAVE ERROR");
  EXPECT_EQ(quit_requested, 1);
}

// The new profile is written beside the old one and renamed over it, so a
// write that fails leaves the stored survivor as it was.
TEST_F(Profile, FailedSaveKeepsTheStoredProfile) {
  Store("Keeper\t1\t3\n");
  std::filesystem::create_directory(std::string(path) + "." + std::to_string(getpid()) + ".tmp");
  Type("nLoser\rym1c");
  profile_setup();
  EXPECT_EQ(Row(1, 42, 59), "PROFILE SAVE ERROR");
  EXPECT_EQ(ReadFile(path), "Keeper\t1\t3\n");
  EXPECT_STREQ(player, "Loser");
}

// What a save killed before its rename left, "PROFILE.tsv.PID.tmp", is
// removed once that process runs no more. A name whose number is no process
// id (beyond the range of pid_t, however far, or not above 0) is left alone:
// a dead process's id plus 2^32 does not wrap round to it.
TEST_F(Profile, LeftoversOfDeadSavesGoOthersStay) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string stem = std::string(path) + ".";
  struct Leftover {
    std::string number;
    bool removed;
  } leftovers[] = {
      {std::to_string(dead), true},
      {std::to_string(getpid()), false},
      {std::to_string(dead + (1LL << 32)), false},
      {std::to_string(dead - (1LL << 32)), false},
      {"2147483648", false},
      {"4294967296", false},
      {"9223372036854775807", false},
      {"9223372036854775808", false},
      {"99999999999999999999", false},
      {"-9223372036854775809", false},
      {"-1", false},
      {"0", false},
  };
  for (const Leftover &leftover : leftovers) std::ofstream(stem + leftover.number + ".tmp") << "x";
  Store("Ann\t1\t4\n");
  Type("c");
  profile_setup();
  for (const Leftover &leftover : leftovers)
    EXPECT_EQ(std::filesystem::exists(stem + leftover.number + ".tmp"), !leftover.removed) << leftover.number;
}

// Each screen takes one more key and then finds the caller gone: the screens
// fall through with fallback choices, and nothing is written.
TEST_F(Profile, LostCallerSavesNothing) {
  struct Case {
    const char *name;
    std::string stored, keys;
    int gender, player_class;
  } cases[] = {
      {"returning survivor", "Ann\t1\t4\n", "xqq", 0, 0},
      {"choosing anew", "Ann\t1\t4\n", "nfq", 1, 0},
      {"typing a handle", "", "Abqq", 0, 0},
  };
  for (const Case &c : cases) {
    ResetGame();
    snprintf(profile_path, sizeof profile_path, "%s", path);
    std::filesystem::remove(path);
    if (!c.stored.empty()) Store(c.stored);
    Reconnect();
    Type(c.keys);
    HangUpAfterTyping();
    profile_setup();
    EXPECT_EQ(std::filesystem::exists(path) ? ReadFile(path) : "", c.stored) << c.name;
    EXPECT_EQ(gender, c.gender) << c.name;
    EXPECT_EQ(player_class, c.player_class) << c.name;
  }
}

}  // namespace
