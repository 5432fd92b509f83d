// The JSON engine and the settings files of GOURLO-CONFIG: every JSON text is
// read and changed through SQLite's JSON functions on one in-memory database,
// settings files are read whole under a size limit, and every file the tool
// replaces goes through atomic_text, the one safe save. Fatal errors end the
// process through die.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size < 0 || size > kMaxJsonBytes) {
    fclose(file);
    die("Configuration too large");
  }
  rewind(file);
  char *text = (char *)malloc((size_t)size + 1);
  if (!text) {
    fclose(file);
    die("Out of memory");
  }
  size_t got = fread(text, 1, (size_t)size, file);
  fclose(file);
  if (got != (size_t)size) {
    free(text);
    die("Configuration read failed");
  }
  text[size] = '\0';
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
  free(*document);
  *document = changed;
}

void save_json(const char *path, const char *document) {
  char *pretty = json_query(kJsonPretty, document);
  bool saved = pretty && atomic_text(path, pretty, 1, 0600);
  free(pretty);
  if (!saved) die("Cannot safely save configuration");
}

// True when the file at path holds exactly text.
static bool same_content(const char *path, const char *text, bool *readable) {
  *readable = false;
  FILE *file = fopen(path, "rb");
  if (!file) return false;
  size_t length = strlen(text);
  char *old = (char *)malloc(length + 2);
  if (!old) {
    fclose(file);
    return false;
  }
  *readable = true;
  size_t got = fread(old, 1, length + 1, file);
  bool same = !ferror(file) && got == length && memcmp(old, text, length) == 0;
  free(old);
  fclose(file);
  return same;
}

// Links the current target under the lowest free "%s.previous.%d" from first.
static bool link_backup(const char *path, int first) {
  char name[kPathBytes];
  for (int number = first;; number++) {
    if (number >= 10000) return false;
    if ((size_t)snprintf(name, sizeof name, "%s.previous.%d", path, number) >= sizeof name) return false;
    if (link(path, name) == 0) return true;
    if (errno != EEXIST) break;
  }
  struct stat st;
  return lstat(name, &st) == 0;
}

// Replaces path with text so that it always holds either its old or its new
// complete content: a temporary file beside it is written, flushed to disk
// and renamed over it, after the old file has been kept as a numbered backup
// (first_backup 0: no backups). Unchanged content is not rewritten.
bool atomic_text(const char *path, const char *text, int first_backup, mode_t mode) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    bool readable;
    bool same = same_content(path, text, &readable);
    if (!readable) return false;
    if (same) return first_backup != 0 || chmod(path, mode) == 0;
  }

  char temp[kPathBytes];
  if ((size_t)snprintf(temp, sizeof temp, "%s.tmp.XXXXXX", path) >= sizeof temp) return false;
  int fd = mkstemp(temp);
  if (fd < 0) return false;
  FILE *file = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    close(fd);
    unlink(temp);
    return false;
  }
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (!written) {
    unlink(temp);
    return false;
  }

  if (first_backup != 0 && lstat(path, &st) == 0 && !link_backup(path, first_backup)) {
    unlink(temp);
    return false;
  }
  if (rename(temp, path) != 0) {
    unlink(temp);
    return false;
  }
  return true;
}
