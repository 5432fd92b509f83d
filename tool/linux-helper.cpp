// Entry point of GOURLO-CONFIG: the file-creation mask, the JSON engine, the
// command dispatch with its usage text, and the small commands "--get",
// "--upgrade" and "--hash-selftest". Setup lives in hub.cpp, the sync and the
// connection test in sync.cpp.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/sha256.h"
#include "tool/tool.h"

static void command_get(char **argv) {
  char *document = read_json(argv[2], true);
  char *value = json_query(kJsonExtract, document, argv[3]);
  if (value) printf("%s\n", value);
  free(value);
  free(document);
}

static void command_setup(char **argv) { setup(argv[2], argv[3], argv[4]); }

// Checks the existing settings without writing anything.
static void command_upgrade(char **) {
  char *settings = read_json(kSettingsPath, false);
  char *enabled = json_query(kJsonExtract, settings, "$.score_sharing.enabled");
  if (enabled && strcmp(enabled, "1") == 0) {
    char *credential = read_json(kCredentialPath, false);
    char *secret = required(credential, "$.secret");
    char *bbs = required(credential, "$.bbs");
    if (strlen(secret) < kMinSecret) die("Existing credential is invalid; no configuration changes made");
    free(bbs);
    free(secret);
    free(credential);
  }
  free(enabled);
  free(settings);
  puts("Existing configuration retained without rewriting.");
}

static void command_test_connection(char **) { synchronize(true); }
static void command_sync(char **) { synchronize(false); }

// Known answers an operator can compare: SHA-256 of "abc" (ba7816bf...) and
// HMAC-SHA256 of the sentence under the key "key" (f7bc83f4...).
static void command_hash_selftest(char **) {
  static const char kSentence[] = "The quick brown fox jumps over the lazy dog";
  char hex[65];
  sha_hex("abc", 3, hex);
  puts(hex);
  hmac_hex("key", kSentence, sizeof kSentence - 1, hex);
  puts(hex);
}

// ---- Commands: word, argument count with the program name, handler ----
static const struct {
  const char *word;
  int argc;
  void (*run)(char **argv);
} kCommands[] = {
    {"--get", 4, command_get},
    {"--setup", 5, command_setup},
    {"--upgrade", 2, command_upgrade},
    {"--test-connection", 2, command_test_connection},
    {"--sync", 2, command_sync},
    {"--hash-selftest", 2, command_hash_selftest},
};

int main(int argc, char **argv) {
  started_umask = umask(077);
  if (!json_open()) {
    fputs("Cannot initialize JSON parser\n", stderr);
    return 1;
  }
  for (const auto &command : kCommands) {
    if (argc == command.argc && strcmp(argv[1], command.word) == 0) {
      command.run(argv);
      json_close();
      return 0;
    }
  }
  fputs("Usage: GOURLO-CONFIG --setup BBS DOMAIN Y|N | --upgrade | --get FILE JSONPATH | --sync | --test-connection\n",
        stderr);
  json_close();
  return 2;
}
