// Internal interface of GOURLO-CONFIG: the JSON engine and settings files
// (settings.cpp), the hub transport and setup (hub.cpp), and the score upload
// with the leaderboard refresh (sync.cpp). main and the small commands live
// in linux-helper.cpp; the safe save (save.h) is shared with the door.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tool/hub_url.h"
#include "tool/save.h"

struct sqlite3;

// ---- Limits shared by the readers and the request builders ----
constexpr long kMaxJsonBytes = 1048576;   // settings files and hub replies
constexpr size_t kUrlBytes = 2048;        // every hub URL, with its NUL
constexpr size_t kMinSecret = 32;         // shortest usable hub secret

// ---- Hub credential file: the game identifier and the default paths ----
constexpr char kGameId[] = "gourlo";
constexpr char kDefaultOutbox[] = "data/interbbs-outbox.tsv";
constexpr char kDefaultState[] = "data/interbbs-sync.sqlite";

// ---- Statements run on the JSON engine ----
extern const char kJsonExtract[];   // ?1 document, ?2 path -> value
extern const char kJsonType[];      // ?1 document -> its type when valid
extern const char kJsonSetText[];   // ?1 document, ?2 path, ?3 text
extern const char kJsonSetJson[];   // ?1 document, ?2 path, ?3 JSON value as text
extern const char kJsonPretty[];    // ?1 document -> the saved form

// ---- Settings files (settings.cpp) ----
extern sqlite3 *json_db;
extern const char kSettingsPath[];     // "gourlo.json"
extern const char kCredentialPath[];   // "hub/sync.json"

bool json_open(void);
void json_close(void);
char *json_query(const char *statement, const char *a1, const char *a2 = nullptr, const char *a3 = nullptr);
bool json_is_object(const char *text);
[[noreturn]] void die(const char *message);
// Reads an open file whole, at most kMaxJsonBytes, into a new text ended by
// a NUL (*text), and closes the file.
enum read_result { read_done, read_too_large, read_no_memory, read_short };
read_result read_whole(FILE *file, char **text);
char *read_json(const char *path, bool missing_ok);
char *required(const char *document, const char *path);
void set(char **document, const char *path, const char *value, bool as_json);
// Saves a settings file, in the temporary file of slot when one is given.
void save_json(const char *path, const char *document, save_slot *slot = nullptr);

// ---- Hub transport and setup (hub.cpp) ----
char *http(const char *url, const char *body, const char *signature);
// The hub secret of an enrollment reply, or nothing when it has none of at
// least kMinSecret characters. The caller frees it.
char *enrollment_secret(const char *reply);
void setup(const char *bbs, const char *domain, const char *share);

// ---- Score upload and leaderboard refresh (sync.cpp) ----
constexpr int kCacheRows = 20;             // lines of a leaderboard cache file
constexpr size_t kCacheNameBytes = 32;     // BBS and player in a cache line
constexpr size_t kLeaderboardTextBytes = kCacheRows * (2 * kCacheNameBytes + 24) + 1;  // any cache text
bool url_allowed(const char *url, bool insecure_ok);
// The cache file text of a leaderboard reply for game and mode, into text of
// size bytes (kLeaderboardTextBytes holds any); false when the reply does not
// answer that query or a row is incomplete.
bool leaderboard_text(const char *reply, const char *game, const char *mode, char *text, size_t size);
bool outbox_line_valid(const char *line, const char *game, char player[33], char mode[6], long *score);
void event_id(const char *bbs, int64_t offset, const char *line, size_t length, char out[65]);
// The file-creation mask the tool was started with, under which a missing
// data directory is made (main sets its own, private mask).
extern mode_t started_umask;
void synchronize(bool test);
