// The story campaign's fixed texts: the trunk's supplies with their prices,
// the October opening scene, and the three scenes of the Halloween epilogue.
// The screens in game/story.cpp draw them; the month records themselves are
// in game/story_data.cpp.
#include "game/game.h"

// ---- Trunk: keys 1 to 7, rows 7 to 13 ----
const int trunk_prices[trunk_supply_count] = {7, 9, 10, 8, 15, 16, 14};
const trunk_supply trunk_supplies[trunk_supply_count] = {
    {{"[1] TOKEN BURST      7 tokens (18 damage)", "[1] CANDY BOMB       7 candy   (18 damage)"}},
    {{"[2] POWER SHOT       9 tokens (24 damage)", "[2] SALT SHOT       9 candy   (24 damage)"}},
    {{"[3] SIGNAL FLARE    10 tokens (stun)", "[3] LANTERN FLARE  10 candy   (stun)"}},
    {{"[4] FIELD TONIC      8 tokens (+25 health)", "[4] HOLY CIDER      8 candy   (+25 sanity)"}},
    {{"[5] SHARPEN BLADE 15 tokens (+4 strike)", "[5] SHARPEN BLADE 15 candy (+4 carve)"}},
    {{"[6] ARMOR PLATING 16 tokens (-3 damage)", "[6] ARMOR PLATING 16 tokens (-3 damage)"}},
    {{"[7] WARD LANTERN 14 tokens (+1 stun)", "[7] WARD LANTERN 14 tokens (+1 stun)"}},
};

// ---- October opening: "THE NIGHT IT BEGAN" ----
const story_line night_lines[night_line_count] = {
    {4, 5, 14, "You buy a pumpkin. Maybe two."},
    {4, 6, 14, "The farmer avoids your eyes."},
    {4, 8, 7, "The sky turns black. Radio dies."},
    {4, 9, 7, "Something scratches the back seat."},
};
const story_line night_endings[night_ending_count] = {
    {4, 13, 12, "GOURLO: THE HARVEST HAS BEGUN."},
    {4, 17, 11, "Doors lock. Headlights die."},
    {4, 18, 11, "The nightmare begins."},
};
// The figure in the back seat, three rows from column 38, and the blank that
// hides it again; `put` keeps both clear of the art panel.
const story_line night_figure[3] = {
    {38, 4, 15, "     \xDB\xDB     "},
    {40, 5, 14, "\xDC\xDB\xDB"},
    {41, 6, 15, "\xDB\xDF"},
};
const char night_figure_blank[] = "            ";

// ---- Halloween epilogue ----
const epilogue_scene epilogue_scenes[epilogue_scene_count] = {
    {"HALLOWEEN - THE THIRTEENTH BELL", 6, 12,
     "The town clock strikes thirteen. Gourlo's shadow escapes the shattered throne and climbs the church "
     "steeple.",
     {{3, 13, 14, "[1] CLIMB THE STEEPLE"}, {3, 15, 11, "[2] LIGHT THE WARD LANTERN"}}},
    {"HALLOWEEN - THE LAST FLAME", 6, 14,
     "The last candle in town flickers. The ghosts beg you to save it before the harvest consumes every "
     "name in the graveyard.",
     {{3, 13, 11, "[1] PROTECT THE CANDLE"}, {3, 15, 11, "[2] THROW IT INTO THE DARK"}}},
    {"HALLOWEEN - DAWN BREAKS", 8, 10,
     "The bell falls silent. The first sunrise of November breaks through the black clouds. The surviving "
     "pumpkins turn to ordinary ash.",
     {}},
};
