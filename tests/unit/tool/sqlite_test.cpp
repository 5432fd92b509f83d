// The SQLite build the tool relies on: the pinned release with the JSON
// functions, including the pretty form in which settings files are saved.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tool/tool.h"

TEST(Sqlite, PinnedReleaseWithJsonFunctions) {
  EXPECT_STREQ(sqlite3_libversion(), "3.50.4");
  ASSERT_TRUE(json_open());
  char *pretty = json_query(kJsonPretty, "{\"a\":1,\"b\":{\"c\":[true,\"x\"]}}");
  ASSERT_NE(pretty, nullptr);
  EXPECT_STREQ(pretty,
               "{\n    \"a\": 1,\n    \"b\": {\n        \"c\": [\n            true,\n            \"x\"\n        ]\n"
               "    }\n}");
  free(pretty);
  json_close();
}
