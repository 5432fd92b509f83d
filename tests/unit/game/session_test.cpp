// The session's footing in a real game directory: the settings file read by
// text search, the profile key, the UTC calendar, and the background start of
// the hub sync tool, seen through a stand-in GOURLO-CONFIG that records how it
// was started.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "game_session.h"

namespace {

using Session = GameSession;

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(Session, SettingsFileSearch) {
  const std::string long_name(64, 'N');
  struct Case {
    const char *name;
    std::string text;  // empty: no file
    int enabled;
    std::string bbs;
  } cases[] = {
      {"missing file", "", 0, "ZULMAR ONLINE"},
      {"written by the tool",
       "{\n  \"bbs_name\": \"Nightfall BBS\",\n  \"score_sharing\": {\n    \"enabled\": true,\n"
       "    \"domain\": \"nightfall.example\",\n    \"bbs_name\": \"nightfall\"\n  }\n}\n",
       1, "Nightfall BBS"},
      {"blanks, tabs and line breaks before true", "{\"score_sharing\":{\"enabled\" : \t\r\n true}}", 1,
       "ZULMAR ONLINE"},
      {"trueish", "{\"score_sharing\":{\"enabled\":trueish}}", 1, "ZULMAR ONLINE"},
      {"the string \"true\"", "{\"score_sharing\":{\"enabled\":\"true\"}}", 0, "ZULMAR ONLINE"},
      {"True", "{\"score_sharing\":{\"enabled\":True}}", 0, "ZULMAR ONLINE"},
      {"false", "{\"score_sharing\":{\"enabled\":false}}", 0, "ZULMAR ONLINE"},
      {"enabled before score_sharing", "{\"enabled\":true,\"score_sharing\":{}}", 0, "ZULMAR ONLINE"},
      {"no colon after enabled", "{\"score_sharing\":{\"enabled\"", 0, "ZULMAR ONLINE"},
      {"empty name", "{\"bbs_name\":\"\",\"score_sharing\":{\"bbs_name\":\"second\"}}", 0, "ZULMAR ONLINE"},
      {"name of 64 bytes", "{\"bbs_name\":\"" + long_name + "\"}", 0, "ZULMAR ONLINE"},
      {"name of 63 bytes", "{\"bbs_name\":\"" + long_name.substr(1) + "\"}", 0, long_name.substr(1)},
      {"only the enrolled name", "{\"score_sharing\":{\"enabled\":false,\"bbs_name\":\"enrolled\"}}", 0,
       "enrolled"},
      {"escapes taken as they are", "{\"bbs_name\":\"A \\\\ B\"}", 0, "A \\\\ B"},
      {"unterminated name", "{\"bbs_name\":\"open", 0, "ZULMAR ONLINE"},
      {"beyond 4,095 bytes", std::string(4090, ' ') + "{\"score_sharing\":{\"enabled\":true}}", 0,
       "ZULMAR ONLINE"},
  };
  for (const Case &c : cases) {
    ResetGame();
    std::filesystem::remove("gourlo.json");
    if (!c.text.empty()) WriteFile("gourlo.json", c.text);
    load_config();
    EXPECT_EQ(interbbs_enabled, c.enabled) << c.name;
    EXPECT_EQ(std::string(bbs_name), c.bbs) << c.name;
  }
}

TEST(ProfileKey, FnvOfTheIdentity) {
  struct Case {
    const char *identity;
    uint64_t key;
  } cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const Case &c : cases) EXPECT_EQ(profile_key(c.identity), c.key) << c.identity;

  profile_path_set("a");
  EXPECT_STREQ(profile_path, "data/profile-af63dc4c8601ec8c.tsv");
  profile_path_set("");
  EXPECT_STREQ(profile_path, "data/profile-cbf29ce484222325.tsv");
  // Bytes above 127 count as unsigned, and the same identity gives the same path.
  profile_path_set("12:J\xC3\xBCrgen");
  std::string first = profile_path;
  profile_path_set("12:J\xC3\xBCrgen");
  EXPECT_EQ(std::string(profile_path), first);
  uint64_t expected = 0xcbf29ce484222325ULL;
  for (unsigned char byte : std::string("12:J\xC3\xBCrgen")) expected = (expected ^ byte) * 0x100000001b3ULL;
  char path[64];
  snprintf(path, sizeof path, "data/profile-%016llx.tsv", (unsigned long long)expected);
  EXPECT_EQ(first, path);
}

TEST(Calendar, BindsTodayInUtc) {
  season_bind();
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  EXPECT_EQ(season_index, utc.tm_mon);
  EXPECT_EQ(season_year, utc.tm_year + 1900);
  EXPECT_EQ(season_day, utc.tm_mday);
  EXPECT_EQ(season_stamp, (utc.tm_year + 1900) * 1000 + utc.tm_yday);
  for (int stage = 0; stage < stage_count; stage++) {
    EXPECT_EQ(places[stage], seasons[utc.tm_mon].places[stage]);
    EXPECT_EQ(bosses[stage], seasons[utc.tm_mon].bosses[stage]);
    EXPECT_EQ(stage_clues[stage], seasons[utc.tm_mon].stage_clues[stage]);
    EXPECT_EQ(stage_discoveries[stage], seasons[utc.tm_mon].stage_discoveries[stage]);
  }
}

// A stand-in tool that writes down its arguments, its session and the
// descriptors it holds, then waits until the test lets it go.
const char stand_in_tool[] =
    "#!/bin/sh\n"
    "(find /proc/$$/fd -mindepth 1 -printf 'fd:%f:%l\\n' > fds)\n"
    "{ echo \"args:$*\"; echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"; cat fds; } > started.tmp\n"
    "mv started.tmp started\n"
    "while [ ! -e release ]; do sleep 0.05; done\n"
    "echo done > finished\n";

class Sync : public GameSession {
 public:
  void SetUp() override {
    GameSession::SetUp();
    WriteFile("GOURLO-CONFIG", stand_in_tool);
    chmod("GOURLO-CONFIG", 0755);
    std::filesystem::create_directory("hub");
    WriteFile("hub/sync.json", "{}");
    interbbs_enabled = 1;
    game_dir_ok = 1;
  }
  void TearDown() override {
    WriteFile("release", "");
    if (std::filesystem::exists("started")) WaitFor("finished");
    GameSession::TearDown();
  }
  // Waits up to ten seconds for a file the stand-in makes.
  static bool WaitFor(const char *path) {
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
  }
};

TEST_F(Sync, StartsTheToolDetached) {
  // A descriptor of the door that the tool must not inherit, like the caller's connection.
  int door_file = open("hub/sync.json", O_RDONLY);
  ASSERT_GE(door_file, 0);
  interbbs_sync_background();
  // Back while the tool still runs: the door waits only for the middle child.
  EXPECT_FALSE(std::filesystem::exists("finished"));
  ASSERT_TRUE(WaitFor("started"));
  std::string record = ReadFile("started");
  EXPECT_NE(record.find("args:--sync\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("sid:" + std::to_string(getsid(0)) + "\n"), std::string::npos) << record;
  // Standard input, output and error on /dev/null; the shell's own script
  // descriptor aside, nothing else of the door.
  EXPECT_NE(record.find("fd:0:/dev/null\n"), std::string::npos) << record;
  EXPECT_NE(record.find("fd:1:/dev/null\n"), std::string::npos) << record;
  EXPECT_NE(record.find("fd:2:/dev/null\n"), std::string::npos) << record;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("fd:", 0) != 0) continue;
    std::string target = line.substr(line.find(':', 3) + 1);
    EXPECT_TRUE(target == "/dev/null" || target.ends_with("/GOURLO-CONFIG")) << line;
  }
  close(door_file);
  WriteFile("release", "");
  EXPECT_TRUE(WaitFor("finished"));
}

TEST_F(Sync, NoToolUnlessSharingAndCredentialsAndGameDirectory) {
  struct Case {
    const char *name;
    int enabled, in_game_directory;
    bool credentials;
  } cases[] = {
      {"sharing off", 0, 1, true},
      {"no hub/sync.json", 1, 1, false},
      {"game directory not reached", 1, 0, true},
  };
  for (const Case &c : cases) {
    interbbs_enabled = c.enabled;
    game_dir_ok = c.in_game_directory;
    if (!c.credentials) std::filesystem::remove("hub/sync.json");
    interbbs_sync_background();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists("started")) << c.name;
    WriteFile("hub/sync.json", "{}");
  }
  // An unreadable credential file counts as missing.
  if (geteuid() != 0) {
    interbbs_enabled = game_dir_ok = 1;
    chmod("hub/sync.json", 0);
    interbbs_sync_background();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists("started"));
  }
}

}  // namespace
