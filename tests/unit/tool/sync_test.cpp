// The pure rules of the sync: which scores base URLs may be used, which
// outbox lines are valid and what they give, and the event id.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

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
