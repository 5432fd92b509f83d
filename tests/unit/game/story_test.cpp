// Story mode at the caller's end of a real connection, on chosen UTC dates.
// Each scripted adventure runs in a child process of this test program whose
// clock libfaketime starts at the adventure's date, so that the month, the
// seed and October 31 are the real calendar's. Every script's end state and
// recorded row follow from the fight, seal, search and trunk formulas for that
// date and class; the transcript shows the screens the caller saw.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_session.h"

extern char **environ;

namespace {

using Story = GameSession;

// Where a text was drawn: the cursor move to its row and column, then the text.
struct drawn_text {
  int row, column;
  std::string text;
};

struct end_state {
  int hp, energy, score, coins, keys, clues, level, weapon, blade, armor, lantern;
  uint32_t state;
};

struct scripted_run {
  const char *name;
  const char *moment;  // UTC
  int player_class;
  const char *keys;
  const char *row;  // the story row recorded, "" for none
  end_state end;
  std::vector<drawn_text> drawn;
  std::vector<std::string> absent;
};

const char *const case_variable = "GOURLO_STORY_CASE";

// A child process running one case of a test on its date, its output kept
// in a temporary file that is shown only when the case fails.
struct dated_child {
  pid_t pid = -1;
  std::string output;
};

// Starts case `index` of the test `test` in a child whose UTC clock starts
// at `moment`.
dated_child StartOnDate(const char *test, int index, const char *moment) {
  dated_child child;
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return child;
  self[length] = '\0';
  std::string filter = std::string("--gtest_filter=") + test;
  std::vector<std::string> variables;
  for (char **entry = environ; *entry; entry++)
    if (strncmp(*entry, "TZ=", 3) != 0 && strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) variables.push_back(*entry);
  variables.push_back("TZ=UTC");
  variables.push_back(std::string(case_variable) + "=" + std::to_string(index));
  // libfaketime is preloaded ahead of the sanitizer's runtime.
  const char *asan = getenv("ASAN_OPTIONS");
  variables.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
  std::vector<char *> environment;
  for (std::string &variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  child.output = (std::filesystem::temp_directory_path() / "gourlo-story-XXXXXX").string();
  int log = mkstemp(child.output.data());
  if (log < 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  std::string when = moment;
  char faketime[] = "faketime";
  char *argv[] = {faketime, when.data(), self, filter.data(), nullptr};
  if (posix_spawnp(&child.pid, "faketime", &actions, nullptr, argv, environment.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(log);
  return child;
}

// Waits for a child; its output joins the failure when it did not pass.
void FinishOnDate(dated_child &child, const char *name) {
  ASSERT_GT(child.pid, 0) << name << ": faketime could not be started";
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid) << name;
  std::string output;
  if (FILE *file = fopen(child.output.c_str(), "rb")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) output.append(buffer, got);
    fclose(file);
  }
  unlink(child.output.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << "\n" << output;
}

// The case this process runs as a child, or -1 in the parent.
int ChildCase() {
  const char *index = getenv(case_variable);
  return index ? atoi(index) : -1;
}

bool Drew(const std::string &sent, const drawn_text &text) {
  return sent.find("\x1B[" + std::to_string(text.row) + ";" + std::to_string(text.column) + "H" + text.text) !=
         std::string::npos;
}

std::string ReadAll(const char *path) {
  FILE *file = fopen(path, "rb");
  if (!file) return "";
  std::string text;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  fclose(file);
  return text;
}

const scripted_run scripted_runs[] = {
    {"January: a CARVER wins the campaign",
     "2026-01-15 12:00:00", 0,
     "C1C1C1C21C366C411C1C1C1C22C34C4111C1C1C1C23C346C41111C1C1C1C21C3"
       "55C4111C1C1C1C22C345C42222C1C1C1C23C34C422222C1C1C1C21C34C422222"
       "2C1C1C1C22C3444C4222222CCC",
     "20260115\tTRAVELER\t8287\t8\t0\n",
     {29, 0, 8287, 32, 16, 8, 7, 0, 12, 9, 0, 4131464915u},
     {{1, 42, "THE FROZEN MIDNIGHT"}, {5, 3, "The town clock stopped at midnight."}, {14, 3, "Rebuild the clock and thaw the town."},
      {5, 3, "Rime Runner guards the next seal. Rebuil"}, {9, 3, "[1] EXPLORE    [2] PUZZLE"},
      {10, 3, "[3] TRUNK      [4] BOSS   [Q] QUIT"}, {9, 3, "[1] EXPLORE  [2] PUZZLE"},
      {12, 3, "At frostbound station, you find a broken"}, {13, 3, "seal. Its mark points toward the ice"},
      {12, 3, "At the winter crown, you find a broken"}, {13, 3, "seal. Its mark points toward the winter"},
      {5, 3, "The Midnight King guards the next seal. "}, {1, 42, "THE FINAL SEAL BREAKS!"},
      {1, 42, "CAMPAIGN COMPLETE"}, {7, 3, "The clock strikes dawn. Warm light"}, {1, 42, "THE NIGHT IS YOURS"}},
     {"HUSKWRATH", "THE NIGHT IT BEGAN", "HALLOWEEN"}},
    {"October 30: an ALCHEMIST wins; no closing screen",
     "2026-10-30 12:00:00", 2,
     "C1C1C1C22C3665C411C1C1C1C21C36C4111C1C1C1C22C355C4111C1C1C1C23C3"
       "4C4111C1C1C1C21C3C42222C1C1C1C22C34C422222C1C1C1C22C34C4222222C1"
       "C1C1C23C3444C4222222CC",
     "20261030\tTRAVELER\t8332\t8\t0\n",
     {38, 0, 8332, 70, 16, 8, 7, 0, 12, 9, 0, 2569755522u},
     {{1, 42, "THE NIGHT IT BEGAN"}, {5, 4, "You buy a pumpkin. Maybe two."}, {9, 4, "Something scratches the back seat."},
      {4, 46, "\xDF"}, {4, 38, "     \xDB"}, {5, 40, "\xDC\xDB\xDB"}, {6, 41, "\xDB\xDF"}, {4, 38, "      "},
      {13, 4, "GOURLO: THE HARVEST HAS BEGUN."}, {18, 4, "The nightmare begins."},
      {5, 3, "Rotten vines conceal a buried lantern."}, {12, 3, "A black root curls around a forgotten"},
      {5, 3, "Gourlo waits behind the black gate."}, {1, 42, "THE NIGHT IS YOURS"}},
     {"CAMPAIGN COMPLETE", "HALLOWEEN -", "THE FROZEN MIDNIGHT"}},
    {"October 31: the epilogue after the eighth guardian",
     "2026-10-31 12:00:00", 0,
     "C1C1C1C22C411C1C1C1C21C422C22C35554C411C1C1C1C23C3466C4111C1C21C"
       "34C4111C1C1C1C22C346C41122C1C1C1C22C344C4222222C1C1C1C23C344477C"
       "4251511C11CC",
     "20261031\tTRAVELER\t13174\t8\t0\n",
     {8, 4, 13174, 36, 16, 8, 7, 0, 12, 9, 2, 616264297u},
     {{1, 42, "HALLOWEEN - THE THIRTEENTH BELL"}, {6, 3, "The town clock strikes thirteen."},
      {13, 3, "[1] CLIMB THE STEEPLE"}, {15, 3, "[2] LIGHT THE WARD LANTERN"}, {1, 42, "HALLOWEEN - THE LAST FLAME"},
      {13, 3, "[1] PROTECT THE CANDLE"}, {1, 42, "HALLOWEEN - DAWN BREAKS"}, {1, 42, "THE FINAL SEAL BREAKS!"},
      {1, 42, "THE NIGHT IS YOURS"}},
     {"CAMPAIGN COMPLETE"}},
    {"October 31: Q in the epilogue records at once",
     "2026-10-31 12:00:00", 0,
     "C1C1C1C22C411C1C1C1C21C422C22C35554C411C1C1C1C23C3466C4111C1C21C"
       "34C4111C1C1C1C22C346C41122C1C1C1C22C344C4222222C1C1C1C23C344477C"
       "4251511CQC",
     "20261031\tTRAVELER\t11024\t8\t0\n",
     {20, 4, 11024, 26, 16, 8, 7, 0, 12, 9, 2, 616264297u},
     {{1, 42, "HALLOWEEN - THE THIRTEENTH BELL"}, {1, 42, "THE NIGHT IS YOURS"}},
     {"HALLOWEEN - THE LAST FLAME", "THE FINAL SEAL BREAKS!"}},
    {"June: a WARDEN falls at stage 3",
     "2026-06-10 12:00:00", 1,
     "C1C1C1C22C41111C1C1C1C23C41111C1C1C1C21C41111C",
     "20260610\tTRAVELER\t1611\t3\t0\n",
     {-7, 4, 1611, 71, 5, 3, 2, 0, 0, 0, 0, 1680568747u},
     {{1, 42, "THE ADVENTURE ENDS"}, {22, 5, "THE GUARDIAN CLAIMS YOUR SEALS."}, {1, 42, "THE GUARDIANS WIN"}},
     {"THE FINAL SEAL BREAKS!"}},
    {"October 31: a MEDIUM without a lantern lights nothing and falls",
     "2026-10-31 12:00:00", 4,
     "C1C1C1C422C1C1C1C422C1C1C34666C4222C1C1C1C32C44111C34C42222C1C34"
       "2C44222C1C1C1C344552C441111C3442C4411111C2C",
     "20261031\tTRAVELER\t9928\t8\t0\n",
     {-10, 0, 9928, 30, 8, 1, 7, 0, 8, 9, 0, 1851212511u},
     {{1, 42, "HALLOWEEN - THE THIRTEENTH BELL"}, {1, 42, "THE GUARDIANS WIN"}},
     {"HALLOWEEN - THE LAST FLAME", "A RUSTED SEAL", "THE ADVENTURE ENDS"}},
    {"February: three searches and a fourth that finds nothing",
     "2026-02-15 12:00:00", 0,
     "C1C1C1C1CCq",
     "",
     {84, 100, 30, 25, 0, 0, 0, 0, 0, 0, 0, 364755867u},
     {{5, 3, "YOU SEARCH THE DARKNESS. SOMETHING MOVES."}, {15, 3, "[C] CONTINUE"},
      {5, 3, "THE AREA HAS BEEN SEARCHED THOROUGHLY."}, {12, 3, "Nothing else remains here."}},
     {"THE NIGHT IS YOURS", "THE GUARDIANS WIN"}},
    {"October: a WARDEN buys tonics up to 100; Q leaves only the trunk",
     "2026-10-12 12:00:00", 1,
     "C34c34c3x1Qq",
     "",
     {100, 100, 0, 4, 0, 0, 0, 0, 0, 0, 0, 202610u},
     {{5, 3, "TRUNK SUPPLIES - PREPARE YOUR NEXT MOVE"}, {7, 3, "[1] CANDY BOMB       7 candy   (18 damage"},
      {10, 3, "[4] HOLY CIDER      8 candy   (+25 sanity"}, {13, 3, "[7] WARD LANTERN 14 tokens (+1 stun)"},
      {14, 3, "CANDY: 20"}, {14, 3, "CANDY: 4"}, {16, 3, "[C] LEAVE TRUNK"}, {9, 3, "[1] EXPLORE  [2] PUZZLE"}},
     {"THE NIGHT IS YOURS", "THE GUARDIANS WIN"}},
    {"March: Q after a wrong answer took the last health",
     "2026-03-03 12:00:00", 0,
     "C2xC2xC2xC2xC2xC2xC2xC2xC2xQ",
     "",
     {-8, 100, 0, 20, 0, 0, 0, 0, 0, 0, 0, 202603u},
     {{17, 3, "WRONG! THE GATE BITES. -12 SANITY."}},
     {"THE GUARDIANS WIN", "THE ADVENTURE ENDS"}},
    {"March: wrong answers until the survivor falls",
     "2026-03-03 12:00:00", 0,
     "C2xC2xC2xC2xC2xC2xC2xC2xC2xCC",
     "20260303\tTRAVELER\t0\t1\t0\n",
     {-8, 100, 0, 20, 0, 0, 0, 0, 0, 0, 0, 202603u},
     {{1, 42, "THE ADVENTURE ENDS"}, {1, 42, "THE GUARDIANS WIN"}},
     {"THE GUARDIAN BLOCKS YOUR PATH!"}},
    {"October: the fourth ward lantern is refused; a shot replaces a bomb",
     "2026-10-12 12:00:00", 2,
     "C1C1C1C4111C3777712cq",
     "",
     {88, 76, 466, 1, 1, 0, 1, 2, 0, 0, 3, 1682007386u},
     {{14, 3, "CANDY: 59"}, {14, 3, "CANDY: 17"}, {14, 3, "CANDY: 1"}},
     {"THE GUARDIANS WIN"}},
};
constexpr int scripted_run_count = sizeof scripted_runs / sizeof scripted_runs[0];

// Each scripted adventure from the lobby's S to the return to the lobby: its
// end state, its recorded row (or none), and screens drawn and not drawn.
TEST_F(Story, ScriptedRunsOnTheirDates) {
  const int index = ChildCase();
  if (index < 0) {
    // The adventures spend most of their time in the animations' pauses, so
    // they run side by side.
    std::vector<dated_child> children;
    for (int i = 0; i < scripted_run_count; i++)
      children.push_back(StartOnDate("Story.ScriptedRunsOnTheirDates", i, scripted_runs[i].moment));
    for (int i = 0; i < scripted_run_count; i++) FinishOnDate(children[i], scripted_runs[i].name);
    return;
  }
  ASSERT_LT(index, scripted_run_count);
  const scripted_run &run_case = scripted_runs[index];
  SCOPED_TRACE(run_case.name);
  player_class = run_case.player_class;
  Type(run_case.keys);
  run(0);
  const end_state &end = run_case.end;
  EXPECT_EQ(hp, end.hp);
  EXPECT_EQ(energy, end.energy);
  EXPECT_EQ(score, end.score);
  EXPECT_EQ(coins, end.coins);
  EXPECT_EQ(keys, end.keys);
  EXPECT_EQ(clues, end.clues);
  EXPECT_EQ(level, end.level);
  EXPECT_EQ(weapon, end.weapon);
  EXPECT_EQ(blade_upgrade, end.blade);
  EXPECT_EQ(armor_upgrade, end.armor);
  EXPECT_EQ(lantern_upgrade, end.lantern);
  EXPECT_EQ(seasonal_rng_state, end.state);
  EXPECT_EQ(in_adventure, 0);
  EXPECT_EQ(quit_requested, 0);
  // The script is exactly what the adventure read.
  EXPECT_EQ(od_get_key(false), 0);
  EXPECT_EQ(ReadAll("data/story.tsv"), run_case.row);
  std::string sent = Sent();
  for (const drawn_text &text : run_case.drawn)
    EXPECT_TRUE(Drew(sent, text)) << text.row << "," << text.column << " " << text.text;
  for (const std::string &text : run_case.absent) EXPECT_EQ(sent.find(text), std::string::npos) << text;
}

// The stage screen comes back after the seal also when that seal took the
// last health or its prompt asked to leave; only the next stage's tests then
// end the adventure. On today's date: a wrong answer bites in every month.
TEST_F(Story, StageScreenReturnsBeforeTheAdventureEnds) {
  struct Case {
    const char *name;
    std::string keys;
    const char *next;  // what follows the stage screen, "" for the lobby
  } cases[] = {
      {"the last health", "C2xC2xC2xC2xC2xC2xC2xC2xC2xCC", "THE ADVENTURE ENDS"},
      {"Q at the prompt", "C2xQ", ""},
  };
  const std::string wrong = "WRONG! THE GATE BITES. -12 SANITY.";
  const std::string narrow_menu = "\x1B[9;3H[1] EXPLORE  [2] PUZZLE";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("data");
    std::filesystem::create_directory("data");
    player_class = 0;
    Sent();
    Type(c.keys);
    run(0);
    EXPECT_EQ(od_get_key(false), 0);
    std::string sent = Sent();
    size_t bite = sent.rfind(wrong);
    ASSERT_NE(bite, std::string::npos);
    size_t menu = sent.find(narrow_menu, bite);
    ASSERT_NE(menu, std::string::npos);
    if (c.next[0])
      EXPECT_NE(sent.find(c.next, menu), std::string::npos);
    else
      EXPECT_EQ(sent.find("\x1B[2J", menu), std::string::npos);
  }
}

}  // namespace
