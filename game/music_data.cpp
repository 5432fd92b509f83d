// The numbered tunes of the game, each played on one kind of event. The
// guardians' themes and the sound screen's test scale are not numbered.
#include "game/content.h"

const char *const song[song_count] = {
    // The October opening.
    "MFT120O3L8C.E.G.C",
    // 1 to 6: the fight and the seal puzzle. Nothing plays tune 5; it keeps
    // its number so that the later tunes keep theirs.
    "MFT190O4L16CEG>C",
    "MFT210O5L32C<G",
    "MFT90O3L8C.P8G.C",
    "MFT160O4L16EG>C<G",
    "MFT240O5L32GEC",
    "MFT150O4L8CEG>C",
    // The final animation: defeat, then victory.
    "MFT85O3L4C.P8<G.C",
    "MFT145O4L8CDEFGAB>C",
    // 9 to 24: the stages, searches, trunk, seals and blows of an adventure.
    "MFT100O3L8C.P8C.P8<G",
    "MFT220O5L32G>C",
    "MFT105O3L16C.P16<G",
    "MFT240O5L32C>C",
    "MFT155O4L16G>C<E",
    "MFT85O2L8C.P8C",
    "MFT195O5L32GEC",
    "MFT175O4L16CEG",
    "MFT100O3L8C<G>C",
    "MFT130O4L8E.G.C",
    "MFT75O2L4C.P8<G",
    "MFT200O5L16G>C",
    "MFT145O4L8CEG>C<E",
    "MFT120O3L16C<G>C",
    "MFT200O4L16CGE",
    "MFT90O3L8G.C.E",
};
