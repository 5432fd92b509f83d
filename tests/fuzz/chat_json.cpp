// Fuzz target of the chat client's JSON reader (chat.json, the Hub credential
// file and the hub's replies): the whole grammar check, the token layout it
// leaves, and the bounded copies of every root member. A text the reader
// accepts must also be valid JSON to SQLite, outside the two white-space
// characters (vertical tab and form feed) that the reader also skips.
#include <cstdint>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "chat/chat_json.h"
#include "tests/fuzz/fuzz_check.h"

// Output sizes the callers use, and the edges around the copy bound.
static const size_t kOutputSizes[] = {1, 2, 33, 65, 128, 4096};

static bool sqlite_json_valid(const std::string &text) {
  static sqlite3 *db = nullptr;
  if (db == nullptr && sqlite3_open(":memory:", &db) != SQLITE_OK) abort();
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT json_valid(?1)", -1, &stmt, nullptr) != SQLITE_OK) abort();
  sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT);
  bool valid = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 1;
  sqlite3_finalize(stmt);
  return valid;
}

static void check_tokens(const cj_json &json, size_t length) {
  FUZZ_CHECK(json.count >= 1 && json.count <= cj_max_tokens);
  FUZZ_CHECK(json.tokens[0].next == json.count);
  for (int i = 0; i < json.count; i++) {
    const cj_token &token = json.tokens[i];
    FUZZ_CHECK(token.start >= 0 && token.start < token.end && (size_t)token.end <= length);
    FUZZ_CHECK(token.next > i && token.next <= json.count);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader takes a NUL-terminated text: the input up to its first NUL.
  std::string text((const char *)data, strnlen((const char *)data, size));
  static cj_json json;
  if (!cj_parse(&json, text.c_str())) return 0;
  check_tokens(json, text.size());
  if (text.find_first_of("\v\f") == std::string::npos) FUZZ_CHECK(sqlite_json_valid(text));

  // Every root member by its own name, and the names the callers ask for.
  for (int k = 1; k < json.tokens[0].next; k = json.tokens[k + 1].next) {
    char key[cj_key_size];
    if (!cj_token_text(&json, k, key, sizeof key)) break;
    int value = cj_member(&json, key);
    FUZZ_CHECK(value >= 1 && value <= k + 1);
    for (size_t output_size : kOutputSizes) {
      char out[4096];
      if (cj_get(&json, key, out, output_size)) FUZZ_CHECK(strlen(out) < output_size);
    }
    cj_number(&json, key);
  }
  for (const char *key : {"bbs", "secret", "ok", "enabled", "online", "lines", ""}) {
    char out[65];
    cj_get(&json, key, out, sizeof out);
    cj_number(&json, key);
  }
  return 0;
}
