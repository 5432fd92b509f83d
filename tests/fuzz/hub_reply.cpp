// Fuzz target of GOURLO-CONFIG's handling of the hub's replies: the first
// byte chooses the request (enrollment, story or daily leaderboard query), the
// rest is the reply body as curl saved it. As the transport does, only a JSON
// object reaches the handling. A secret taken is long enough; a leaderboard
// cache text has at most 20 rows of a BBS name and a player of at most 32
// bytes without control bytes, and a score.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tool/tool.h"

static void check_cache_text(const char *text) {
  int rows = 0;
  for (const char *line = text; *line != '\0'; rows++) {
    const char *end = strchr(line, '\n');
    FUZZ_CHECK(end != nullptr);
    const char *tab1 = (const char *)memchr(line, '\t', (size_t)(end - line));
    FUZZ_CHECK(tab1 != nullptr && tab1 - line <= (long)kCacheNameBytes);
    const char *tab2 = (const char *)memchr(tab1 + 1, '\t', (size_t)(end - tab1 - 1));
    FUZZ_CHECK(tab2 != nullptr && tab2 - tab1 - 1 <= (long)kCacheNameBytes);
    for (const char *p = line; p < tab2; p++) FUZZ_CHECK(p == tab1 || (unsigned char)*p >= 0x20);
    char *number_end = nullptr;
    strtoll(tab2 + 1, &number_end, 10);
    FUZZ_CHECK(number_end == end && end > tab2 + 1);
    line = end + 1;
  }
  FUZZ_CHECK(rows <= kCacheRows);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool opened = json_open();
  FUZZ_CHECK(opened);
  if (size < 1) return 0;
  std::string reply((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
  if (!json_is_object(reply.c_str())) return 0;

  switch (data[0] % 3) {
    case 0: {
      char *secret = enrollment_secret(reply.c_str());
      FUZZ_CHECK(secret == nullptr || strlen(secret) >= kMinSecret);
      free(secret);
      break;
    }
    default: {
      char text[kLeaderboardTextBytes];
      if (leaderboard_text(reply.c_str(), "gourlo", data[0] % 3 == 1 ? "story" : "daily", text, sizeof text)) {
        check_cache_text(text);
      }
      break;
    }
  }
  return 0;
}
