// The pictures of the art panel: the October pumpkin and one picture per
// month. They are authored here as rows of pixels, one character per
// half-block pixel (38 rows of 30), and turned into the stored byte layouts
// of game/content.h at compile time.
#include "game/content.h"

namespace {

// Colour legend shared by every picture: lower case for the dark colours,
// upper case for the bright ones.
//   .  0 black        k  8 dark grey
//   b  1 blue         B  9 light blue
//   g  2 green        G 10 light green
//   c  3 cyan         C 11 light cyan
//   r  4 red          R 12 light red
//   m  5 magenta      M 13 light magenta
//   o  6 brown        Y 14 yellow
//   w  7 grey         W 15 white
constexpr char legend[] = ".bgcrmowkBGCRMYW";

// Each stored cell stacks two pixels vertically, so a picture has twice as many pixel rows as the
// art panel has cell rows; pixel rows 2r and 2r+1 make up cell row r.
constexpr int pixel_height = art_height * 2;

// Holds one picture as pointers to its text rows. If a picture lists fewer rows than pixel_height,
// aggregate initialisation leaves the remaining pointers null, and pixel_colour then stops the
// build. A picture with too many rows fails to compile as an initialiser with too many elements.
struct pixel_rows {
  const char *row[pixel_height];
};

// Reached only while converting at compile time, where calling one of these
// non-constexpr functions stops the build and names the fault.
void picture_row_is_missing() {}
// Reached when a row's length differs from art_width.
void picture_row_is_not_30_pixels() {}
// Reached when a character has no entry in the legend, for example a space or a lower-case y.
void pixel_is_not_in_the_legend() {}
// Reached by month_cell when both pixels of a cell are different bright colours, so neither can
// become the dark background.
void cell_stacks_two_bright_colours() {}

// Colour number of pixel x of row y.
constexpr int pixel_colour(const pixel_rows &p, int y, int x) {
  // p.row[y] can be null only for a row the picture did not list. The callers keep y below
  // pixel_height and x below art_width.
  const char *row = p.row[y];
  // Checked before the row is read, so a short picture stops the build with this name instead of
  // failing on a null read.
  if (!row) picture_row_is_missing();
  // Counts up to the terminating zero and compares with art_width. The row is recounted on every
  // pixel it gives, which costs only compile time.
  int length = 0;
  while (row[length]) length++;
  // Because the length must equal art_width, the read of row[x] below stays inside the row for
  // every x the loops pass in.
  if (length != art_width) picture_row_is_not_30_pixels();
  // The legend's position is the colour number: for example, 'o' is found at 6 and 'W' at 15. The
  // first match wins.
  for (int colour = 0; colour < 16; colour++)
    if (legend[colour] == row[x]) return colour;
  // The return after this call only completes the function. During constant evaluation the call
  // itself already ends the build.
  pixel_is_not_in_the_legend();
  return 0;
}

// Holds the whole pumpkin: art_height times art_width cells of pumpkin_cell_bytes each.
struct pumpkin_bytes {
  unsigned char bytes[pumpkin_picture_bytes];
};

// The pumpkin stores each cell's two pixel colours as they are.
constexpr pumpkin_bytes build_pumpkin(const pixel_rows &p) {
  // The braces zero every byte. Any byte of a cell that is neither pumpkin_cell_upper nor
  // pumpkin_cell_lower stays 0.
  pumpkin_bytes out{};
  // Cells are laid out row by row. Cell (r, x) starts at (r * art_width + x) * pumpkin_cell_bytes,
  // so cell row 1, column 2 is cell number art_width + 2.
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++) {
      unsigned char *cell = out.bytes + (r * art_width + x) * pumpkin_cell_bytes;
      // The upper pixel of cell row r is pixel row 2r, and the lower is 2r + 1. Colours are 0 to
      // 15, so each fits in an unsigned char.
      cell[pumpkin_cell_upper] = static_cast<unsigned char>(pixel_colour(p, 2 * r, x));
      cell[pumpkin_cell_lower] = static_cast<unsigned char>(pixel_colour(p, 2 * r + 1, x));
    }
  return out;
}

// A month cell is one block character over a background. The background is
// a dark colour (0 to 7), because a bright one would make the cell blink: a
// cell whose two pixels are different bright colours cannot be drawn.
constexpr void month_cell(unsigned char *cell, int upper, int lower) {
  // Starts from an upper half block, drawn in the upper colour over the lower one as background.
  // The two branches below replace this only when it cannot be kept.
  int ch = cp437_upper_half, fg = upper, bg = lower;
  // Two equal pixels become a full block in that colour over black. For example, 5 over 5 gives fg
  // 5, bg 0, and 0 over 0 gives a black block over black.
  if (upper == lower) {
    ch = cp437_full_block;
    bg = 0;
  } else if (upper == 0 || lower > 7) {
    ch = cp437_lower_half;
    fg = lower;
    bg = upper;
  }
  // After the flips, bg can only be above 7 when both pixels are bright and differ. For example, 9
  // over 12 flips to fg 12, bg 9 and stops the build here.
  if (bg > 7) cell_stacks_two_bright_colours();
  cell[month_cell_char] = static_cast<unsigned char>(ch);
  cell[month_cell_fg] = static_cast<unsigned char>(fg);
  cell[month_cell_bg] = static_cast<unsigned char>(bg);
}

// Holds the stored bytes of all months, one row of month_picture_bytes per month, indexed like
// month_pictures.
struct month_bytes {
  unsigned char bytes[month_count][month_picture_bytes];
};

// out points at one month's row of month_bytes. Cell (r, x) takes month_cell_bytes starting at (r
// * art_width + x) * month_cell_bytes, fed with pixel rows 2r and 2r + 1, as for the pumpkin.
constexpr void build_month(const pixel_rows &p, unsigned char *out) {
  for (int r = 0; r < art_height; r++)
    for (int x = 0; x < art_width; x++)
      month_cell(out + (r * art_width + x) * month_cell_bytes, pixel_colour(p, 2 * r, x),
                 pixel_colour(p, 2 * r + 1, x));
}

// ---- Pictures ----

// The pumpkin: a jack-o'-lantern under a crescent moon, clouds and bats.
constexpr pixel_rows pumpkin = {{
    "..............................",
    "........................ww....",
    "...kkkk..................ww...",
    ".wwwwwwwww................ww..",
    "kkwwwwwwwwwkk.....g.......wkw.",
    "..wwwwwwwww....gg.........www.",
    "....kkkk.......gg.........www.",
    "...............ggg.......www..",
    ".......k...k..gggg.....kwww...",
    ".......ww.ww...ggggg.wwww.....",
    "........www....gg..gkkkwwwkk..",
    "..............ggg.....wwwww...",
    "...k.k.......ggggg............",
    "..........ooroooorooo.........",
    "........ooYrooooooroYoo.......",
    ".......ooYYYoooooooYYYoo......",
    ".....oooYYWYYoooooYYWYYooo....",
    ".....ooYYYYYYYoooYYYYYYYoo....",
    "....oooorooooooYooooroooooo...",
    "...oooooroooooYYYooorooooooo..",
    "...ooooroooooooooooooroooooo..",
    "..oooooYYoooooooooooorYYooooo.",
    "..oooooYYYYooYYYYYooYYYYooooo.",
    "..oooooYYYYYYYYYYYYYYYYYooooo.",
    "..ooooorYYYYYYYYYYYYYYYoooooo.",
    "..ooooorooYYYYoooYYYYrooooooo.",
    "..ooooorooooooooooooorooooooo.",
    "..ooooorooooooooooooorooooooo.",
    "...ooooroooooooooooooroooooo..",
    "...ooooorooooooooooorooooooo..",
    "....ooooroooooooooooroooooo...",
    ".....ooooroooooooooorooooo....",
    ".....ooooroooooooooroooooo....",
    ".......ooorooooooooroooo......",
    "........ooorooooooroooo.......",
    "..........ooroooorooo.........",
    ".ggg.ggg.ggg.ggo.ggg.ggg.ggg.g",
    "gggggggggggggggggggggggggggggg",
}};

// January: the frozen clock tower at midnight under the aurora, snowed-in houses with frosted windows.
constexpr pixel_rows january_rows = {{
    "..................C..C........",
    "........W......CGGgGGgG.C.....",
    "C...........C.GGgggggggGG.....",
    "g..C........gGgc.g.g.g.ggGGC..",
    "gGGG..C..CGGgg.b.......g.ggGG.",
    ".gggGGgGGggg.gCbC........g.ggG",
    ".g.ggggggg.g..CbC..........g.g",
    ".....g.g.g...CbbbC...........g",
    "............CCbbbCC........W..",
    "..W.........CbbbbbC...........",
    "..........WWWWWWWWWWW.........",
    "..........wwwwwwwwwww.........",
    "...........wwwbbbwww..........",
    "......W....kbbWbbbbk....W.....",
    "...........bbWWbbWbb..........",
    "...........bWWWbWWWb..........",
    "...........bwWWbWWwb..........",
    "....W......bWWWWWWWb.......kk.",
    "...........bbWWWWWbb.......kk.",
    "...........kbbWwWbbk......Wkk.",
    "..........WWWWWWWWWWW....W.kk.",
    "....W......c.c..c.c.....WWW...",
    "...WWW.....CwwwwCwww...WWWWW..",
    "..WWWWW....wwkBBbkww..WWWWWWW.",
    ".WWWWWWW...wwwBBBwww.WWWWWWWWW",
    "WWWWWWWWW..kkk...kkkWWWWWWWWWW",
    "rrrrrrrrr..wwwwwwwww.mmmmmmmmm",
    "rrrrrrrrr..kwwwbwwwk.mmmmmmmmm",
    "rrBBrrBBr..wwwbbbwww.mmBBmmbbm",
    "rrBBrrBBr..kkkbbbkkk.mmBBmmbbm",
    "rrBBrrBBr..wwwbbbwww.mmBBmmbbm",
    "rrrrrrrrr..wwkbbbkww.mmmmmmbbm",
    "rrrrrrrrr..wwwbbbwww.mmmmmmmmm",
    "rrrrrrrrr..wwwbbbwww.mmmmmmmmm",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "wWWwWWwWWwWWwWWwWWwWWwWWwWWwWW",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "WwWWWwWWWwWWWwWWWwWWWwWWWwWWWw",
}};

// February: the heartbreak engine, a locomotive with a cracked heart, puffing love letters out with its steam.
constexpr pixel_rows february_rows = {{
    "..............................",
    "........WM.M..................",
    ".....WWWw.M..WWWWW.......WWW..",
    "....WwwwwwwwWwwwwwWW...WWwwwWW",
    ".....wwwwwwwwwwwwwwwWW.wwwwwww",
    "........w..wwwwwwwwwwwWwwwwwww",
    "...WWWWW.....wwwwwwwwwwwwwww..",
    "...WrWrW.......wwwwwwwwwwwww..",
    "...WWrWW......WWWWwwwwwwwww...",
    "...WWWWW......WrrWwwwwwwww....",
    "..............WWWW.wwwwwwWWWW.",
    ".kkkkkkkkkkk.......wwwwwwrWrW.",
    ".kkkkkkkkkkk........kkkkWWrWW.",
    ".mrrrrrrrrr.........kkkkWWWWW.",
    "..rrrrrrrrr.........kkkk......",
    "..rrYYrYYrr.........kkkk...M.M",
    "..rrYYrYYrr.........kkkk...MMM",
    "..rrYYrYYrr.........kkkk....M.",
    "..rrYYrYYrkkkkkkkkkkkkkkkkkk..",
    "..rrYYrYYrrrr..rrr...rrr..kkk.",
    "..rrrrrrrrrrr.RRRRR.RRRRR.kkk.",
    "..rrrrrrrrrrrRRwwRR.RRRRRRkkk.",
    "..rrrrrrrrrrrRRRRR.RRRRRRRkkk.",
    "..rrrrrrrrrrr.RRRRR.RRRRR.kkk.",
    "..rrrrrrrrrrr..RRRRR.RRR..kkk.",
    "..rrrrrrrrrrr...RRR.RRR...kkk.",
    "..rrrrrrrrrrr....RR.RR....k.kk",
    "..rrrrrrrrrrr......R......kkkk",
    "..rrrkkkrrrYrkkkrYrrYkkkrrkkkk",
    "..rrkkkkkrrrkkkkkrrr.kkkkrkkk.",
    "...kkkwkkk.kkkwkkk.kkkwkkk....",
    "...wwwwwwwwwwwwwwwwwwwwwww....",
    "...kkkwkkk.kkkwkkk.kkkwkkk....",
    "....kkkkk...kkkkk...kkkkk.....",
    ".....kkk.....kkk.....kkk......",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    ".oo..oo..oo..oo..oo..oo..oo..o",
    ".oo..oo..oo..oo..oo..oo..oo..o",
}};

// March: the banker's vault door with the first rain trapped behind its porthole, over dry cracked fields.
constexpr pixel_rows march_rows = {{
    "..............................",
    "..............................",
    ".k..k..k.k..k..k..k.k..kooo..k",
    ".......................ooooo..",
    "k..k.k..k..k..k.k..k..kooooo..",
    ".......................ooooo..",
    ".k..k..k..k.k..k..k..k.kooo..k",
    "..............................",
    "..............................",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
    "kkk.kkkkk.kk.......kk.kkkkk.kk",
    "kkkkkkkkkk..wwwkwww..kkkkkkkkk",
    "kkkkkkkk..wwwwWWWwwww..kkkkkkk",
    ".kkkkk...wwWWWWwWWWWww...kkkkk",
    "kkkkkk..kwWWwwwwwwwWWwk..kkkkk",
    "kkkkkk.wwWwwYwwwwwYwwWww.kkkkk",
    "kkk.k.wwWwwwwYwwwYwwwwWww.k.kk",
    "kkkkk.wWWwwwwYoooYwwwwWWw.kkkk",
    "kkkkk.wWwwwwwobWbowwwwwWw.kkkk",
    ".kkkk.wWwwwwobWWWbowwwwWw.kkkk",
    "kkkk.wkWwYYYobbWbboYYYwWkw.kkk",
    "kkkkk.wWwwwwobBbbBowwwwWw.kkkk",
    "kkk.k.wWwwwwwBbBBowwwwwWw.k.kk",
    "kkkkk.wWWwwwwooooYwwwwWWw.kkkk",
    "kkkkk.wwWwwwwYwwwYwwwwWww.kkkk",
    ".kkkkk.wwWwwYwwwwwYwwWww.kkkkk",
    "kkkkkk..kwWWwwwwwwwWWwk..kkkkk",
    "kkkkkkk..wwWWWWwWWWWww..kkkkkk",
    "kkk.kkkk..wwwwWWWwwww..kkkk.kk",
    "kkkkgkkkkk..www.www..kkkkkkkkk",
    "kkkkkgGkkkkk.......kkkkkkkokkk",
    "kkkkkg.kkkkkkkkkkkkkkkkkkgkkkk",
    "oooooooooooooooooooooooooooooo",
    "oorooooooooorooooooooorrrooooo",
    "ooorroooooooorooooorrroooroooo",
    "oooooroooooooorooooooooooorooo",
    "oooooorrooooooooorrooooooorooo",
    "oooooooorrooooooooorrooooooroo",
}};

// April: the storm-egg in its nest atop the Ferris wheel, lightning overhead, striped fair tents below.
constexpr pixel_rows april_rows = {{
    "...wwwwwwwwwwwwwwwwww.w.......",
    "kkkkkkkkkwwwwwwwwwwwwwkkkkkkk.",
    "kkkkkkkkkkwwwwwwwwwwwkkkkkkkkk",
    "kkkkkkkkkkkkkkkwkkkkkkkkkkkkkk",
    "...kkkkkkkkkkkkkkkkkkkkkkkkkkk",
    "................kkkkokkkkkkkk.",
    "...................Y..k.......",
    "...B...............Y..........",
    "..b...........WWW.YYYY........",
    "..............WcW...Y.....B...",
    ".......B.....WCWWW..Y....b....",
    "......b...o...wcW...o.........",
    "...........oooWWWooo..........",
    "...........wooooooow........B.",
    "..B.......Y....k....Y......b..",
    ".b......ww.k...k...k.ww.......",
    "....MM.ww..k...k...k..wwBB....",
    "....MM.Y....k..k..k....YBB....",
    "......wwkk...k.k.k...kkww.....",
    ".....Bw...k..k.k.k..k...w.....",
    "....b.w....kk.kkk.kk....w.....",
    "......w......kkwkk......w..B..",
    "......YkkkkkkkWwWkkkkkkkY.b...",
    "......w......kwWwk......w.....",
    ".B....w....kk.wkw.kk....w.....",
    "b.....w...k..w.k.w..k...w.....",
    "....Y.wwkk...w.k.w...kkww.....",
    "....w..Y....w..k..w....Y..Y...",
    "....WG.ww..kw..k..wk..wwRRW...",
    "...RWr..ww.w...k...w.ww.RRW...",
    "..WRWRW...Yw...k...wY....BWB..",
    ".RWRWRWR..wwwwwwwwwww...WBWBW.",
    "WRWRWRWRW.w....Y....w.WBWBWBWB",
    "WRWRWRWRWw....Bb.....wWBWBWBWB",
    "WRWRWRWRWw....BB.....wWBWBWBWB",
    "gggggggggGggGgggggGggGgggggggg",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggg",
}};

// May: the thorn crown with roses for jewels, its vines draining the colour from the garden.
constexpr pixel_rows may_rows = {{
    "..............................",
    "...........................W..",
    "..W...........................",
    "..............RRR.............",
    "..............RRR.............",
    "......RRR......g......RRR.....",
    "......RRR..G..Gg...G..RRR.....",
    ".......g..Gg...gG.Gg...g......",
    "......Gg...gG..g...gG.Gg......",
    "....W..gG..g...g...g...gG.....",
    ".......g...g...g...g...g......",
    ".......g...g...g...g...g....W.",
    "......gGgGgGgGgGgGgGgGgGg.....",
    "......ggRmRgggRmRgggRmRgg.....",
    "......ggRRRgggRRRgggRRRgg.....",
    "......ggggggggggggggggggg.....",
    ".......GgG.G.g.G.g.G.GgG......",
    ".........g....g..g....g.......",
    ".........gG...gG..gG...gG.....",
    "........g....g....g....g......",
    "........g....g...g....g.......",
    "........gG...gG..gG...gG......",
    ".........g....g..g....g.......",
    ".........g....g...g....g......",
    "........gG...gG...gG...gG.....",
    "........g....g...g....g.......",
    "........g....g...g....g.......",
    "..M......wG...gG.gG..wgG....M.",
    "..g..Y...g..k.g...k..g.g.Y..g.",
    "gGGgGggGGgGGgGGgGGgGGgGGggGgGG",
    "gggggggggggggggrgggggggggggggg",
    "ggggggggggggggrrrg.ggggggggggg",
    "gggggggggggggggggrgggggggggggg",
    "gggggggggggggggg.ggggggggggggg",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggggg.ggggggggggggggg",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggg.ggggggggggggggggg",
}};

// June: the sun stuck above the harbor, a lighthouse, a boat with a smoking sail, the dock smouldering.
constexpr pixel_rows june_rows = {{
    "rrrrrrrrrrrrrYrrrrrrrrrrrrrrrr",
    "rrrrrrrrrrrrrYrrrrrrrrrrRRrrrr",
    "rrrrrrrrrrrrrYrrrrrrrrrRRRrrrr",
    "rrrrrrrYrrrrrrrrrrrYrrRRRRRrrr",
    "rrrrrrrrYrYYYYYYYrYrrrrYYYYrrr",
    "rrrrrrrrrYYYYYYYYYrrrrrYYYYrrr",
    "rrrrrrrrYYYWWWWWYYYrrrkkkkkkrr",
    "rrrrrrrrYYYWWWWWYYYrrrkkkkkkrr",
    "rrrrrrrYYYWWWWWWWYYYrrrWWWWrrr",
    "rrrrYYYYYYWWWWWWWYYYYYYWWWWrrr",
    "rrrrrrrYYYWWWWWWWYYYrrrRRRRrrr",
    "rorororYYYWWWWWWWYYYrorRRRRoro",
    "ooooooooYYYWWWWWYYYooooWWWWooo",
    "ooooooooYYYWWWWWYYYooooWWWWooo",
    "ooooowooYYYYYYYYYYYooooRRRRooo",
    "oooooooYoYYYYYYYYooYoooRRRRooo",
    "oooowooowooooYoooooooooWWWWooo",
    "ooooooookooooYoooooowooWWWWooo",
    "oooowoowoooooYoooooooooRRRRooo",
    "ooooookWooooooooooowoooRRRRooo",
    "ooowookWoooooooooooooooWWWWooo",
    "oooooowWWooooooooooooooWWWWooo",
    "bbbbbbWWWbbYYYYYbbbbbbbbbbbbbb",
    "bbbbBWWWWWbbbbbbbbBbbbbbbBbbbb",
    "bbbbbWWWWWbbYYYbbbbbbbbbbbbbbb",
    "bBbbWWWWWWWbbbbBbbbbbbBbbbbbbB",
    "bbbbbbkbbbbYYYYYbbbbbbbbbbbbbb",
    "bbbrrrrrrrrbbbbbbbbBbbbbbbBbbb",
    "bbbrrrrrrrrbYYYbbbbbbbbbbbbbbb",
    "bbBbrrrrrrbbbbbbBbbbbbbBbbbbbb",
    "bbbbbYbbbbbYYYYYbYbbbYbbbbbbbb",
    "bbbbbrBbbbbbbbbbbrbbBrbbbbbBbb",
    "roooroooroooroooroooroooroooro",
    "roooroooroooroooroooroooroooro",
    "roooroooroooroooroooroooroooro",
    "roooroooroooroooroooroooroooro",
    "roooroooroooroooroooroooroooro",
    "roooroooroooroooroooroooroooro",
}};

// July: the rebel fortress with rockets on its towers, fireworks bursting over the river.
constexpr pixel_rows july_rows = {{
    "......................W.......",
    "......................c.......",
    "......Y...........WC..C..CW...",
    "...Y..r..Y..........C.C.C.....",
    "....R.R.R............C.C......",
    "....wR.R.........WCCC.W.WCCW..",
    "..YRWWY.RRY..........C.CWW....",
    "....rr.R............C.C.rr....",
    "....RRR.R.........WC..C.RRW...",
    "...YRRR..Y............C.RR....",
    "....RRY.......W.......W.RR....",
    "...rRRr.....W.m.W......rRRr...",
    "...rRRr......M.M.......rRRr...",
    "..w.w.w.w..WM.W.MW...w.wowGwY.",
    "..wwwwwww....M.M.....wwwwwww..",
    "..wwwwwww...W.WwW....wwwwwwwGY",
    "..wwwwwww.....RR.....wwwwwww..",
    "..wwwwwww.....RR.....wwwwwwwY.",
    "..wwYwYww.....RR.....wwYwYww..",
    "..wwYwYwwk.k.kRR.k.k.wwYwYww..",
    "..wwwwwwwkkkkkRRkkkkkwwwwwww..",
    "..wwwwwwwkkkkkRRkkkkkwwwwwww..",
    "..wwwwwwwkkkkkYkkkkkkwwwwwww..",
    "..wwwwwwwrrkko.okkkrrwwwwwww..",
    "..wwwwwwwRRkkk..kkkRRwwwwwww..",
    "..wwwwwww..kk....kk..wwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "..wwwwwwwkkkk....kkkkwwwwwww..",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "bbbbbbRRbbbbbbbbbbBBbbbbbbbbbb",
    "bbbbbbbbbbBBbbbbbbbbbbCCbbbbbb",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
    "bbbBBbbbbbbbbbMMbbbbbbbbbbBBbb",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
}};

// August: the arcade on the pier, neon sign lit, the undertow whirling beneath the stilts.
constexpr pixel_rows august_rows = {{
    "..............................",
    "............W.................",
    ".....W.....................W..",
    "....W...............W.........",
    "...WW...........m.............",
    "....WW.........mmm............",
    "b.b.bWb.b.b.bmmmmmmmb.b.b.b.b.",
    "bbbbbbbbbbbmmmmmmmmmmmbbbbbbbb",
    "bbbbbbbbbmmmmmmmmmmmmmmmbbbbbb",
    "bbbbbbbbmMYMYMYMYMYMYMYMMmbbbb",
    "bbbbbbbbmMMMMMMMMMMMMMMMMmbbbb",
    "bbbbbbbbCccccccccccccccccCbbbb",
    "bmbmbmbmmmmmmmmmmmmmmmmmmmbmbm",
    "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "mmmmmmmmmmCCCmmYYYYmmCCCmmmmmm",
    "mmmmmmmmmmCCCmmYYYYmmCCCmmmmmm",
    "mmmmmmmmmmCCCmmYYYYmmCCCmmmmmm",
    "mmmmmmmmmmmmmmmYYYYmmmmmmmmmmm",
    "mmmmmmmmmmmmmmmYYYYmmmmmmmmmmm",
    "mmmmmmmmmmmmmmmYYYYmmmmmmmmmmm",
    "bbbbbbbbmmmmmmmYYYYmmmmmmmbbbb",
    "oooooooooooooooooooooooooooooo",
    "oooooooooooooooooooooooooooooo",
    "bobbbobbbobbbobbbobbbobbbobbbo",
    "bobbbobbbobbbobbbobbbobbbobbbo",
    "bobbbobbbobbbobbbobbbobbbobbbo",
    "bobbbobbbobbbobbbobbbobbbobbbo",
    "boBBbobbbobbCoCbCoCbCobbbobbbo",
    "bobbbobbbCCbbobbbobbboCbboBBbo",
    "bobbbobCbobbboBbBBbbbobbCobbbo",
    "bbbbbbbCbbbbBBbbbbBBBbbbbCbbbb",
    "bbbbbbCbbbbBbbbbbbbbbBbbbbCbbb",
    "bbbbbbCbbbbBbbbWbBbbbCbbbbbbbb",
    "bbbbbbbCbbbbBBBbBBbbbCbbbbbbbb",
    "bbbbbbbCCbbbbbbbbbbbbCbbbbbbbb",
    "bbbbBBbbbbCCbbbbbCbCCbbbbbbBBb",
    "bbbbbbbbbbbbbCCbCbbbbbbbbbbbbb",
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
}};

// September: the schoolhouse and its bell tower ringing after dark, an autumn tree shedding leaves.
constexpr pixel_rows september_rows = {{
    "..............................",
    "....................W.........",
    "....Y.......W.................",
    "...Y..........................",
    "..YY...........r...........W..",
    "..YY..........rrr.............",
    "..YYY......kkrrrrrkk..........",
    "...YYY....k.rrrrrrr.k.........",
    "....YYY..k.rrrrrrrrr.k........",
    "........k.kWWWWWWWWWk.k.W.....",
    ".......k.kkWwwwwwwwWkk.k......",
    "...........W..ooo..W..........",
    "..W........W..YYY..W..........",
    "...........W.YYYYY.W..........",
    "...........W.YYYYY.W..........",
    "...........W.YYYYY.W..........",
    "...........WYYYYYYYW.......R..",
    "...........WoooooooW.....R.RRR",
    "...........WWWWkoWWW.....RYRR.",
    "...........WW..kk.WW....RoroRR",
    "...........kkkkkkkkk....R.YRRR",
    ".........kokkkkkkkkkkk..RRrR.R",
    ".......kkkkkkkkkkkkkkkkkRR.RRR",
    "...rrrrrrrrrrrrrrrrrrrrrrRRRR.",
    "...rrrorrrrorrrrorrrrorrrroo..",
    "...rrrrrrrrrrrrrrrrrrrrrrrro.o",
    "...rrWWWWrrrrrrrrrrrrWWWWrroo.",
    "...orbbbbrrrrorrrrorroooorro..",
    "...rrbbbbrrrrooooorrrYYYRrro..",
    "...rrbbbbrrrrooooorrrYYYorro..",
    "...rrorrrrorrooooorrorrrroro..",
    "...rrrrrrrrrroooYorrrrrrrrro.Y",
    "...rrrrrrrrrrooooorrrrrrrrro..",
    "..Rrrrrorrrroooooorrrrorrrro..",
    "...rrrrrrrrrrooooorrrrrrrrro..",
    "...rrrrrrrrrrooooorrrrrrrrro..",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggg",
}};

// October (never drawn: October shows the pumpkin): a pumpkin patch under the harvest moon.
constexpr pixel_rows october_rows = {{
    "..............................",
    ".........W....................",
    "............................W.",
    "...W...............YYYYY......",
    ".................Yk...kYYY....",
    ".................Ykk.kkYYY....",
    "................YY.kkk.YYYY...",
    "............W...YYYoooYYYYY...",
    "................YYYYYYYYYYY...",
    "................YYYYYYYoYYY...",
    "............k.k..YYYYYYYYY....",
    ".............k...YYYYYYYYY....",
    ".....W.............YYYYY......",
    "....k.........................",
    "....k....k....................",
    "....k...k.kk..................",
    ".....k..kk....................",
    ".k...k.k......................",
    "..k..kk.......................",
    "...k.kk.......................",
    "...k.k........................",
    "....kk........................",
    ".....k........................",
    ".....k........................",
    "w..w.k........................",
    "w..w.k....................gg..",
    "w..wk....gg.......gg......r...",
    "w..wk...oro.......r......oro..",
    "w..wk.ooorooo..ooorooo..ooroo.",
    "w..wk.ooorooo.oooorooooooorooo",
    "w..wkoooorooooooYoroYoo.ooroo.",
    "w..wk.oooroooooooorooooogorogg",
    "w..wk.ooorooogooooroooo...r...",
    "wggwggggoro...oooYYYooo.......",
    "w..wk..........ooorooo........",
    "w..w..............r...........",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggggggggggggggggggggg",
}};

// November: the endless feast, shadow guests with red eyes at a candle-lit table under the moon window.
constexpr pixel_rows november_rows = {{
    "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
    "mmmmmmmmmmmmbbkkbbmmmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbWkkWbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbWkkWbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbWkkWbbbmmmmmmmmmm",
    "mmmmmmmmmmkkkkkkkkkkmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmmmmmmbbbbkkbbbbmmmmmmmmmm",
    "mmmmmm...mbbbbkkbbbb...mmmmmmm",
    "m...mmR.Rmbbbb..bbbbR.Rmm...mm",
    "mR.Rmmo..mmmm.R.Rmmm...YmR.Rmm",
    "m...mmY.mmmmmm..mmmmm.mYm...mm",
    "mm.mmmw..mmmmmmmmmmm...wmm.mmm",
    "m...m.w...mmm....mm....wm...mm",
    "......w...mmm....mm....w.....m",
    "......w...mm......m....w.....m",
    ".....mw..mmmm....mmm...w.....m",
    "WWWWWWWWWWWWWoYYoWWWWWWWWWWWWW",
    "WWWWWWWWWWWooYYYYooWWWWWWWWWWW",
    "WWWWWWWWWWWoooYYoooWWWWWWWWWWW",
    "WWWWWWWWWWWooooooooWWWWWWWWWWW",
    "WWwwwWWWWWWWWooooWWWWWWWWwwwWW",
    "WWWkWWWwwwWWWWWWWWWWwwwWWWkWWW",
    "WWWWWWWWkWWWWWWWWWWWWkWWWWWWWW",
    "WWWWWWWWwWWWWWWWWWWWWwWWWWWWWW",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwww",
    "...kk.....................kk..",
    "...kk.....................kk..",
    "...kk.....................kk..",
    "...kk.....................kk..",
    "...kk.....................kk..",
    "...kk.....................kk..",
}};

// December: the black sleigh loaded with stolen stars, pulled by reindeer over the snowy pines.
constexpr pixel_rows december_rows = {{
    "..............................",
    "............................Y.",
    "....W.......W.................",
    "...WW......................Y..",
    "..WW.....................Y....",
    "..WW.............W............",
    "..WWW.....................Y...",
    "...WWW........................",
    "....WWW..............Y..Y.....",
    "....................oooooo..k.",
    "...................ooYoooYo.k.",
    ".......o.o...w.....kk.kkk.kkk.",
    "........oo...kk..YYkkYkkkYkkk.",
    ".o.o...Roo....oYY..kk.kkk.kkk.",
    "..oo.....oooYY.kkkkkkkkkkkkk..",
    ".Roo....YYoooo...w.......w....",
    "...oooYY.o...owwwwwwwwwwwwwww.",
    "...oooooo...o..W..............",
    "...o...o......................",
    "..o...o..W...........W........",
    "..............................",
    ".........................W..W.",
    "...W.....................g....",
    "...g.....................g....",
    "...g.............W......WgW...",
    "..WgW.....W......g......ggg...",
    "..ggg.....g......g.....ggggg..",
    ".ggggg....g.....WgW....WgggW..",
    ".WgggW...WgW....ggg...ggggggg.",
    "ggggggg..ggg...ggggg..ggggggg.",
    "ggggggg.ggggg..WgggW.WgggggggW",
    "gggggggWWgggW.gggggggggggggggg",
    "gggggggggggggggggggggggggggggg",
    "gggggggggggggWggggggWggggggggg",
    "...o..Wggggggggggggggggggggggg",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "wWWWWwWWWWwWWWWwWWWWwWWWWwWWWW",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
}};

// ---- Stored layouts ----

constexpr const pixel_rows *month_pictures[month_count] = {
    &january_rows, &february_rows, &march_rows,     &april_rows,   &may_rows,      &june_rows,
    &july_rows,    &august_rows,   &september_rows, &october_rows, &november_rows, &december_rows,
};

// Converts every entry of month_pictures in order, so out.bytes[m] is the picture at index m,
// January at 0. The October slot is converted and checked like the others.
constexpr month_bytes build_months() {
  // The braces zero all bytes before any cell is written, so bytes not written by month_cell stay
  // 0.
  month_bytes out{};
  for (int m = 0; m < month_count; m++) build_month(*month_pictures[m], out.bytes[m]);
  return out;
}

// Being constexpr, this initialiser must be evaluated at compile time. If any pumpkin pixel
// reaches one of the non-constexpr fault functions, the build stops there.
constexpr pumpkin_bytes pumpkin_stored = build_pumpkin(pumpkin);
// The same holds here for all months together. One faulty cell in any month, including October,
// stops the build.
constexpr month_bytes months_stored = build_months();

}  // namespace

// Exports the pumpkin's bytes as a reference to the array inside pumpkin_stored. The object has
// static storage, so the reference stays valid for the whole run. Because it is bound to a
// constant object, it is constant-initialised and ready before any dynamic initialiser runs. The
// declared size must match pumpkin_picture_bytes exactly for the binding to compile.
const unsigned char (&gourlo_pixels)[pumpkin_picture_bytes] = pumpkin_stored.bytes;
// Exports the months' bytes the same way. The first index is the month from 0, and each row has
// month_picture_bytes bytes of cells in the layout written by month_cell.
const unsigned char (&seasonal_art)[month_count][month_picture_bytes] = months_stored.bytes;
