// Survivor profiles: one small file per caller, "data/profile-KEY.tsv",
// holding the handle with its pipe codes, the gender and the class. A
// returning survivor is welcomed back; a new one chooses a handle, previews
// it, picks a gender and a class, and the profile is saved.
#include <errno.h>
#include <glob.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/od.h"
#include "game/game.h"

static bool welcome_back(void);
static void new_survivor(void);
static void handle_entry(char *entry);
static int preview_handle(const char *entry);
static void choose_gender(void);
static void choose_class(void);
static bool profile_save(void);
static void profile_leftovers_remove(void);
static void handle_trim(char *handle);

// ---- File layout ----
// One line: handle, gender, class, tab-separated. The handle is printable
// ASCII with its pipe codes, 1 to 127 characters, no tab, no blank at either
// end (one stored with them is read without them).
// The gender and the class are read as "%d" reads them; a number beyond int
// gives the nearest limit, so a class out of range is refused as any other.
static const char profile_line_format[] = "%s\t%d\t%d\n";
static const char profile_handle_format[] = "%127[^\t]%n";
// A save writes "%s.%ld.tmp" beside the profile, with the saving door's process id.
static const char profile_temporary_format[] = "%s.%ld.tmp";
static const char profile_temporary_pattern[] = "data/profile-*.tsv.*.tmp";
constexpr int profile_line_limit = 256;
constexpr int class_count = 5;

// ---- Handle entry ----
constexpr int entry_limit = 55;

// ---- Class screen ----
struct class_line {
  int colour;
  const char *text;
};
static const class_line class_lines[class_count] = {
    {11, "[1] CARVER     +4 carving damage"},
    {10, "[2] WARDEN     +20 starting sanity"},
    {14, "[3] ALCHEMIST  +12 starting candy"},
    {13, "[4] SCOUT      +15 starting stamina"},
    {15, "[5] MEDIUM     +1 starting clue"},
};

void profile_setup(void) {
  profile_leftovers_remove();
  if (profile_path[0] && profile_load() && welcome_back()) return;
  new_survivor();
  // A survivor chosen while the caller was lost holds only fallback choices;
  // writing it would replace a good stored profile.
  if (!od_carrier()) return;
  if (!profile_save()) {
    header("PROFILE SAVE ERROR");
    put(3, 7, 12, "Profile save failed: check caller ID/permissions");
    waitc();
  }
}

// Reads the stored survivor; false when the file is missing or damaged.
bool profile_load(void) {
  FILE *file = fopen(profile_path, "r");
  if (!file) return false;
  char line[profile_line_limit];
  bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  if (!read) return false;
  line[strcspn(line, "\n")] = '\0';
  char handle[sizeof display_handle];
  int stored_gender = 0, stored_class = 0, used = 0;
  if (sscanf(line, profile_handle_format, handle, &used) != 1 || used <= 0) return false;
  const char *numbers = line + used;
  if (!scan_int(&numbers, &stored_gender) || !scan_int(&numbers, &stored_class)) return false;
  handle_trim(handle);
  if (handle[0] == '\0' || stored_class < 0 || stored_class >= class_count) return false;
  snprintf(display_handle, sizeof display_handle, "%s", handle);
  gender = stored_gender;
  player_class = stored_class;
  make_plain_handle(display_handle);
  return true;
}

// The welcome screen; true when the caller keeps the stored survivor.
static bool welcome_back(void) {
  header("WELCOME BACK");
  put(3, 5, 14, "YOUR SURVIVOR PROFILE WAS FOUND:");
  render_handle(4, 8, display_handle);
  put(3, 11, 11, "[C] CONTINUE WITH THIS SURVIVOR");
  put(3, 13, 7, "[N] CREATE A NEW SURVIVOR");
  for (;;) {
    int key = upper_key(true);
    if (key == 'C') return true;
    if (key == 'N' || !od_carrier()) return false;
  }
}

static void new_survivor(void) {
  while (od_carrier()) {
    char entry[entry_limit + 1];
    handle_entry(entry);
    int answer = preview_handle(entry);
    if (answer == 'Y') {
      snprintf(display_handle, sizeof display_handle, "%s", entry);
      make_plain_handle(display_handle);
      break;
    }
  }
  choose_gender();
  choose_class();
}

// Draws the handle screen and edits one line into entry, without blanks at
// either end ("TRAVELER" when nothing else is left).
static void handle_entry(char *entry) {
  header("CHOOSE YOUR SURVIVOR");
  put(3, 4, 14, "PIPE COLOR KEY - TYPE CODES");
  put(3, 5, 14, "INTO YOUR HANDLE:");
  for (int colour = 1; colour <= 15; colour++) {
    char code[8];
    snprintf(code, sizeof code, "|%02d", colour);
    put(3 + (colour - 1) % 5 * 8, 6 + (colour - 1) / 5 * 2, colour, code);
  }
  put(3, 13, 7, "Up to 24 visible characters; color codes don't count.");
  put(3, 15, 11, "Example: |04Sti|01ng|04Ray");
  put(3, 17, 11, "> ");
  od_set_cursor(17, 5);

  int length = 0;
  while (od_carrier()) {
    int key = read_key(true);
    if (key == '\r') {
      od_disp_str("\n\r");
      break;
    }
    if (key == '\b' || key == key_delete) {
      if (length > 0) {
        length--;
        od_disp_str("\b \b");
      }
    } else if (key >= 0x20 && key <= 0x7E && length < entry_limit) {
      entry[length++] = (char)key;
      const char echo[2] = {(char)key, '\0'};
      od_disp_str(echo);
      if (!od_carrier()) break;
    }
  }
  entry[length] = '\0';
  handle_trim(entry);
  if (entry[0] == '\0') snprintf(entry, entry_limit + 1, "TRAVELER");
}

// Removes the blanks at the start and the end of a handle.
static void handle_trim(char *handle) {
  size_t start = strspn(handle, " ");
  size_t length = strlen(handle + start);
  while (length > 0 && handle[start + length - 1] == ' ') length--;
  memmove(handle, handle + start, length);
  handle[length] = '\0';
}

// The preview screen: 'Y' when accepted, 'N' to change it, 0 when the caller is gone.
static int preview_handle(const char *entry) {
  header("HANDLE PREVIEW");
  put(3, 6, 14, "YOUR NAME WILL LOOK LIKE THIS:");
  render_handle(5, 9, entry);
  put(3, 13, 11, "[Y] YES, KEEP IT    [N] CHANGE IT");
  for (;;) {
    int key = upper_key(true);
    if (key == 'Y' || key == 'N') return key;
    if (!od_carrier()) return 0;
  }
}

static void choose_gender(void) {
  header("SURVIVOR IDENTITY");
  put(3, 6, 14, "CHOOSE M / F (COSMETIC ONLY)");
  gender = 0;
  for (;;) {
    int key = upper_key(true);
    if (key == 'M' || key == 'F') {
      gender = key == 'F';
      return;
    }
    if (!od_carrier()) return;
  }
}

static void choose_class(void) {
  header("CHOOSE YOUR CLASS");
  for (int i = 0; i < class_count; i++) put(3, 5 + 2 * i, class_lines[i].colour, class_lines[i].text);
  player_class = 0;
  for (;;) {
    int key = upper_key(true);
    if (key >= '1' && key < '1' + class_count) {
      player_class = key - '1';
      return;
    }
    if (!od_carrier()) return;
  }
}

// Writes the profile through a temporary file renamed over the old one, so a
// failed write leaves the stored profile as it was.
static bool profile_save(void) {
  if (!profile_path[0]) return false;
  char temporary[sizeof profile_path + 24];
  snprintf(temporary, sizeof temporary, profile_temporary_format, profile_path, (long)getpid());
  FILE *file = fopen(temporary, "w");
  if (!file) return false;
  bool written = fprintf(file, profile_line_format, display_handle, gender, player_class) > 0;
  written = fflush(file) == 0 && written;
  written = fsync(fileno(file)) == 0 && written;
  written = fclose(file) == 0 && written;
  if (written && rename(temporary, profile_path) == 0) return true;
  unlink(temporary);
  return false;
}

// Removes the temporary files of profile saves whose door process no longer
// runs (killed between writing and renaming); those of running doors stay.
static void profile_leftovers_remove(void) {
  glob_t found;
  if (glob(profile_temporary_pattern, 0, nullptr, &found) != 0) return;
  for (size_t i = 0; i < found.gl_pathc; i++) {
    const char *name = found.gl_pathv[i];
    const char *tsv = strstr(name, ".tsv.");
    char *end = nullptr;
    long pid = tsv ? strtol(tsv + 5, &end, 10) : 0;
    if (pid <= 0 || pid != (pid_t)pid || strcmp(end, ".tmp") != 0) continue;
    if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) unlink(name);
  }
  globfree(&found);
}
