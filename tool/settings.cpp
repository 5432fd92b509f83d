// The JSON engine and the settings files of GOURLO-CONFIG: every JSON text is
// read and changed through SQLite's JSON functions on one in-memory database,
// settings files are read whole under a size limit and saved through
// atomic_text (save.cpp). Fatal errors end the process through die.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

#include "tool/tool.h"

const char kJsonExtract[] = "SELECT json_extract(?1,?2)";
const char kJsonType[] = "SELECT CASE WHEN json_valid(?1) THEN json_type(?1) END";
const char kJsonSetText[] = "SELECT json_set(?1,?2,?3)";
const char kJsonSetJson[] = "SELECT json_set(?1,?2,json(?3))";
const char kJsonPretty[] = "SELECT json_pretty(?1)";
const char kJsonPathType[] = "SELECT json_type(?1,?2)";

const char kSettingsPath[] = "gourlo.json";
const char kCredentialPath[] = "hub/sync.json";

sqlite3 *json_db = nullptr;

bool json_open(void) {
  if (sqlite3_open(":memory:", &json_db) == SQLITE_OK) return true;
  sqlite3_close(json_db);
  json_db = nullptr;
  return false;
}

void json_close(void) {
  sqlite3_close(json_db);
  json_db = nullptr;
}

// Runs one statement with up to three text arguments (absent ones stay NULL)
// and returns a new copy of the first column of its first row, or nothing.
char *json_query(const char *statement, const char *a1, const char *a2, const char *a3) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(json_db, statement, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  const char *args[3] = {a1, a2, a3};
  for (int i = 0; i < 3; i++)
    if (args[i]) sqlite3_bind_text(stmt, i + 1, args[i], -1, SQLITE_TRANSIENT);
  char *result = nullptr;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    const unsigned char *text = sqlite3_column_text(stmt, 0);
    if (text) result = strdup((const char *)text);
  }
  sqlite3_finalize(stmt);
  return result;
}

bool json_is_object(const char *text) {
  char *type = json_query(kJsonType, text);
  bool object = type && strcmp(type, "object") == 0;
  free(type);
  return object;
}

void die(const char *message) {
  fprintf(stderr, "GOURLO: %s\n", message);
  exit(1);
}

read_result read_whole(FILE *file, char **text) {
  *text = nullptr;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || size > kMaxJsonBytes) {
    fclose(file);
    return read_too_large;
  }
  rewind(file);
  char *whole = (char *)malloc((size_t)size + 1);
  if (!whole) {
    fclose(file);
    return read_no_memory;
  }
  size_t got = fread(whole, 1, (size_t)size, file);
  fclose(file);
  if (got != (size_t)size) {
    free(whole);
    return read_short;
  }
  whole[size] = '\0';
  *text = whole;
  return read_done;
}

char *read_json(const char *path, bool missing_ok) {
  FILE *file = fopen(path, "rb");
  if (!file) {
    if (errno == ENOENT && missing_ok) {
      char *empty = strdup("{}");
      if (!empty) die("Out of memory");
      return empty;
    }
    die("Cannot read configuration");
  }
  char *text;
  switch (read_whole(file, &text)) {
    case read_too_large:
      die("Configuration too large");
    case read_no_memory:
      die("Out of memory");
    case read_short:
      die("Configuration read failed");
    case read_done:
      break;
  }
  if (!json_is_object(text)) {
    free(text);
    die("Invalid JSON object; configuration preserved");
  }
  return text;
}

char *required(const char *document, const char *path) {
  char *value = json_query(kJsonExtract, document, path);
  if (!value || !value[0]) {
    free(value);
    die("Required configuration field missing");
  }
  return value;
}

void set(char **document, const char *path, const char *value, bool as_json) {
  char *changed = json_query(as_json ? kJsonSetJson : kJsonSetText, *document, path, value);
  if (!changed) die("Cannot update JSON settings");
  // json_set quietly changes nothing when a member on the path is not an
  // object (say "score_sharing": 5); saying "saved" then would be a lie.
  char *type = json_query(kJsonPathType, changed, path);
  if (!type) {
    free(changed);
    die("Cannot update JSON settings");
  }
  free(type);
  free(*document);
  *document = changed;
}

void save_json(const char *path, const char *document, save_slot *slot) {
  save_slot none = {"", -1};
  char *pretty = json_query(kJsonPretty, document);
  bool saved = pretty && atomic_text_in(slot ? slot : &none, path, pretty, 1, 0600);
  free(pretty);
  if (!saved) die("Cannot safely save configuration");
}
