// The fixed tables of the guardian fight and the seal puzzle, one entry per
// stage: the guardians' theme tunes, October's taunts and riddles, and the
// item hints of the other months' seals. The screens in game/combat.cpp read
// them by `level`; nothing here decides anything.
#include "game/game.h"

// ---- Guardian themes, every month ----
const char *const boss_themes[stage_count] = {
    "MFT116O3L16CE<G", "MFT175O4L16G>C<G", "MFT105O2L8C.G.",  "MFT148O3L16EGC",
    "MFT82O2L8C.P8G",  "MFT155O4L16E<G>C", "MFT98O3L8C.G.E", "MFT90O2L8C.P8<C",
};

// ---- Guardian taunts, October ----
const char *const boss_taunts[stage_count] = {
    "ROOT: YOUR BONES WILL FEED MY VINES!",
    "HARVESTER: NO ONE OUTRUNS THE LIGHT!",
    "WRAITH: I CAN FIX ANYTHING BUT YOU!",
    "MAULER: THE CORN REMEMBERS YOUR NAME!",
    "BONE GOURD: THE DEAD DEMAND A TOLL!",
    "JUDGE: GUILTY BY THE HARVEST!",
    "ROT KING: EVERYTHING GROWS ROTTEN!",
    "GOURLO: THE HARVEST IS FOREVER!",
};

// ---- October seals: the riddle, its three choices, the right digit ----
const char *const riddle[stage_count] = {
    "A face carved by hand, a heart made of fire.",
    "Two lights approach, yet no driver is there.",
    "The garage door demands the tool that turns bolts.",
    "Which way does the corn lean when there is no wind?",
    "The crypt inscription: what remains after flesh?",
    "The judge has no eyes, but watches from a post.",
    "The Rot King fears one thing that helps plants grow.",
    "Gourlo's throne burns with a flame that has no heat.",
};
const char *const options[stage_count] = {
    "[1] MASK  [2] LANTERN  [3] MIRROR",
    "[1] GHOST CAR  [2] TRACTOR  [3] BICYCLE",
    "[1] HAMMER  [2] WRENCH  [3] SAW",
    "[1] TOWARD YOU  [2] NORTH  [3] AWAY",
    "[1] BONE  [2] CANDY  [3] ASH",
    "[1] CROW  [2] SCARECROW  [3] OWL",
    "[1] WATER  [2] SALT  [3] SOIL",
    "[1] SUNLIGHT  [2] MOONLIGHT  [3] GHOSTLIGHT",
};
const char answers[stage_count + 1] = "21231223";

// ---- Seals of the other months: a hint and the item that answers it ----
const char *const hints[item_count] = {
    "I turn in a lock but have no engine.",
    "I show the way but never travel.",
    "I have a voice but no mouth.",
    "I show your face but have no eyes.",
    "I carry stories between two covers.",
    "I carry a flame through the dark.",
    "I buy supplies but cannot eat.",
    "I count the hours but never sleep.",
};
const char *const items[item_count] = {
    "KEY", "MAP", "BELL", "MIRROR", "BOOK", "LANTERN", "COIN", "CLOCK",
};
