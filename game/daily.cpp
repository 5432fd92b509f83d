// The daily challenge: one guardian whose stage, starting numbers, event,
// choices and generator seed follow from the UTC date, so that every BBS
// plays the same challenge on the same day. A caller records at most one per
// date: a reservation directory per caller and date keeps a second session
// out while one runs, and "data/daily-lock.tsv" remembers the recorded ones.
// Both are checked and changed only under the write lock of game/scores.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "door/od.h"
#include "game/game.h"

static int daily_open(void);
static void reservation_name(char *name, size_t size);
static bool lock_entry(const char *line, char path[64], int *stamp);
static int daily_recorded(void);
static void daily_release(void);
static void daily_unavailable(void);
static void daily_leave(void);
static int daily_event(void);
static void shadows_choice(void);

char daily_reservation[160] = "";
int daily_reserved = 0;

// ---- Daily lock file: "profile path\tdate stamp\n" per recorded challenge ----
static const char daily_lock_path[] = "data/daily-lock.tsv";
// Read as "%63[^\t]\t%d": the path, then the stamp, which out of the range of
// int reads as the nearest limit and so matches no date.
static const char daily_lock_path_format[] = "%63[^\t]%n";
constexpr int daily_lock_line_bytes = 256;

// ---- Class and tunes ----
constexpr int scout_class = 3;
constexpr int halloween_tune = 9;     // October 31's starting numbers
constexpr int safe_route_tune = 23;   // the safe choice, in October

// ---- The risky choice: five outcomes, the same for every BBS on a date ----
struct risky_outcome {
  int score, coins, hp, energy, keys, blade, clues;
  int october_tune;
};
static const risky_outcome risky_outcomes[5] = {
    // A cache of supplies.
    {100, 12, 0, 0, 0, 0, 0, 18},
    // A wound for a bigger reward.
    {160, 0, -10, 0, 0, 0, 0, 22},
    // An exhausting climb to a key.
    {140, 0, 0, -14, 1, 0, 0, 10},
    // A whetstone for the blade.
    {120, 0, 0, 0, 0, 2, 0, 16},
    // A clue.
    {110, 0, 0, 0, 0, 0, 1, 10},
};

// ---- Texts ----
static const char unavailable_title[] = "DAILY UNAVAILABLE";
static const char unavailable_reason[] = "Already played or running. Return tomorrow!";
static const char unavailable_hint[] = "Story mode is always available.";
static const char intro_title[] = "DAILY NIGHTMARE: ONE BOSS. ONE SHOT.";
static const char intro_text[] =
    "A new dated mission every day: a guardian, supplies, hazards and choices. The UTC date sets the "
    "challenge across all BBSes.";
static const char shortcut_choice[] = "[1] FOLLOW THE DANGEROUS SHORTCUT";
static const char safe_choice[] = "[2] TAKE THE SAFER ROUTE";
static const char october_safe_choice[] = "[2] TAKE A SAFER ROUTE";
static const char shortcut_title[] = "THE SHORTCUT HAS A PRICE";
static const char shortcut_result[] = "You reach a hidden cache. The seal opens, but the guardian knows you are coming.";
static const char october_risky_title[] = "THE HARVEST ANSWERS YOUR CHOICE";
static const char patient_title[] = "THE PATIENT PATH";
static const char patient_result[] = "You arrive rested and ready. The sealed path leads to today's guardian.";
static const char october_safe_title[] = "YOU TAKE THE LONG WAY";
static const char shadows_title[] = "THE SHADOWS OFFER A CHOICE";
static const char *const shadows_offer[2] = {"[1] SEARCH FOR TOKENS [2] REST", "[1] SEARCH FOR CANDY [2] REST"};

void daily_challenge(void) {
  season_bind();
  in_adventure = 1;
  quit_requested = 0;
  seasonal_rng_state = season_stamp != 0 ? (uint32_t)season_stamp : 1;
  if (!daily_open()) {
    daily_unavailable();
    return;
  }
  adventure_reset();
  daily_numbers();

  if (!daily_event() || quit_requested) {
    daily_leave();
    return;
  }
  if (season_day % 3 == 1)
    shadows_choice();
  else
    puzzle();
  if (quit_requested) {
    daily_leave();
    return;
  }
  if (hp > 0) {
    combat();
    if (quit_requested) {
      daily_leave();
      return;
    }
    if (hp > 0) {
      if (Halloween_mode) {
        halloween_epilogue(1);
        return;
      }
      explosion(0);
      record_adventure(1);
      return;
    }
  }
  explosion(1);
  record_adventure(1);
}

// The check and the reservation at the start, under the write lock: 1 when
// this session may play today's challenge.
static int daily_open(void) {
  if (profile_path[0] == '\0' || !storage_ok) return 0;
  char name[sizeof daily_reservation];
  reservation_name(name, sizeof name);
  // A reservation of an earlier date, kept after a failed recording, is
  // given up before today's is made.
  if (daily_reserved && strcmp(name, daily_reservation) != 0) daily_release();

  if (!write_lock_take()) return 0;
  if (daily_recorded()) {
    write_lock_release();
    return 0;
  }
  if (mkdir(name, 0755) == 0) {
    snprintf(daily_reservation, sizeof daily_reservation, "%s", name);
    daily_reserved = 1;
    write_lock_release();
    return 1;
  }
  write_lock_release();
  // Only this session's own reservation, kept from an earlier attempt of
  // today that was not recorded, lets it play again.
  return daily_reserved;
}

// The profile path without its extension, "-", today's date stamp and ".running".
static void reservation_name(char *name, size_t size) {
  const char *dot = strrchr(profile_path, '.');
  int stem = dot ? (int)(dot - profile_path) : (int)strlen(profile_path);
  snprintf(name, size, "%.*s-%d.running", stem, profile_path, season_stamp);
}

// The path and the date stamp of a daily lock entry; false when it has none.
static bool lock_entry(const char *line, char path[64], int *stamp) {
  int used = 0;
  if (sscanf(line, daily_lock_path_format, path, &used) != 1 || used <= 0) return false;
  const char *number = line + used;
  return scan_int(&number, stamp);
}

// Whether the daily lock file holds this profile with today's date stamp.
// A damaged line is passed over; the lines after it still count.
static int daily_recorded(void) {
  FILE *file = fopen(daily_lock_path, "r");
  if (!file) return 0;
  char line[daily_lock_line_bytes];
  char path[64];
  int stamp = 0, found = 0;
  while (!found && fgets(line, sizeof line, file))
    found = lock_entry(line, path, &stamp) && stamp == season_stamp && strcmp(path, profile_path) == 0;
  fclose(file);
  return found;
}

int daily_lock_step(void) {
  if (!write_lock_take()) return 0;
  if (daily_recorded()) {
    write_lock_release();
    daily_release();
    return 1;
  }
  char entry[daily_lock_line_bytes];
  snprintf(entry, sizeof entry, "%s\t%d\n", profile_path, season_stamp);
  int written = append_line(daily_lock_path, entry);
  write_lock_release();
  if (!written) return 0;
  daily_release();
  return 1;
}

// Gives up the reservation this session holds.
static void daily_release(void) {
  if (!daily_reserved) return;
  rmdir(daily_reservation);
  daily_reservation[0] = '\0';
  daily_reserved = 0;
}

// One screen for every refusal. It has no picture, so its lines are not
// kept clear of the art panel.
static void daily_unavailable(void) {
  in_adventure = 0;
  header(unavailable_title);
  put_wide(4, 7, 14, unavailable_reason);
  put(4, 10, 11, unavailable_hint);
  waitc();
}

// Leaving records nothing, so the challenge can be started again today.
static void daily_leave(void) {
  daily_release();
  in_adventure = 0;
  quit_requested = 0;
}

void daily_numbers(void) {
  int d = season_day, m = season_index;
  level = (m + d + season_year) % stage_count;
  hp = 4 * (d % 5) + 78;
  coins = 3 * (d % 7) + 12;
  if (d % 3 == 0) armor_upgrade = 2;
  if (d % 4 == 0) blade_upgrade = 3;
  if (d % 5 == 0) clues += 1;
  if (d % 2 == 0) energy = player_class == scout_class ? 100 : 85;
  if (d % 7 == 0) hp = 4 * (d % 5) + 66;
  if (d % 11 == 0) coins = 3 * (d % 7) + 22;
  if (d % 13 == 0) energy = 65;
  if (d % 17 == 0) blade_upgrade += 2;
  if (m == october_index && d == october_days) {
    level = stage_count - 1;
    hp = 65;
    coins = 9;
    blade_upgrade = 0;
    armor_upgrade = 0;
    play_song(halloween_tune);
  }
}

// The opening screen, the dated event and its two choices: 0 when the
// caller leaves.
static int daily_event(void) {
  bool october = season_index == october_index;
  int d = season_day, m = season_index;
  int j = (d - 1) % october_days;
  const char *place = october ? daily_chapters[j] : places[(d - 1) % stage_count];
  char text[160];

  scene(intro_title);
  snprintf(text, sizeof text, "DAY %02d: %s", d, place);
  put(3, 10, 14, text);
  prose40(12, 11, intro_text);
  waitc();
  if (quit_requested) return 0;

  if (october) {
    scene(daily_chapters[j]);
    prose(7, 14, daily_events[j]);
    snprintf(text, sizeof text, "[1] %s", daily_decisions[j]);
    prose(12, 11, text);
    put(3, 15, 11, october_safe_choice);
  } else {
    snprintf(text, sizeof text, "MISSION %02d: %s", d, place);
    scene(text);
    snprintf(text, sizeof text, "%s %s", omens[(m + (d - 1) / 4) % omen_count], seasons[m].goal);
    prose(7, 14, text);
    put(3, 12, 11, shortcut_choice);
    put(3, 15, 11, safe_choice);
  }

  int choice = 0;
  while (choice == 0) {
    if (!od_carrier()) return 1;
    int key = upper_key(true);
    if (key == 'Q' || key == 27) return 0;
    if (key == '1' || key == '2') choice = key - '0';
  }

  if (choice == 1) {
    int k = october ? (j * 13 + 7) % 5 : (d + m + season_year) % 5;
    const risky_outcome &outcome = risky_outcomes[k];
    score += outcome.score;
    coins += outcome.coins;
    hp += outcome.hp;
    energy += outcome.energy;
    keys += outcome.keys;
    blade_upgrade += outcome.blade;
    clues += outcome.clues;
    if (october) {
      play_song(outcome.october_tune);
      scene(october_risky_title);
      prose(9, 14, daily_results[j]);
    } else {
      scene(shortcut_title);
      prose(9, 14, shortcut_result);
    }
  } else {
    score += 25;
    hp = hp + 6 < 100 ? hp + 6 : 100;
    energy = energy + 8 < 100 ? energy + 8 : 100;
    if (october) {
      play_song(safe_route_tune);
      scene(october_safe_title);
      prose(9, 11, daily_safe_results[j]);
    } else {
      scene(patient_title);
      prose(9, 11, patient_result);
    }
  }
  waitc();
  return 1;
}

// On days 1, 4, 7 ... of a month the shadows' offer stands in for the seal:
// one key, no message after it. Like the seal it leaves a lost caller to the
// runtime's input call, which ends the session.
static void shadows_choice(void) {
  scene(shadows_title);
  put(3, 10, 14, shadows_offer[season_index == october_index]);
  int key = upper_key(true);
  if (key == '1') {
    hp -= 7;
    coins += 8;
  } else if (key == '2') {
    hp = hp + 12 < 100 ? hp + 12 : 100;
  } else if (key == 'Q' || key == key_escape) {
    quit_requested = 1;
  }
}
