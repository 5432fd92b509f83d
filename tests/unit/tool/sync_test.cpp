// The rules of the sync: which scores base URLs may be used, which outbox
// lines are valid and what they give, the event id, the leaderboard scores
// taken, and the stored offsets that fail a run.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tool/tool.h"

TEST(SyncUrl, PlainHttpOnlyToThisMachineOrWithPermission) {
  struct Case {
    const char *url;
    bool without, with;
  } cases[] = {
      {"https://hub.example", true, true},
      {"https://hub.example:8443/base", true, true},
      {"http://127.0.0.1:8080", true, true},
      {"http://127.0.0.1:8080/base", true, true},
      {"http://localhost:1", true, true},
      {"http://localhost:65535?x", true, true},
      {"http://localhost:8080#top", true, true},
      // Look like the local machine by their first characters, but are not.
      {"http://127.0.0.1:8080@remote.example/", false, true},
      {"http://127.0.0.1:x@remote.example/", false, true},
      {"http://localhost:80.remote.example", false, true},
      {"http://localhost:8080\\@remote.example", false, true},
      {"http://127.0.0.1.remote.example:80", false, true},
      {"http://localhost/", false, true},
      {"http://localhost:", false, true},
      {"http://localhost:0", false, true},
      {"http://localhost:65536", false, true},
      {"http://localhost:123456", false, true},
      {"http://localhost:00080", true, true},
      {"http://localhost:000080", false, true},
      {"http://localhost:-1", false, true},
      {"http://localhost:4294967296", false, true},
      {"http://localhost:4294967376", false, true},  // 2^32 + 80
      {"http://127.0.0.1:9223372036854775807", false, true},
      {"http://127.0.0.1:9223372036854775808/", false, true},
      {"http://127.0.0.1:99999999999999999999", false, true},
      {"http://127.0.0.1:18446744073709551696", false, true},  // 2^64 + 80
      {"http://remote.example", false, true},
      {"http://LOCALHOST:80", false, true},
      // Never: other schemes, other spellings of the schemes.
      {"ftp://127.0.0.1:21", false, false},
      {"HTTP://127.0.0.1:80", false, false},
      {"https:/hub.example", false, false},
      {"", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(url_allowed(c.url, false), c.without) << c.url;
    EXPECT_EQ(url_allowed(c.url, true), c.with) << c.url << " with permission";
  }
}

TEST(SyncOutboxLine, ValidationAndFields) {
  struct Case {
    std::string line;
    bool valid;
    const char *player = nullptr, *mode = nullptr;
    long score = 0;
  } cases[] = {
      {"gourlo\t20250101\tAna\t120\tstory\t1-1-profile-0.tsv\n", true, "Ana", "story", 120},
      {"gourlo\t20250101\tAna\t120\tdaily\n", true, "Ana", "daily", 120},
      {"gourlo\td\tBo\t000000001\tdaily\tt\r\n", true, "Bo", "daily", 1},
      {"gourlo\t\t" + std::string(32, 'P') + "\t100000000\tstory\t\n", true, "PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP", "story",
       100000000},
      {"gourlo\td\tAna\t0\tstory\tt", true, "Ana", "story", 0},
      {"gourlo\td\tAna\t1\tstory\tt\textra\n", false},
      {"gourlo\td\tAna\t1\n", false},
      {"gourlo\td\tAna\t1\tstory\r\tt\n", true, "Ana", "story", 1},  // cut at the CR: five fields
      {"gourlo\td\tAn\ra\t1\tstory\tt\n", false},
      {"other\td\tAna\t1\tstory\n", false},
      {"gourlo\td\tAna\t1\tStory\n", false},
      {"gourlo\td\t" + std::string(33, 'P') + "\t1\tstory\n", false},
      {"gourlo\td\t\t1\tstory\n", false},
      {"gourlo\td\tAna\t\tstory\n", false},
      {"gourlo\td\tAna\t1000000000\tstory\n", false},
      {"gourlo\td\tAna\t100000001\tstory\n", false},
      {"gourlo\td\tAna\t+1\tstory\n", false},
      {"gourlo\td\tAna\t1 \tstory\n", false},
      // Scores at the limits of 16, 32 and 64 bits, and beyond.
      {"gourlo\td\tAna\t65536\tstory\n", true, "Ana", "story", 65536},
      {"gourlo\td\tAna\t32768\tstory\n", true, "Ana", "story", 32768},
      {"gourlo\td\tAna\t-32769\tstory\n", false},
      {"gourlo\td\tAna\t-1\tstory\n", false},
      {"gourlo\td\tAna\t2147483647\tstory\n", false},
      {"gourlo\td\tAna\t2147483648\tstory\n", false},
      {"gourlo\td\tAna\t-2147483648\tstory\n", false},
      {"gourlo\td\tAna\t4294967296\tstory\n", false},
      {"gourlo\td\tAna\t9223372036854775807\tstory\n", false},
      {"gourlo\td\tAna\t9223372036854775808\tstory\n", false},
      {"gourlo\td\tAna\t-9223372036854775808\tstory\n", false},
      {"gourlo\td\tAna\t-9223372036854775809\tstory\n", false},
      {"gourlo\td\tAna\t99999999999999999999\tstory\n", false},
      {"gourlo\td\tAna\t" + std::string(60, '0') + "1\tstory\n", false},
      {"\n", false},
  };
  for (const Case &c : cases) {
    char player[33] = "", mode[6] = "";
    long score = -1;
    ASSERT_EQ(outbox_line_valid(c.line.c_str(), "gourlo", player, mode, &score), c.valid) << c.line;
    if (!c.valid) continue;
    EXPECT_STREQ(player, c.player);
    EXPECT_STREQ(mode, c.mode);
    EXPECT_EQ(score, c.score);
  }
}

TEST(SyncEventId, HashesIdentityOffsetAndRawLine) {
  const char line[] = "gourlo\t20250101\tAna\t120\tstory\ttag\n";
  const char crlf[] = "gourlo\t20250101\tAna\t120\tstory\ttag\r\n";
  char id[65];
  event_id("Moon BBS", 0, line, strlen(line), id);
  EXPECT_STREQ(id, "72977ba015c077d7a72920aa198028f35c3ba72751953578c75c70451aef466d");
  event_id("Moon BBS", 12345678901, crlf, strlen(crlf), id);
  EXPECT_STREQ(id, "6fdc7f25bcc1be540b1ce6e5c3afc316018344b92e64abae654f414a124e2cee");
}

// A leaderboard score is any 64-bit integer, written as it is; one beyond 64
// bits is no integer to SQLite and fails the refresh.
TEST(SyncLeaderboard, ScoresAtTheLimitsOf64Bits) {
  ASSERT_TRUE(json_open());
  struct Case {
    const char *score;
    const char *written;  // nullptr: the refresh fails
  } cases[] = {
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", nullptr},
      {"-9223372036854775809", nullptr},
      {"99999999999999999999", nullptr},
      {"1e19", nullptr},
      {"2147483648", "2147483648"},
      {"-2147483649", "-2147483649"},
      {"4294967296", "4294967296"},
      {"65536", "65536"},
      {"-32769", "-32769"},
      {"-1", "-1"},
      {"0", "0"},
  };
  for (const Case &c : cases) {
    std::string reply = std::string("{\"game\":\"gourlo\",\"mode\":\"story\",\"scores\":[{\"bbs\":\"B\",") +
                        "\"player\":\"P\",\"score\":" + c.score + "}]}";
    char text[kLeaderboardTextBytes];
    ASSERT_EQ(leaderboard_text(reply.c_str(), "gourlo", "story", text, sizeof text), c.written != nullptr) << c.score;
    if (c.written) {
      EXPECT_EQ(std::string(text), std::string("B\tP\t") + c.written + "\n");
    }
  }
  json_close();
}

// The stored offset of the sync cursor database at the ends of its range, and
// values beyond 64 bits, which SQLite keeps as reals: each fails the run
// before anything is sent. Offset 0 shows that a run that gets as
// far as the upload would start curl.
TEST(SyncCursor, OffsetsNoOutboxReachesFailTheRunBeforeAnyUpload) {
  std::string pattern = testing::TempDir() + "sync-cursor-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  std::filesystem::create_directories("hub");
  std::filesystem::create_directories("data");
  std::filesystem::create_directories("bin");
  std::ofstream("hub/sync.json") << "{\"url\":\"https://hub.test\",\"bbs\":\"Moon\",\"game\":\"gourlo\",\"secret\":\""
                                 << std::string(40, 's') << "\"}";
  std::ofstream("data/interbbs-outbox.tsv") << "gourlo\t20261201\tAna\t5\tstory\tt\n";
  // A curl that only notes that it ran, and fails.
  std::ofstream("bin/curl") << "#!/bin/sh\ntouch '" << pattern << "/curl-ran'\nexit 7\n";
  std::filesystem::permissions("bin/curl", std::filesystem::perms::owner_all);
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (pattern + "/bin:" + path).c_str(), 1);
  for (const char *offset : {"9223372036854775807", "-9223372036854775808", "-1", "9223372036854775808",
                             "-9223372036854775809", "99999999999999999999", "1e400", "0"}) {
    SCOPED_TRACE(offset);
    std::filesystem::remove("curl-ran");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("data/interbbs-sync.sqlite", &db), SQLITE_OK);
    std::string sql = std::string(
                          "CREATE TABLE IF NOT EXISTS cursor(id INTEGER PRIMARY KEY CHECK(id=1),offset INTEGER NOT "
                          "NULL); INSERT OR REPLACE INTO cursor VALUES(1,") +
                      offset + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(json_open());
    EXPECT_EXIT(synchronize(false), testing::ExitedWithCode(1),
                "^GOURLO: Synchronization failed; pending scores retained for retry\n$");
    json_close();
    EXPECT_EQ(std::filesystem::exists("curl-ran"), strcmp(offset, "0") == 0);
    EXPECT_FALSE(std::filesystem::exists("data/interbbs-sync.sqlite.lock"));
  }
  setenv("PATH", path.c_str(), 1);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(pattern);
}
