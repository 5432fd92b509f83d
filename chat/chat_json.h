// The lobby chat client's JSON reader: a bounded tokenizer for chat.json, the
// Hub credential file and the hub's replies. It checks a whole text, records
// every value as a token without copying, and copies out members of the root
// object on request. It allocates nothing and keeps no state outside the
// record its caller owns, so any thread may use it with a record of its own.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int cj_max_tokens = 512;  // a text's 513th value is refused
constexpr int cj_max_depth = 17;    // a value at this depth is refused
constexpr int cj_max_primitive = 79;
constexpr int cj_key_size = 128;    // lookup keys hold at most 127 characters
constexpr int cj_number_size = 80;  // cj_number reads at most 79 characters

// One JSON value of the text. Keys of objects are string tokens too.
struct cj_token {
  int start;  // index in text of the first character (brace, bracket, quote or primitive)
  int end;    // index just after the value (for a primitive: the character that ended it)
  int next;   // index of the first token after this value and all it holds
  int type;   // the first character: '{', '[', '"', 't', 'f', 'n', '-' or a digit
};

// A parse of one text, owned by the caller. Token 0 is the root. An object
// token o holds key k = o + 1 with its value k + 1, the next key at the
// value's next, and so on below o's next; an array's elements run the same way
// from a + 1 through each element's next.
struct cj_json {
  const char *text;  // the NUL-terminated text; never copied
  int pos;           // where parsing stopped
  int count;         // tokens used
  cj_token tokens[cj_max_tokens];
};

// 1 when the whole text is one valid JSON value, with only white space
// around it, and that value is an object; 0 otherwise. The record is cleared
// first; its tokens point into text and live as long as it does.
int cj_parse(cj_json *json, const char *text);

// Token index of the value of the first root member named key, or -1. The
// walk ends, not finding anything, at a key longer than 127 characters or one
// whose unescaping is refused.
int cj_member(const cj_json *json, const char *key);

// Copies the text of token index into out: a string's characters between the
// quotes with escapes decoded, any other value's raw JSON text. 1 when it
// fits in size bytes with its NUL; 0 when it does not or when a "\u" escape is
// outside 1..127. On 0 the output is left as it was.
int cj_token_text(const cj_json *json, int index, char *out, size_t size);

// The value of root member key as token text in out (see cj_token_text).
// 1 on success; 0 when the root is no object, the member is missing, or its
// text is refused or does not fit. On 0 the output is left as it was.
int cj_get(const cj_json *json, const char *key, char *out, size_t size);

// The value of root member key read as a decimal integer with strtoll, so a
// value beyond 64 bits gives the nearest limit; 0 when the member is missing,
// its text is refused or longer than 79 characters, or it does not start with
// a number.
int64_t cj_number(const cj_json *json, const char *key);
