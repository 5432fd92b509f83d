// The chat JSON reader: which texts the grammar accepts within its limits,
// the token layout that member walks rely on, and the bounded copies of
// cj_get and cj_number.
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "chat/chat_json.h"

namespace {

// levels nested objects, the root included, the innermost one empty.
std::string nested_objects(int levels) {
  // levels counts objects including the root: 1 gives {}, 3 gives {"a":{"a":{}}}, and the
  // innermost object sits at depth levels minus 1.
  std::string text = "{}";
  for (int i = 1; i < levels; i++) text = "{\"a\":" + text + "}";
  return text;
}

// A flat object of count members "k0":0, "k1":1, ...; the last value replaced
// by last when it is given.
std::string flat_object(int count, const std::string &last = "") {
  // The token count is 1 plus twice count (root, each key, each value): 255 members give 511, a
  // last value of [0] adds one for 512, and [0,0] adds two for 513.
  std::string text = "{";
  for (int i = 0; i < count; i++) {
    if (i) text += ",";
    text += "\"k" + std::to_string(i) + "\":";
    text += (i == count - 1 && !last.empty()) ? last : std::to_string(i);
  }
  return text + "}";
}

// Wraps s in quotes without escaping; callers pass only letters and blanks.
std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

// Only a single object root passes. Primitives hold at most 79 characters, and form feed, though
// white space between tokens, does not end one. Depth counts the root as 0: nested_objects(17)
// puts its innermost object at 16 and passes, 18 puts one at 17 and fails, and the 1 inside
// sixteen arrays would sit at 17.
TEST(ChatJsonParse, AcceptsAndRefusesTexts) {
  struct Case {
    std::string what, text;
    int result;
  } cases[] = {
      // Roots.
      {"one member", "{\"a\":1}", 1},
      {"empty object", "{}", 1},
      {"white space around and inside", " \t\r\n\v\f{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n", 1},
      {"array root", "[1]", 0},
      {"string root", "\"s\"", 0},
      {"number root", "1", 0},
      {"empty text", "", 0},
      {"only white space", "  \n", 0},
      {"text after the root", "{\"a\":1} x", 0},
      {"two roots", "{}{}", 0},

      // Containers.
      {"trailing comma in an object", "{\"a\":1,}", 0},
      {"trailing comma in an array", "{\"a\":[1,]}", 0},
      {"missing comma", "{\"a\":1 \"b\":2}", 0},
      {"missing colon", "{\"a\" 1}", 0},
      {"key that is no string", "{1:2}", 0},
      {"member without a value", "{\"a\":}", 0},
      {"wrong closing character", "{\"a\":[1}}", 0},
      {"unclosed object", "{\"a\":1", 0},
      {"duplicate keys", "{\"a\":1,\"a\":2}", 1},

      // Primitives.
      {"words", "{\"a\":true,\"b\":false,\"c\":null}", 1},
      {"capitalised word", "{\"a\":True}", 0},
      {"word run on", "{\"a\":nulll}", 0},
      {"primitive then colon", "{\"a\":1:2}", 0},
      {"primitive then quote", "{\"a\":true\"x\"}", 0},
      {"form feed does not end a primitive", "{\"a\":1\f}", 0},
      {"primitive of 79 characters", "{\"a\":" + std::string(79, '1') + "}", 1},
      {"primitive of 80 characters", "{\"a\":" + std::string(80, '1') + "}", 0},
      {"byte above 0x7f outside a string", "{\"a\":\xc3\xa9}", 0},

      // Numbers.
      {"0", "{\"a\":0}", 1},
      {"-0", "{\"a\":-0}", 1},
      {"10", "{\"a\":10}", 1},
      {"1.5e+3", "{\"a\":1.5e+3}", 1},
      {"-2E-2", "{\"a\":-2E-2}", 1},
      {"1e5", "{\"a\":1e5}", 1},
      {"01", "{\"a\":01}", 0},
      {"1.", "{\"a\":1.}", 0},
      {".5", "{\"a\":.5}", 0},
      {"+1", "{\"a\":+1}", 0},
      {"-", "{\"a\":-}", 0},
      {"1e", "{\"a\":1e}", 0},
      {"1e+", "{\"a\":1e+}", 0},
      {"0x10", "{\"a\":0x10}", 0},
      {"--1", "{\"a\":--1}", 0},

      // Strings.
      {"raw tab", "{\"a\":\"x\ty\"}", 0},
      {"raw line feed", "{\"a\":\"x\ny\"}", 0},
      {"every escape", "{\"a\":\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00AF\"}", 1},
      {"unknown escape", "{\"a\":\"\\x\"}", 0},
      {"backslash at the end", "{\"a\":\"\\", 0},
      {"short \\u", "{\"a\":\"\\u12\"}", 0},
      {"\\u with no hex digit", "{\"a\":\"\\u12G4\"}", 0},
      {"\\u outside 1..127 still parses", "{\"a\":\"\\u00e9\\u0000\"}", 1},
      {"UTF-8 bytes", "{\"a\":\"caf\xc3\xa9\"}", 1},
      {"unterminated string", "{\"a\":\"abc", 0},

      // Nesting: the root is depth 0 and a value at depth 17 is refused.
      {"17 levels", nested_objects(17), 1},
      {"18 levels", nested_objects(18), 0},
      {"member inside the 17th level", "{\"a\":" + std::string(15, '[') + "{\"b\":1}" + std::string(15, ']') + "}",
       0},
      {"array as 17th level", "{\"a\":" + std::string(16, '[') + std::string(16, ']') + "}", 1},
      {"element inside the 17th level", "{\"a\":" + std::string(16, '[') + "1" + std::string(16, ']') + "}", 0},

      // Tokens: at most 512 values, keys included.
      {"255 members, 511 tokens", flat_object(255), 1},
      {"256 members, 513 tokens", flat_object(256), 0},
      {"exactly 512 tokens", flat_object(255, "[0]"), 1},
      {"513 tokens with a nested value", flat_object(255, "[0,0]"), 0},
  };
  // Each case parses into a fresh record, and only the return value is checked.
  for (const Case &c : cases) {
    cj_json json;
    EXPECT_EQ(cj_parse(&json, c.text.c_str()), c.result) << c.what;
  }
}

// Member walks of the chat client step through tokens by next, so the layout
// is an interface of its own.
TEST(ChatJsonParse, TokensFollowDocumentLayout) {
  // Offsets are byte positions with end exclusive, and a string's include its quotes; a
  // primitive's type is its first character; next indexes the token after the whole subtree, so a
  // key's next is its value and the root's next equals count.
  const char *text = "{\"a\": [1, {\"b\":2}], \"c\":\"x\" , \"d\":true }";
  struct Expected {
    int start, end, next;
    char type;
  } expected[] = {
      {0, 40, 11, '{'},  // root
      {1, 4, 2, '"'},    // "a"
      {6, 18, 7, '['},   // [1, {"b":2}]
      {7, 8, 4, '1'},    // 1
      {10, 17, 7, '{'},  // {"b":2}
      {11, 14, 6, '"'},  // "b"
      {15, 16, 7, '2'},  // 2
      {20, 23, 8, '"'},  // "c"
      {24, 27, 9, '"'},  // "x"
      {30, 33, 10, '"'}, // "d"
      {34, 38, 11, 't'}, // true, ended by the blank after it
  };
  cj_json json;
  ASSERT_EQ(cj_parse(&json, text), 1);
  // pos reaches the end of the text, so the blank after the root is consumed too.
  EXPECT_EQ(json.pos, (int)strlen(text));
  ASSERT_EQ(json.count, 11);
  for (int i = 0; i < 11; i++) {
    EXPECT_EQ(json.tokens[i].start, expected[i].start) << i;
    EXPECT_EQ(json.tokens[i].end, expected[i].end) << i;
    EXPECT_EQ(json.tokens[i].next, expected[i].next) << i;
    EXPECT_EQ(json.tokens[i].type, expected[i].type) << i;
  }

  // The elements of "a", walked by next, as the chat client takes them.
  int array = cj_member(&json, "a");
  ASSERT_EQ(array, 2);
  std::string elements;
  char buffer[64];
  // The elements are array plus 1 and then each next, up to the array's own next; next jumps over
  // a whole subtree, so the inner "b" and 2 are skipped and the object comes back as its raw text.
  for (int e = array + 1; e < json.tokens[array].next; e = json.tokens[e].next) {
    ASSERT_EQ(cj_token_text(&json, e, buffer, sizeof buffer), 1);
    elements += std::string(buffer) + "|";
  }
  EXPECT_EQ(elements, "1|{\"b\":2}|");
}

// A second parse into the same record replaces the first: count falls to 3, and k7 from the
// 200-member text is no longer found.
TEST(ChatJsonParse, ReusedRecordStartsAfresh) {
  cj_json json;
  std::string big = flat_object(200);
  ASSERT_EQ(cj_parse(&json, big.c_str()), 1);
  ASSERT_EQ(cj_parse(&json, "{\"z\":5}"), 1);
  EXPECT_EQ(json.count, 3);
  EXPECT_EQ(cj_number(&json, "z"), 5);
  EXPECT_EQ(cj_number(&json, "k7"), 0);
}

// size is the whole buffer with its terminator: 64 characters fit in 65 bytes, 65 do not, and size
// 0 refuses even an empty string. Only root members are searched, the first duplicate wins, keys
// match after decoding, and a key of 128 or more characters or one with a refused escape ends the
// walk before any later member.
TEST(ChatJsonGet, CopiesRootMembers) {
  const std::string key130(130, 'k'), key127(127, 'k'), key128(128, 'k');
  const std::string v64(64, 'v'), v65(65, 'v');
  struct Case {
    std::string what, text, key;
    size_t size;
    int result;
    std::string out;  // expected output; "untouched" when refused
  } cases[] = {
      {"plain string", "{\"bbs\":\"Node\"}", "bbs", 64, 1, "Node"},
      {"\\u in 1..127", "{\"bbs\":\"A\\u0042C\"}", "bbs", 64, 1, "ABC"},
      {"\\u007F", "{\"a\":\"\\u007F\"}", "a", 8, 1, "\x7f"},
      {"\\u00e9 refused", "{\"bbs\":\"A\\u00e9\"}", "bbs", 64, 0, "untouched"},
      {"\\u0000 refused", "{\"bbs\":\"A\\u0000B\"}", "bbs", 64, 0, "untouched"},
      {"escapes decoded", "{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", "a", 64, 1, "\"\\/\b\f\n\r\t"},
      {"UTF-8 passes unchanged", "{\"a\":\"caf\xc3\xa9\"}", "a", 64, 1, "caf\xc3\xa9"},
      {"empty string", "{\"a\":\"\"}", "a", 1, 1, ""},
      {"64 characters in 65 bytes", "{\"a\":" + quoted(v64) + "}", "a", 65, 1, v64},
      {"65 characters in 65 bytes", "{\"a\":" + quoted(v65) + "}", "a", 65, 0, "untouched"},
      {"escapes count once decoded", "{\"a\":\"\\u0041\\u0042\"}", "a", 3, 1, "AB"},
      {"size 0", "{\"a\":\"\"}", "a", 0, 0, "untouched"},
      {"number as raw text", "{\"a\":-2E-2}", "a", 64, 1, "-2E-2"},
      {"word as raw text", "{\"a\":true}", "a", 64, 1, "true"},
      {"object as raw text", "{\"a\":{ \"x\" : [1, \"\\u00e9\"] }}", "a", 64, 1, "{ \"x\" : [1, \"\\u00e9\"] }"},
      {"first of duplicate keys", "{\"a\":1,\"a\":2}", "a", 64, 1, "1"},
      {"missing member", "{\"a\":1}", "b", 64, 0, "untouched"},
      {"nested member not found", "{\"a\":{\"b\":1}}", "b", 64, 0, "untouched"},
      {"member after a nested one", "{\"a\":{\"b\":1},\"b\":2}", "b", 64, 1, "2"},
      {"escaped key", "{\"a\\u0062\":1}", "ab", 64, 1, "1"},
      {"key of 127 characters", "{" + quoted(key127) + ":1}", key127, 64, 1, "1"},
      {"key of 128 characters", "{" + quoted(key128) + ":1}", key128, 64, 0, "untouched"},
      {"130-character key before", "{" + quoted(key130) + ":1,\"bbs\":\"X\"}", "bbs", 64, 0, "untouched"},
      {"130-character key after", "{\"bbs\":\"X\"," + quoted(key130) + ":1}", "bbs", 64, 1, "X"},
      {"refused key before", "{\"\\u00e9\":1,\"bbs\":\"X\"}", "bbs", 64, 0, "untouched"},
  };
  for (const Case &c : cases) {
    cj_json json;
    ASSERT_EQ(cj_parse(&json, c.text.c_str()), 1) << c.what;
    // out starts as untouched, so a refused call that wrote anything would show.
    char out[256] = "untouched";
    EXPECT_EQ(cj_get(&json, c.key.c_str(), out, c.size), c.result) << c.what;
    EXPECT_EQ(std::string(out), c.out) << c.what;
  }
}

// A failed parse leaves a record that both readers refuse: cj_get returns 0 without writing, and
// cj_number gives 0.
TEST(ChatJsonGet, RefusesARootThatIsNoObject) {
  cj_json json;
  ASSERT_EQ(cj_parse(&json, "[\"a\",1]"), 0);
  char out[16] = "untouched";
  EXPECT_EQ(cj_get(&json, "a", out, sizeof out), 0);
  EXPECT_EQ(cj_number(&json, "a"), 0);
  EXPECT_STREQ(out, "untouched");
}

// cj_number reads the leading decimal integer of the raw text or of the decoded string: blanks
// before it are skipped, it stops at the first other character, and beyond int64 it takes the
// nearest limit. A string is copied first, so 79 characters read 5 while 80 give 0; a refused
// escape or an unreadable earlier key also give 0, the same as a missing member.
TEST(ChatJsonNumber, ReadsTheLeadingDecimalInteger) {
  const std::string key130(130, 'k');
  struct Case {
    std::string what, text;
    int64_t value;
  } cases[] = {
      {"missing member", "{\"a\":5}", 0},
      {"zero", "{\"n\":0}", 0},
      {"integer", "{\"n\":12}", 12},
      {"negative", "{\"n\":-42}", -42},
      {"string of digits", "{\"n\":\"12\"}", 12},
      {"string with leading blanks", "{\"n\":\"  7x\"}", 7},
      {"string of letters", "{\"n\":\"abc\"}", 0},
      {"fraction cut", "{\"n\":12.9}", 12},
      {"exponent cut", "{\"n\":1e3}", 1},
      {"true", "{\"n\":true}", 0},
      {"null", "{\"n\":null}", 0},
      {"object", "{\"n\":{\"m\":3}}", 0},
      {"array", "{\"n\":[3]}", 0},
      {"largest", "{\"n\":9223372036854775807}", INT64_MAX},
      {"smallest", "{\"n\":-9223372036854775808}", INT64_MIN},
      {"just above the range", "{\"n\":9223372036854775808}", INT64_MAX},
      {"just below the range", "{\"n\":-9223372036854775809}", INT64_MIN},
      {"above the range", "{\"n\":99999999999999999999}", INT64_MAX},
      {"below the range", "{\"n\":-99999999999999999999}", INT64_MIN},
      {"79 digits", "{\"n\":" + std::string(79, '9') + "}", INT64_MAX},
      {"79 characters below", "{\"n\":-" + std::string(78, '9') + "}", INT64_MIN},
      {"string above the range", "{\"n\":\"18446744073709551616\"}", INT64_MAX},
      {"above 32 bits", "{\"n\":2147483648}", 2147483648LL},
      {"below 32 bits", "{\"n\":-2147483649}", -2147483649LL},
      {"2^32", "{\"n\":4294967296}", 4294967296LL},
      {"above 16 bits", "{\"n\":65536}", 65536},
      {"below 16 bits", "{\"n\":-32769}", -32769},
      {"minus one", "{\"n\":-1}", -1},
      {"empty string", "{\"n\":\"\"}", 0},
      {"string of a sign", "{\"n\":\"-\"}", 0},
      {"79 characters", "{\"n\":" + quoted("5" + std::string(78, ' ')) + "}", 5},
      {"80 characters", "{\"n\":" + quoted("5" + std::string(79, ' ')) + "}", 0},
      {"refused escape", "{\"n\":\"5\\u0000\"}", 0},
      {"first of duplicates", "{\"n\":1,\"n\":2}", 1},
      {"after a 130-character key", "{" + quoted(key130) + ":1,\"n\":9}", 0},
  };
  for (const Case &c : cases) {
    cj_json json;
    ASSERT_EQ(cj_parse(&json, c.text.c_str()), 1) << c.what;
    // Every case looks up the key n, so the missing-member case shows that a different key gives
    // 0.
    EXPECT_EQ(cj_number(&json, "n"), c.value) << c.what;
  }
}
