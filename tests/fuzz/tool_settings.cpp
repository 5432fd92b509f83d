// Fuzz target of GOURLO-CONFIG's reading of a settings file (gourlo.json or
// the Hub credential file "hub/sync.json"): the file read whole, every member
// that setup, "--upgrade" and the sync look up, and setup's changes saved in
// the pretty form. A text that is no JSON object is left out: the tool stops
// on it with its message, which ends the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "tool/tool.h"

// Every member path the tool reads from the two files.
static const char *const kReadPaths[] = {
    "$.score_sharing.enabled", "$.url", "$.game", "$.bbs", "$.secret", "$.outbox", "$.state",
    "$.allow_insecure_http",
};

// Setup's changes to the settings file, in its order; true for JSON values.
static const struct {
  const char *path, *value;
  bool as_json;
} kSetupChanges[] = {
    {"$.bbs_name", "Moon BBS", false},
    {"$.score_sharing.enabled", "true", true},
    {"$.score_sharing.domain", "bbs.example", false},
    {"$.score_sharing.bbs_name", "Night Owl", false},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool opened = json_open();
  FUZZ_CHECK(opened);
  std::string file = fuzz_directory() + "/settings.json";
  // The tool sees the text up to its first NUL.
  std::string text((const char *)data, strnlen((const char *)data, size));
  if (size > (size_t)kMaxJsonBytes || !json_is_object(text.c_str())) return 0;
  FILE *out = fopen(file.c_str(), "wb");
  FUZZ_CHECK(out != nullptr && fwrite(data, 1, size, out) == size && fclose(out) == 0);

  char *document = read_json(file.c_str(), false);
  FUZZ_CHECK(text == document);
  for (const char *path : kReadPaths) free(json_query(kJsonExtract, document, path));
  char *url = json_query(kJsonExtract, document, "$.url");
  if (url != nullptr) {
    url_allowed(url, false);
    url_allowed(url, true);
  }
  free(url);

  for (const auto &change : kSetupChanges) {
    char *changed = json_query(change.as_json ? kJsonSetJson : kJsonSetText, document, change.path, change.value);
    if (changed == nullptr) break;
    free(document);
    document = changed;
  }
  char *pretty = json_query(kJsonPretty, document);
  FUZZ_CHECK(pretty != nullptr && json_is_object(pretty));
  free(pretty);
  free(document);
  return 0;
}
