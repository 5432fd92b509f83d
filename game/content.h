// The game's content as data: the October opening lines, the twelve month
// records of the story campaign, the October daily chapters, the omens of the
// other months and the pictures of the art panel. Nothing here decides
// anything; the screens read these tables and the month's index picks a row.
#pragma once

constexpr int month_count = 12;
constexpr int october_index = 9;
constexpr int stage_count = 8;

// ---- Art panel pictures (game/art_data.cpp) ----
// A picture fills the art panel: 30 cells wide, 19 high, stored row by row
// from its top-left cell without gaps. Each cell is two stacked pixels, so a
// picture is 30 pixels wide and 38 high.
constexpr int art_width = 30;
constexpr int art_height = 19;

// CP437 characters of the pictures.
constexpr unsigned char cp437_full_block = 0xDB;
constexpr unsigned char cp437_lower_half = 0xDC;
constexpr unsigned char cp437_upper_half = 0xDF;

// Pumpkin cell, 2 bytes: the colour of the upper pixel, then of the lower
// pixel. It is drawn as an upper half block, upper colour as foreground and
// lower colour as background.
constexpr int pumpkin_cell_upper = 0;
constexpr int pumpkin_cell_lower = 1;
constexpr int pumpkin_cell_bytes = 2;
constexpr int pumpkin_picture_bytes = art_width * art_height * pumpkin_cell_bytes;

// Month picture cell, 3 bytes: the CP437 character (full, lower half or upper
// half block), the foreground colour, the background colour.
constexpr int month_cell_char = 0;
constexpr int month_cell_fg = 1;
constexpr int month_cell_bg = 2;
constexpr int month_cell_bytes = 3;
constexpr int month_picture_bytes = art_width * art_height * month_cell_bytes;

// The October pumpkin, a jack-o'-lantern whose colours the harvest colour
// rule recomputes: body in colour 6 centred on pixel column 15, stem in
// colour 2, face in 14, 15 and 0, grey clouds and shapes on black.
extern const unsigned char (&gourlo_pixels)[pumpkin_picture_bytes];

// One picture per month, January first; October's is never drawn.
extern const unsigned char (&seasonal_art)[month_count][month_picture_bytes];

// ---- Story campaign (game/story_data.cpp) ----
// One month's campaign. Place and guardian names are upper case. Outside
// October the stage and discovery lines are built by rule from the guardian,
// the goal and the places, so those months leave them null.
struct season_record {
  const char *name;                            // "January" ... "December"
  const char *title;                           // campaign title, upper case
  const char *intro;                           // opening paragraph (not shown in October)
  const char *goal;                            // one sentence
  const char *ending;                          // closing paragraph (not shown in October)
  const char *places[stage_count];             // stage place names
  const char *bosses[stage_count];             // stage guardian names
  const char *stage_clues[stage_count];        // October only: the stage lines
  const char *stage_discoveries[stage_count];  // October only: the discovery lines
};

extern const season_record seasons[month_count];

// ---- October opening (game/opening_data.cpp) ----
// One upper-case line per slide of the opening slide show, at most 44
// characters each: from the pumpkin stand, down the road home, to the
// awakening.
constexpr int opening_slide_count = 10;
extern const char *const lines[opening_slide_count];

// ---- Daily challenge (game/daily_data.cpp) ----
// October's dated chapters, indexed by the day of the month minus 1; day 31
// is the Halloween chapter. Events hold at most 76 characters, risky results
// at most 41 and safe results at most 67.
constexpr int october_days = 31;
extern const char *const daily_chapters[october_days];
extern const char *const daily_events[october_days];
extern const char *const daily_decisions[october_days];
extern const char *const daily_results[october_days];
extern const char *const daily_safe_results[october_days];

// Omens of the daily challenge in the other months.
constexpr int omen_count = 8;
extern const char *const omens[omen_count];

// ---- ANSI music (game/music_data.cpp) ----
// The numbered tunes in ANSI music notation: MF foreground, T tempo,
// O octave, L note length, A-G notes, P pause, < and > octave down and up,
// "." lengthens the note before it.
constexpr int song_count = 25;
extern const char *const song[song_count];
