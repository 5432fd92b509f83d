// The chat settings dialogue, run on the console instead of a door session:
// it switches the shared live chat on or off, finds the hub secret in the
// old chat.json, in a Hub credential file or by enrolling at the hub, and
// rewrites chat.json as one line, keeping the other members of the old file
// byte for byte and the old file itself as a numbered backup. Every refusal
// prints one line and leaves chat.json as it was.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chat/chat.h"
#include "chat/chat_json.h"
#include "chat/chat_session.h"
#include "door/ODPlat.h"
#include "tool/hub_url.h"
#include "tool/save.h"

static void say(const char *message);
static bool prompt(const char *label, char *value, size_t size);
static void take_credentials(const char *path, char *bbs, char *secret);
static bool recovered_credentials(const char *name, void *found);
static bool enroll(char *bbs, char *secret, const char *game);
static bool save(bool enabled, const char *bbs, const char *secret, const char *url, const cj_json *old,
                 bool enrolled);
static bool form_settings(char *text, size_t size, bool enabled, const char *bbs, const char *secret,
                          const char *url, const cj_json *old);

// ---- Messages ----
static const char setup_heading[] = "\nZulmar shared lobby setup (independent of score sharing)";
static const char unreadable_message[] = "Cannot read existing chat.json; preserved unchanged.";
static const char invalid_message[] = "Invalid chat.json; preserved unchanged.";
static const char answer_message[] = "Enter Y or N.";
static const char https_message[] = "Chat requires HTTPS.";
static const char credential_message[] = "Invalid Hub credential; no settings changed.";
static const char name_message[] = "Invalid BBS name.";
static const char enroll_message[] =
    "Enrollment failed. If this BBS is already registered, reuse its original Hub credential file; no "
    "settings changed.";
static const char save_message[] = "Cannot safely save chat settings.";
static const char ended_message[] = "End of input; no settings changed.";
static const char enabled_message[] = "Shared live chat enabled. Existing scores and profiles preserved.";
static const char disabled_message[] = "Shared live chat disabled; hidden from the menu.";

// ---- Prompts ----
static const char enable_label[] = "Enable shared live chat? Y/N";
static const char credential_label[] = "Existing Hub credential file (or NONE for a new BBS)";
static const char name_label[] = "BBS enrollment name";

// ---- chat.json: one line of compact JSON, the four members first ----
static const char settings_format[] = "{\"enabled\":%s,\"bbs\":\"%s\",\"secret\":\"%s\",\"url\":\"%s\"";
static const char *const rewritten_members[] = {"enabled", "bbs", "secret", "url"};
constexpr int settings_text_limit = 32768;  // the whole text stays below this
constexpr mode_t settings_mode = 0600;      // owner-only, as mkstemp makes a file

// ---- Hub credential file and enrollment ----
static const char credential_default[] = "hub/sync.json";
static const char enroll_path[] = "/v1/enroll/auto";
static const char enroll_format[] = "{\"bbs\":\"%s\",\"game\":\"%s\"}";
constexpr int enroll_reply_size = 4096;
constexpr int line_size = 1024;  // a console answer holds at most 1,023 characters
// Any answer that fits a line replaces the default, so a wrong one is refused
// rather than taken as the default.
constexpr int answer_size = line_size;

// The temporary file of the new chat.json. Before an enrollment it is made
// first, so that a hub secret is never issued to a dialogue that cannot save
// it; one that holds a newly issued secret is never removed by a failure.
static save_slot settings_slot = {"", -1};

// A BBS name and hub secret found in a file.
struct found_credentials {
  char bbs[chat_bbs_size];
  char secret[chat_secret_size];
};

int zulmar_chat_config(const char *bbs_name, const char *game, int mode) {
  char bbs[chat_bbs_size] = "", secret[chat_secret_size] = "", url[chat_url_size], answer[answer_size] = "N";
  snprintf(url, sizeof url, "%s", default_chat_url);

  // The old file. One that is there but cannot be opened is refused like one
  // that cannot be read, so it is never replaced.
  static char old_text[chat_settings_limit];
  static cj_json old;
  bool have_old = false;
  FILE *probe = ODFileOpenRegular(chat_settings_path, "r");
  if (!probe && errno != ENOENT) {
    say(unreadable_message);
    return 1;
  }
  if (probe) {
    fclose(probe);
    if (!read_file(chat_settings_path, old_text, sizeof old_text)) {
      say(unreadable_message);
      return 1;
    }
    if (old_text[0]) {
      if (!cj_parse(&old, old_text)) {
        say(invalid_message);
        return 1;
      }
      have_old = true;
      char enabled[16];
      if ((cj_get(&old, "enabled", enabled, sizeof enabled) && strcmp(enabled, "true") == 0) ||
          cj_number(&old, "enabled") != 0)
        snprintf(answer, sizeof answer, "Y");
      cj_get(&old, "bbs", bbs, sizeof bbs);
      cj_get(&old, "secret", secret, sizeof secret);
      cj_get(&old, "url", url, sizeof url);
    }
  }
  // A dialogue killed after its enrollment left the new settings, with the
  // secret, in a temporary file beside chat.json: the secret is taken back.
  // Dialogues are run by hand, one at a time, so such a file is no other's.
  found_credentials recovered;
  if (!secret[0] && leftovers_each(chat_settings_path, recovered_credentials, &recovered)) {
    memcpy(bbs, recovered.bbs, sizeof bbs);
    memcpy(secret, recovered.secret, sizeof secret);
  }
  if (!bbs[0]) plain(bbs_name, bbs, sizeof bbs);

  bool enable = mode > 0, enrolled = false;
  if (mode < 0) {
    say(setup_heading);
    if (!prompt(enable_label, answer, sizeof answer)) {
      say(ended_message);
      return 1;
    }
    if (strcmp(answer, "Y") != 0 && strcmp(answer, "y") != 0 && strcmp(answer, "N") != 0 &&
        strcmp(answer, "n") != 0) {
      say(answer_message);
      return 1;
    }
    enable = answer[0] == 'Y' || answer[0] == 'y';
  }

  if (enable) {
    if (strncmp(url, "https://", 8) != 0) {
      say(https_message);
      return 1;
    }
    if (!secret[0]) {
      char path[chat_url_size];
      snprintf(path, sizeof path, "%s", credential_default);
      take_credentials(path, bbs, secret);
      if (!secret[0]) {
        if (!prompt(credential_label, path, sizeof path)) {
          say(ended_message);
          return 1;
        }
        if (strcmp(path, "NONE") != 0 && strcmp(path, "none") != 0) take_credentials(path, bbs, secret);
      }
      if (!secret[0]) {
        if (!slot_open(&settings_slot, chat_settings_path, settings_mode)) {
          say(save_message);
          return 1;
        }
        if (!enroll(bbs, secret, game)) {
          slot_discard(&settings_slot);
          return 1;
        }
        enrolled = true;
      }
    }
    if (strlen(secret) < chat_secret_minimum) {
      say(credential_message);
      return 1;
    }
  }

  if (!save(enable, bbs, secret, url, have_old ? &old : nullptr, enrolled)) {
    say(save_message);
    return 1;
  }
  leftovers_remove(chat_settings_path);
  say(enable ? enabled_message : disabled_message);
  return 0;
}

static void say(const char *message) {
  printf("%s\n", message);
  fflush(stdout);
}

// Asks on the console; a non-empty answer shorter than size replaces value,
// and an empty or a longer one keeps it. False at the end of input: a script
// that ran out of answers gave none, so no default is taken for it.
static bool prompt(const char *label, char *value, size_t size) {
  printf("%s [%s]: ", label, value);
  fflush(stdout);
  char line[line_size];
  if (!fgets(line, sizeof line, stdin)) return false;
  // The rest of an over-long line is no answer to the next question.
  if (!strchr(line, '\n'))
    for (int c = getchar(); c != EOF && c != '\n'; c = getchar()) {
    }
  line[strcspn(line, "\r\n")] = '\0';
  size_t length = strlen(line);
  if (length > 0 && length < size) memcpy(value, line, length + 1);
  return true;
}

// A left-over temporary file gives its bbs and secret when the secret is usable.
static bool recovered_credentials(const char *name, void *found) {
  found_credentials *into = (found_credentials *)found;
  into->bbs[0] = into->secret[0] = '\0';
  take_credentials(name, into->bbs, into->secret);
  return strlen(into->secret) >= chat_secret_minimum;
}

// A readable Hub credential file gives its bbs and secret, where present.
static void take_credentials(const char *path, char *bbs, char *secret) {
  static char text[chat_settings_limit];
  static cj_json credentials;
  if (!read_file(path, text, sizeof text) || !cj_parse(&credentials, text)) return;
  cj_get(&credentials, "bbs", bbs, chat_bbs_size);
  cj_get(&credentials, "secret", secret, chat_secret_size);
}

// Enrolls the BBS under a name the operator confirms, at the built-in
// default scores base URL. The new secret is kept only in chat.json.
static bool enroll(char *bbs, char *secret, const char *game) {
  if (!prompt(name_label, bbs, chat_bbs_size)) {
    say(ended_message);
    return false;
  }
  char name[2 * chat_bbs_size];
  if (!bbs[0] || !escape_text(bbs, name, sizeof name)) {
    say(name_message);
    return false;
  }
  char body[3 * chat_bbs_size + chat_game_size + 32];
  snprintf(body, sizeof body, enroll_format, name, game);
  char url[sizeof kDefaultScoresUrl + sizeof enroll_path];
  snprintf(url, sizeof url, "%s%s", kDefaultScoresUrl, enroll_path);
  char reply[enroll_reply_size];
  static cj_json parsed;
  char issued[chat_secret_size] = "";
  if (!request(url, body, nullptr, reply, sizeof reply) || !cj_parse(&parsed, reply) ||
      !cj_get(&parsed, "secret", issued, sizeof issued) || strlen(issued) < chat_secret_minimum) {
    say(enroll_message);
    return false;
  }
  memcpy(secret, issued, sizeof issued);
  return true;
}

// Writes the new chat.json: the text formed, an owner-only new file made
// durable beside it, the old file linked to the next free
// "chat.json.previous.N", and the new file renamed over it. A new file that
// holds a secret enrolled in this run stays when the last steps fail.
static bool save(bool enabled, const char *bbs, const char *secret, const char *url, const cj_json *old,
                 bool enrolled) {
  static char text[settings_text_limit];
  if (!form_settings(text, sizeof text, enabled, bbs, secret, url, old)) {
    slot_discard(&settings_slot);
    return false;
  }
  if (settings_slot.fd < 0 && !slot_open(&settings_slot, chat_settings_path, settings_mode)) return false;
  if (!slot_fill(&settings_slot, text)) return false;
  if (slot_commit(&settings_slot, chat_settings_path, old ? 1 : 0, settings_mode)) return true;
  if (!enrolled) unlink(settings_slot.temp);
  return false;
}

// The new text: the four members, then every other top-level member of the
// old file as it stood, from its key's opening quote to the end of its value.
static bool form_settings(char *text, size_t size, bool enabled, const char *bbs, const char *secret,
                          const char *url, const cj_json *old) {
  char e_bbs[2 * chat_bbs_size], e_secret[2 * chat_secret_size], e_url[2 * chat_url_size];
  if (!escape_text(bbs, e_bbs, sizeof e_bbs) || !escape_text(secret, e_secret, sizeof e_secret) ||
      !escape_text(url, e_url, sizeof e_url))
    return false;
  size_t length = (size_t)snprintf(text, size, settings_format, enabled ? "true" : "false", e_bbs, e_secret, e_url);
  if (old) {
    const cj_token *tokens = old->tokens;
    for (int key = 1; key < tokens[0].next; key = tokens[key + 1].next) {
      char name[cj_key_size];
      if (!cj_token_text(old, key, name, sizeof name)) return false;
      bool rewritten = false;
      for (const char *member : rewritten_members) rewritten = rewritten || strcmp(name, member) == 0;
      if (rewritten) continue;
      size_t raw = (size_t)(tokens[key + 1].end - tokens[key].start);
      if (length + 1 + raw >= size) return false;
      text[length++] = ',';
      memcpy(text + length, old->text + tokens[key].start, raw);
      length += raw;
    }
  }
  if (length + 2 >= size) return false;
  memcpy(text + length, "}\n", 3);
  return true;
}
