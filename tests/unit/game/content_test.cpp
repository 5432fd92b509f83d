// The content tables against the rules the screens depend on: counts,
// lengths, case and characters of the texts, how the paragraphs wrap on the
// screen, and the byte layouts and colours of the pictures.
#include "game/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

bool printable_ascii(const char *text) {
  for (const char *p = text; *p; p++)
    if (*p < 0x20 || *p > 0x7E) return false;
  return true;
}

bool has_lower_case(const char *text) {
  for (const char *p = text; *p; p++)
    if (*p >= 'a' && *p <= 'z') return true;
  return false;
}

// Rows that the screen's word wrap at the given width fills with the text:
// words joined by one blank while they fit, longer words cut into pieces.
int wrapped_rows(const char *text, size_t width) {
  std::vector<std::string> words;
  std::string word;
  for (const char *p = text;; p++) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  int rows = 0;
  size_t line = 0;
  for (std::string w : words) {
    if (line && line + 1 + w.size() <= width) {
      line += 1 + w.size();
      continue;
    }
    if (line) rows++;
    while (w.size() > width) {
      rows++;
      w.erase(0, width);
    }
    line = w.size();
  }
  return rows + (line ? 1 : 0);
}

// Checks one text: present, printable ASCII, within a length.
void expect_text(const char *text, size_t max_length, const std::string &where) {
  ASSERT_NE(text, nullptr) << where;
  EXPECT_GT(std::strlen(text), 0u) << where;
  EXPECT_LE(std::strlen(text), max_length) << where << ": \"" << text << "\"";
  EXPECT_TRUE(printable_ascii(text)) << where;
}

}  // namespace

// ---- October opening ----

TEST(ContentOpening, TenUpperCaseLinesOfAtMost44) {
  EXPECT_STREQ(lines[0], "OCTOBER. THE LAST LIGHT OF THE HARVEST.");
  EXPECT_STREQ(lines[9], "THE HARVEST HAS TEETH. SURVIVE THE NIGHT.");
  for (int i = 0; i < opening_slide_count; i++) {
    std::string where = "opening line " + std::to_string(i);
    expect_text(lines[i], 44, where);
    EXPECT_FALSE(has_lower_case(lines[i])) << where;
  }
}

// ---- Story campaign ----

TEST(ContentSeasons, NamesTitlesAndGoalsAsGiven) {
  struct {
    const char *name, *title, *goal;
  } const given[month_count] = {
      {"January", "THE FROZEN MIDNIGHT", "Rebuild the clock and thaw the town."},
      {"February", "THE HEARTBREAK ENGINE", "Return the letters before the final dance."},
      {"March", "THE STOLEN SPRING", "Break the vault and return the first rain."},
      {"April", "THE STORM-EGG HEIST", "Rescue the fair from the nesting storm."},
      {"May", "THE THORN QUEEN", "Free the garden from its hungry crown."},
      {"June", "THE SUN THAT WOULD NOT SET", "Restore sunset before the harbor burns."},
      {"July", "THE FIREWORK REBELLION", "Stop the fortress and save the festival."},
      {"August", "THE UNDERTOW ARCADE", "Return the memories and break the undertow."},
      {"September", "THE BELL AFTER DARK", "Stop the bell and keep tomorrow unwritten."},
      {"October", "A HALLOWEEN NIGHTMARE", "Survive the harvest and defeat Gourlo."},
      {"November", "THE FEAST OF SHADOWS", "Break the feast and bring the missing guests home."},
      {"December", "THE MIDNIGHT SLEIGH", "Return the stars before the sleigh departs."},
  };
  for (int m = 0; m < month_count; m++) {
    EXPECT_STREQ(seasons[m].name, given[m].name);
    EXPECT_STREQ(seasons[m].title, given[m].title);
    EXPECT_STREQ(seasons[m].goal, given[m].goal);
  }
}

TEST(ContentSeasons, JanuaryAndOctoberRecordsAsGiven) {
  const season_record &jan = seasons[0];
  EXPECT_STREQ(jan.intro,
               "The town clock stopped at midnight. Frost is growing inside the wires. Find its "
               "eight broken gears before the winter steals the sunrise.");
  EXPECT_STREQ(jan.ending, "The clock strikes dawn. Warm light returns to every window.");
  const char *const jan_places[stage_count] = {
      "FROSTBOUND STATION", "THE ICE ROAD",  "SNOWGLASS WORKSHOP", "THE SILENT RESERVOIR",
      "THE FROZEN ARCHIVE", "AURORA BRIDGE", "MIDNIGHT CLOCKWORK", "THE WINTER CROWN"};
  const char *const jan_bosses[stage_count] = {
      "RIME RUNNER",      "BLACK ICE HOUND", "SNOWGLASS GOLEM", "THE DEEP FREEZE",
      "ARCHIVIST OF ICE", "AURORA SERPENT",  "CLOCKWORK YETI",  "THE MIDNIGHT KING"};
  const season_record &oct = seasons[october_index];
  const char *const oct_places[stage_count] = {
      "THE PUMPKIN PATCH", "DEAD END ROAD",       "THE HAUNTED GARAGE",    "CORNFIELD OF LIES",
      "THE CRYPT CELLAR",  "THE SCARECROW COURT", "THE ROT KING'S GARDEN", "GOURLO'S THRONE"};
  const char *const oct_bosses[stage_count] = {
      "RANCID ROOT", "HEADLIGHT HARVESTER", "WRENCH WRAITH", "MAIZE MAULER",
      "BONE GOURD",  "SCARECROW JUDGE",     "ROT KING",      "GOURLO THE UNDEAD"};
  for (int k = 0; k < stage_count; k++) {
    EXPECT_STREQ(jan.places[k], jan_places[k]);
    EXPECT_STREQ(jan.bosses[k], jan_bosses[k]);
    EXPECT_STREQ(oct.places[k], oct_places[k]);
    EXPECT_STREQ(oct.bosses[k], oct_bosses[k]);
  }
  EXPECT_STREQ(oct.stage_clues[0], "Rotten vines conceal a buried lantern.");
  EXPECT_STREQ(oct.stage_clues[7], "Gourlo waits behind the black gate.");
  EXPECT_STREQ(oct.stage_discoveries[0], "A black root curls around a forgotten coin.");
  EXPECT_STREQ(oct.stage_discoveries[7], "A scorched crown waits below the throne.");
}

// Every month's texts fit where the screens put them: the intro above the
// goal (rows 5 to 12 at width 39, the goal from row 14), the ending above the
// prose limit (rows 7 to 20), a place after "MISSION 01: " in a 37-character
// title, a guardian after "BOSS: " in 41 columns, and the daily omen joined
// with the goal above the choices (rows 7 to 11).
TEST(ContentSeasons, TextsFitTheirScreens) {
  for (int m = 0; m < month_count; m++) {
    const season_record &s = seasons[m];
    std::string month = s.name;
    expect_text(s.intro, 400, month + " intro");
    expect_text(s.ending, 400, month + " ending");
    EXPECT_LE(wrapped_rows(s.intro, 39), 8) << month;
    EXPECT_LE(wrapped_rows(s.ending, 39), 14) << month;
    for (int k = 0; k < stage_count; k++) {
      std::string stage = month + " stage " + std::to_string(k + 1);
      expect_text(s.places[k], 25, stage + " place");
      expect_text(s.bosses[k], 35, stage + " guardian");
      EXPECT_FALSE(has_lower_case(s.places[k])) << stage;
      EXPECT_FALSE(has_lower_case(s.bosses[k])) << stage;
    }
    for (int o = 0; o < omen_count; o++) {
      std::string omen_and_goal = std::string(omens[o]) + " " + s.goal;
      EXPECT_LE(wrapped_rows(omen_and_goal.c_str(), 39), 5) << month << " omen " << o;
    }
  }
}

// October alone has stage and discovery lines of its own: a stage line is
// the 41-character message of the stage screen, a discovery line fills at
// most rows 12 to 14 at width 40. The other months build theirs by rule.
TEST(ContentSeasons, OnlyOctoberStoresStageAndDiscoveryLines) {
  for (int m = 0; m < month_count; m++) {
    for (int k = 0; k < stage_count; k++) {
      std::string stage = std::string(seasons[m].name) + " stage " + std::to_string(k + 1);
      if (m != october_index) {
        EXPECT_EQ(seasons[m].stage_clues[k], nullptr) << stage;
        EXPECT_EQ(seasons[m].stage_discoveries[k], nullptr) << stage;
        continue;
      }
      expect_text(seasons[m].stage_clues[k], 41, stage + " line");
      expect_text(seasons[m].stage_discoveries[k], 120, stage + " discovery");
      EXPECT_LE(wrapped_rows(seasons[m].stage_discoveries[k], 40), 3) << stage;
    }
  }
}

// ---- Daily challenge ----

TEST(ContentDaily, OctoberChaptersAsGivenAndWithinLimits) {
  const char *const titles[october_days] = {
      "THE CANDY TAX",       "WHISPERS IN THE HAY", "MIDNIGHT MILE",       "WITCHES' RECEIPT",
      "THE SCARECROW'S EYES", "DEAD RADIO",         "ROTTEN APPLES",       "GHOST IN THE TRUNK",
      "THE BONE MARKET",     "FIVE BLACK CATS",     "THE EMPTY PORCH",     "CORNFIELD SIGNAL",
      "THE MISSING FARMER",  "CANDLE THIEF",        "SALT IN THE WIND",    "THE RUSTED GATE",
      "PUMPKIN FEVER",       "THE CRYING WELL",     "THE HEADLESS DRIVER", "HOLLOW FOOTSTEPS",
      "THE GRAVEYARD SHIFT", "FROSTBITE HARVEST",   "THE BROKEN MIRROR",   "THE LAST MATCH",
      "THE HUNGRY ROAD",     "CROW'S JUDGMENT",     "THE HAUNTED AUCTION", "THE CIDER CURSE",
      "THE LANTERN KEEPER",  "THE BLACK HARVEST",   "ALL HALLOWS' EVE"};
  const char *const decisions[october_days] = {
      "PAY THE TOLL",      "FOLLOW THE VOICE", "CROSS THE MILE",  "SIGN THE BILL",
      "FACE THE EYES",     "TUNE THE RADIO",   "DIG THE ROOTS",   "OPEN THE TRUNK",
      "BARGAIN FOR BONES", "CROSS THE CATS",   "ENTER THE PORCH", "TRACE THE SIGNAL",
      "FIND THE FARMER",   "CHASE THE THIEF",  "BRAVE THE WIND",  "UNLOCK THE GATE",
      "CURE THE FEVER",    "ANSWER THE WELL",  "TAKE THE RIDE",   "STOP THE STEPS",
      "PUNCH THE CLOCK",   "BREAK THE FROST",  "FACE THE MIRROR", "STRIKE THE MATCH",
      "CROSS THE ROAD",    "PLEAD YOUR CASE",  "RAISE YOUR BID",  "BREAK THE CURSE",
      "FOLLOW THE LIGHT",  "REAP THE HARVEST", "CHALLENGE GOURLO"};
  for (int d = 0; d < october_days; d++) {
    std::string day = "October " + std::to_string(d + 1);
    EXPECT_STREQ(daily_chapters[d], titles[d]) << day;
    EXPECT_STREQ(daily_decisions[d], decisions[d]) << day;
    expect_text(daily_events[d], 76, day + " event");
    expect_text(daily_results[d], 41, day + " result");
    expect_text(daily_safe_results[d], 67, day + " safe result");
  }
  EXPECT_STREQ(daily_events[0],
               "A skeletal collector demands candy or your shadow. Choose what to surrender.");
  EXPECT_STREQ(daily_results[0], "The collector counts your coins twice.");
  EXPECT_STREQ(daily_safe_results[0],
               "You leave candy on the fence. The collector accepts the offering.");
  EXPECT_STREQ(daily_events[30],
               "At midnight, Gourlo demands the last light. The whole town goes dark.");
  EXPECT_STREQ(daily_results[30], "The last light burns inside your chest.");
  EXPECT_STREQ(daily_safe_results[30], "You guard a small flame until the town bells ring again.");
}

TEST(ContentDaily, OmensAsGiven) {
  const char *const given[omen_count] = {
      "A trail of footprints ends at a locked gate.",  "A messenger drops a sealed map and vanishes.",
      "The lights blink in a pattern you recognize.",  "A missing key hangs beyond a broken bridge.",
      "The wind repeats a warning from yesterday.",    "A hidden door opens beneath your feet.",
      "A rival offers a shortcut for a price.",        "Your reflection points toward a secret passage."};
  for (int o = 0; o < omen_count; o++) EXPECT_STREQ(omens[o], given[o]);
}

// ---- Pictures ----

TEST(ContentArt, StoredSizes) {
  EXPECT_EQ(sizeof gourlo_pixels, 1140u);
  EXPECT_EQ(sizeof seasonal_art, 20520u);
  EXPECT_EQ(sizeof seasonal_art[0], 1710u);
}

// Month cells are block characters in the 16 colours over a dark background,
// since a bright background blinks. Each month has a picture of its own.
TEST(ContentArt, MonthPicturesUseBlocksAndDarkBackgrounds) {
  std::set<std::string> distinct;
  for (int m = 0; m < month_count; m++) {
    std::set<int> colours;
    for (int i = 0; i < art_width * art_height; i++) {
      const unsigned char *cell = seasonal_art[m] + i * month_cell_bytes;
      std::string where =
          std::string(seasons[m].name) + " cell " + std::to_string(i / art_width) + "," +
          std::to_string(i % art_width);
      unsigned char ch = cell[month_cell_char];
      EXPECT_TRUE(ch == cp437_full_block || ch == cp437_lower_half || ch == cp437_upper_half)
          << where;
      EXPECT_LE(cell[month_cell_fg], 15) << where;
      EXPECT_LE(cell[month_cell_bg], 7) << where;
      colours.insert(cell[month_cell_fg]);
    }
    EXPECT_GE(colours.size(), 4u) << seasons[m].name;
    distinct.insert(std::string(reinterpret_cast<const char *>(seasonal_art[m]), month_picture_bytes));
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(month_count));
}

// The pumpkin holds what the harvest colour rule recolours: a brown body
// centred on pixel column 15, a green stem above it, a yellow and white face
// in cell rows 7 to 12 (where the face lights up), grey shapes on black.
// Only the face's lower pixels may be bright, which lets the carved face
// flicker on blinking terminals; everything else keeps a dark background.
TEST(ContentArt, PumpkinMeetsTheColourRule) {
  int body_left = art_width, body_right = -1, body_top = art_height, stem_rows = 0;
  bool white = false, grey = false, dark_grey = false;
  for (int r = 0; r < art_height; r++) {
    bool stem_here = false;
    for (int x = 0; x < art_width; x++) {
      const unsigned char *cell = gourlo_pixels + (r * art_width + x) * pumpkin_cell_bytes;
      for (int half = 0; half < 2; half++) {
        int colour = cell[half];
        std::string where = "cell " + std::to_string(r) + "," + std::to_string(x);
        ASSERT_LE(colour, 15) << where;
        if (colour == 6) {
          body_left = std::min(body_left, x);
          body_right = std::max(body_right, x);
          body_top = std::min(body_top, r);
        }
        if (colour == 2 && r < body_top) stem_here = true;
        if (colour == 14) {
          EXPECT_TRUE(r >= 7 && r <= 12) << "yellow outside the face at " << where;
        }
        if (colour == 15) white = true;
        if (colour == 7) grey = true;
        if (colour == 8) dark_grey = true;
        if (half == pumpkin_cell_lower && colour > 7) {
          EXPECT_TRUE(r >= 7 && r <= 12 && (colour == 14 || colour == 15))
              << "bright background outside the face at " << where;
        }
      }
    }
    stem_rows += stem_here;
  }
  EXPECT_EQ(body_left + body_right, 2 * 15);
  EXPECT_GE(body_right - body_left, 20);
  EXPECT_GE(stem_rows, 2);
  EXPECT_TRUE(white && grey && dark_grey);
}
