// The JSON engine: the pinned SQLite release with its JSON functions, the
// pretty form in which settings files are saved, and how `set` and
// `json_query` behave at their edges.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tool/tool.h"

namespace {

struct JsonTest : testing::Test {
  // Each test opens the engine afresh and closes it afterwards.
  void SetUp() override { ASSERT_TRUE(json_open()); }
  void TearDown() override { json_close(); }
};

std::string query(const char *statement, const char *a1, const char *a2 = nullptr) {
  char *value = json_query(statement, a1, a2);
  std::string text = value ? value : "<none>";
  free(value);
  return text;
}

TEST_F(JsonTest, PinnedReleaseWithPrettyForm) {
  EXPECT_STREQ(sqlite3_libversion(), "3.50.4");
  // Nested members indent by four spaces per level, and an empty object stays {} on one line.
  EXPECT_EQ(query(kJsonPretty, "{\"a\":1,\"b\":{\"c\":[true,\"x\"]},\"d\":{}}"),
            "{\n    \"a\": 1,\n    \"b\": {\n        \"c\": [\n            true,\n            \"x\"\n        ]\n"
            "    },\n    \"d\": {}\n}");
}

TEST_F(JsonTest, SetEscapesTextAndBuildsMissingObjects) {
  char *document = strdup("{\"keep\":0,\"k\":\"old\"}");
  set(&document, "$.k", "a\"b\\c\td\x01\xc3\xa9", false);
  set(&document, "$.s.enabled", "true", true);
  set(&document, "$.s.score", "100000000", true);
  EXPECT_STREQ(document,
               "{\"keep\":0,\"k\":\"a\\\"b\\\\c\\td\\u0001\xc3\xa9\",\"s\":{\"enabled\":true,\"score\":100000000}}");
  free(document);
}

TEST_F(JsonTest, QueryGivesNothingForNullMissingOrFailingStatements) {
  // A null value, a missing member, a bad path, broken JSON and a failing statement all give null.
  EXPECT_EQ(query(kJsonExtract, "{\"a\":null}", "$.a"), "<none>");
  EXPECT_EQ(query(kJsonExtract, "{}", "$.a"), "<none>");
  EXPECT_EQ(query(kJsonExtract, "{}", "no path"), "<none>");
  EXPECT_EQ(query(kJsonExtract, "not json", "$"), "<none>");
  EXPECT_EQ(query("SELECT nonsense(", "x"), "<none>");
  EXPECT_EQ(query(kJsonType, "[1]"), "array");
  EXPECT_EQ(query(kJsonType, "{\"a\":"), "<none>");
}

TEST_F(JsonTest, SetOnABrokenDocumentStops) {
  char *document = strdup("{\"a\":");
  // A broken document ends the process with code 1 and only this message.
  EXPECT_EXIT(set(&document, "$.a", "1", false), testing::ExitedWithCode(1),
              "^GOURLO: Cannot update JSON settings\n$");
  free(document);
}

}  // namespace
