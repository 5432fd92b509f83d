// The October opening: the ten lines of the slide show that tells how the
// night began, one per slide. Slides 0 to 3 stand at the pumpkin stand,
// 4 to 6 on the road home and 7 to 9 at the awakening.
#include "game/content.h"

const char *const lines[opening_slide_count] = {
    // The pumpkin stand.
    "OCTOBER. THE LAST LIGHT OF THE HARVEST.",
    "A FARM STAND WAITS AT THE EDGE OF TOWN.",
    "ONE PUMPKIN GRINS. NOBODY CARVED IT.",
    "THE FARMER WILL NOT TAKE YOUR MONEY.",
    // The road home.
    "YOU DRIVE IT HOME ON THE BACK SEAT.",
    "THE RADIO HISSES. THE STREETLIGHTS DIE.",
    "IN THE MIRROR, THE GRIN IS WIDER NOW.",
    // The awakening.
    "AT MIDNIGHT, A CANDLE FLARES INSIDE IT.",
    "IT WHISPERS A NAME: GOURLO.",
    "THE HARVEST HAS TEETH. SURVIVE THE NIGHT.",
};
