// The screens between start-up and play, and the lobby: the sound screen,
// the October offer with its opening slide show, and the lobby loop with its
// keys, its once-a-second chat status refresh and the figure that walks
// along the bottom while nobody types.
#include <cstdio>

#include "door/od.h"
#include "game/game.h"

static void opening_show(void);
static void lobby_draw(void);
static void lobby_play(int key);
static void idle_walk(int figure);

// ---- Sound screen ----
static const char test_scale[] = "MFT150O4L8CDEFGAB>C";

// ---- Opening slide show ----
constexpr int opening_polls = 60;
constexpr uint32_t opening_poll_ms = 100;

// ---- Lobby ----
constexpr uint32_t lobby_poll_ms = 50;
constexpr int status_refresh_ms = 1000;
constexpr int idle_walk_ms = 8000;

// ---- Idle figures: they take turns, the cat first after every redraw ----
struct idle_figure {
  const char *text;
  int colour;
};
static const idle_figure idle_figures[2] = {
    {" /\\_/\\ ", 8},
    {" .-.-. ", 7},
};
constexpr int idle_first_column = 4;
constexpr int idle_last_column = 36;
constexpr uint32_t idle_step_ms = 65;

void sound_screen(void) {
  header("SYNCTERM ANSI MUSIC");
  put(3, 5, 14, "GOURLO CAN PLAY ANSI MUSIC NOTES.");
  put(3, 7, 11, "[T] TEST MELODY");
  put(3, 9, 11, "[Y] ENABLE SOUND  [N] SILENT");
  put(3, 12, 7, "Requires ANSI music-capable terminal.");
  put(3, 14, 8, "SyncTERM: enable ANSI music in setup.");
  while (od_carrier()) {
    int key = upper_key(true);
    if (key == 'N') {
      sound_enabled = 0;
      return;
    }
    if (key == 'Y') {
      sound_enabled = 1;
      return;
    }
    if (key == 'T') {
      sound_enabled = 1;
      play_music(test_scale);
      put(3, 19, 14, "Did you hear the scale? Choose Y/N.");
    }
  }
}

void opening_offer(void) {
  header("THE NIGHT IT BEGAN");
  put(3, 6, 14, "WELCOME TO THE HARVEST, SURVIVOR.");
  render_handle(3, 8, display_handle);
  put(3, 11, 11, "[G] GO STRAIGHT TO THE LOBBY");
  put(3, 13, 14, "[W] WATCH THE 60-SECOND OPENING");
  for (;;) {
    int key = upper_key(true);
    if (key == 'W') {
      opening_show();
      return;
    }
    if (key == 'G' || !od_carrier()) return;
  }
}

// Ten slides of about six seconds. Two Q presses with no other key between
// them skip the rest, even across a slide change.
static void opening_show(void) {
  if (sound_enabled) play_song(0);
  int skips = 0;
  for (int slide = 0; slide < opening_slide_count; slide++) {
    if (!od_carrier()) return;
    bool awakening = slide >= 7;
    header(slide < 4 ? "THE PUMPKIN STAND" : !awakening ? "THE ROAD HOME" : "THE AWAKENING");
    gourlo_art(art_panel_column, art_panel_row, awakening ? 2 : 0);
    prose(8, awakening ? 12 : 14, lines[slide]);
    put(3, 19, 8, "Q TWICE: SKIP TO GAME LOBBY");
    for (int poll = 0; poll < opening_polls; poll++) {
      int key = upper_key(false);
      if (key == 'Q') {
        if (++skips > 1) return;
      } else if (key != 0) {
        skips = 0;
      }
      od_sleep(opening_poll_ms);
    }
  }
}

void lobby(void) {
  while (od_carrier()) {
    season_bind();
    lobby_draw();
    int idle = 0;
    int figure = 0;
    for (;;) {
      if (!od_carrier()) return;
      int key = upper_key(false);
      if (key == 0) {
        idle += (int)lobby_poll_ms;
        od_sleep(lobby_poll_ms);
        if (idle % status_refresh_ms == 0 && chat_enabled()) chat_status_line();
        if (idle >= idle_walk_ms) {
          idle = 0;
          if (!chat_enabled()) {
            idle_walk(figure);
            figure = 1 - figure;
          }
        }
        continue;
      }
      if (key == 'Q' || key == key_escape) return;
      if (key == 'C') {
        if (chat_enabled()) chat_room();
      } else {
        lobby_play(key);
      }
      quit_requested = 0;
      break;
    }
  }
}

static void lobby_draw(void) {
  const season_record &month = seasons[season_index];
  bool october = season_index == october_index;
  bool final_night = october && season_day == 31;
  header(month.title);
  if (october)
    gourlo_art(art_panel_column, art_panel_row, final_night ? 2 : 0);
  else
    seasonal_draw(art_panel_column, art_panel_row, 0);
  put(3, 5, 14, october ? "THE HARVEST HAS TEETH." : month.name);
  prose(7, 7, october ? "You brought home a pumpkin. Something else came home with you." : month.goal);
  put(3, 11, 11, "[S] STORY - 8 MONTHLY STAGES");
  put(3, 13, 14, "[D] DAILY - ONE DATED CHALLENGE");
  put(3, 15, 10, "[H] HALL OF FAME (STORY / DAILY)");
  put(3, 17, 7, "[Q] RETURN TO BBS");
  char date_line[80];
  if (final_night)
    snprintf(date_line, sizeof date_line, "HALLOWEEN: FINAL BOSS, EXTRA DAMAGE!");
  else
    snprintf(date_line, sizeof date_line, "%s %02d, %04d UTC - NEW MONTH, NEW STORY", month.name, season_day,
             season_year);
  put(3, 19, 14, date_line);
  chat_status_line();
}

// The lobby's S (story mode), D (daily challenge) and H (hall of fame) keys,
// and every other key but C, Q and Esc, land here; the others only redraw
// the lobby.
static void lobby_play(int key) {
  if (key == 'S')
    run(0);
  else if (key == 'D')
    run(1);
  else if (key == 'H')
    hall();
}

// One figure walks along row 21 from column 4 to 36, two columns a step,
// rubbing itself out behind. Keys typed meanwhile wait in the input queue.
static void idle_walk(int figure) {
  const idle_figure &walker = idle_figures[figure];
  for (int column = idle_first_column; column <= idle_last_column; column += 2) {
    put(column, chat_status_row, walker.colour, walker.text);
    od_sleep(idle_step_ms);
    put(column, chat_status_row, 0, "        ");
  }
}
