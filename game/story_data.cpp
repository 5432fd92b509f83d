// The story campaign's month records, January first: the name, the campaign
// title, the intro, the goal, the ending, and the places and guardians of the
// eight stages. Only October carries stage and discovery lines of its own;
// the other months build theirs by rule from these names.
#include "game/content.h"

// Holds one constant record per month, filled by position: each brace group has to follow the
// member order of season_record, because aggregate initialization matches values to members by
// place and not by name. Inside a record, the eight places and the eight guardians pair up by
// index, so stage i's place goes with guardian i. For example, October's eighth place, GOURLO'S
// THRONE, goes with GOURLO THE UNDEAD. In every month but October, the two trailing empty braces
// leave the stage-line and discovery-line arrays value-initialized. An edit that adds, drops or
// reorders an entry shifts every later pairing.
const season_record seasons[month_count] = {
    // January: a town frozen at the stroke of midnight.
    {"January",
     "THE FROZEN MIDNIGHT",
     "The town clock stopped at midnight. Frost is growing inside the wires. "
     "Find its eight broken gears before the winter steals the sunrise.",
     "Rebuild the clock and thaw the town.",
     "The clock strikes dawn. Warm light returns to every window.",
     {"FROSTBOUND STATION", "THE ICE ROAD", "SNOWGLASS WORKSHOP", "THE SILENT RESERVOIR",
      "THE FROZEN ARCHIVE", "AURORA BRIDGE", "MIDNIGHT CLOCKWORK", "THE WINTER CROWN"},
     {"RIME RUNNER", "BLACK ICE HOUND", "SNOWGLASS GOLEM", "THE DEEP FREEZE",
      "ARCHIVIST OF ICE", "AURORA SERPENT", "CLOCKWORK YETI", "THE MIDNIGHT KING"},
     {},
     {}},

    // February: the post office engine that burns love letters for steam.
    {"February",
     "THE HEARTBREAK ENGINE",
     "The great engine under the post office has a broken heart. It swallows "
     "every love letter in town and burns them for steam. The Valentine ball "
     "ends at midnight, and not one letter has arrived.",
     "Return the letters before the final dance.",
     "The engine lets out a long pink sigh and falls quiet. Every letter finds "
     "its door, and the band plays one more song for the late arrivals.",
     {"THE DEAD LETTER OFFICE", "CUPID'S RAIL YARD", "THE ROSE CONSERVATORY",
      "THE CHOCOLATE WORKS", "LOVERS' BRIDGE", "THE MIRROR BALLROOM", "THE BOILER ROOM",
      "THE HEARTBREAK ENGINE"},
     {"SEALING WAX SENTRY", "THE RAIL CUPID", "THORNED ROSE KNIGHT", "COCOA COLOSSUS",
      "THE JILTED GONDOLIER", "MIRROR DANCER", "BOILER BARON", "THE IRON SWEETHEART"},
     {},
     {}},

    // March: a banker who bottled the first rain of spring.
    {"March",
     "THE STOLEN SPRING",
     "Winter ended, but spring never came. A greedy banker bottled the first "
     "rain and locked it in his vault. The fields are dust, the wells are "
     "empty and the seeds will not wake.",
     "Break the vault and return the first rain.",
     "The vault door swings open and the first rain rolls out over the hills. "
     "By morning every field is green, and the wells are singing.",
     {"THE DRY FOUNTAIN", "DUSTBOWL MARKET", "THE SEED LIBRARY", "KITE HILL",
      "THE DROUGHT MILL", "THE COPPER PIPES", "THE COUNTING HOUSE", "THE RAIN VAULT"},
     {"DUST DEVIL", "HAGGLING CROW", "THE SEED WEEVIL", "KITE SNATCHER",
      "GRINDSTONE OGRE", "PIPE LEECH", "THE LEDGER GOLEM", "BARON DROUGHT"},
     {},
     {}},

    // April: a storm that nested on the Ferris wheel of the spring fair.
    {"April",
     "THE STORM-EGG HEIST",
     "A storm has nested above the spring fair. Its egg sits in the top car "
     "of the Ferris wheel, crackling with lightning. Steal it back and carry "
     "it home to the clouds before it hatches over the crowd.",
     "Rescue the fair from the nesting storm.",
     "The egg rises into the clouds and hatches into a soft spring rain. The "
     "fair lights flicker back on, one ride at a time.",
     {"THE FAIRGROUND GATE", "THE CAROUSEL", "THE PRIZE TENT", "THE FLOODED MIDWAY",
      "THE WEATHER VANE", "THE BALLOON FIELD", "THE FERRIS WHEEL", "THE THUNDER NEST"},
     {"TICKET GOBLIN", "THE CAROUSEL STALLION", "RING-TOSS RACCOON", "PUDDLE HOUND",
      "THE WEATHERCOCK", "BALLOON PIRATE", "LIGHTNING HATCHLING", "THE STORM MOTHER"},
     {},
     {}},

    // May: a crown of thorns that eats the colour of the royal garden.
    {"May",
     "THE THORN QUEEN",
     "The royal garden has crowned a queen of thorns. Her crown is hungry: it "
     "drinks the color from every flower, and each night the hedges creep a "
     "little closer to town.",
     "Free the garden from its hungry crown.",
     "The crown crumbles into petals. The garden breathes again, and the queen "
     "is only a rosebush, blooming quietly by the gate.",
     {"THE GARDEN GATE", "THE HEDGE MAZE", "THE ROSE TUNNEL", "THE LILY POND",
      "THE BEEHIVE ORCHARD", "THE WILTED GREENHOUSE", "THE BRAMBLE KEEP", "THE THORN THRONE"},
     {"THISTLE SENTINEL", "THE HEDGE HOUND", "BRIAR KNIGHT", "THE LILY LURKER",
      "QUEEN'S WASP", "THE WILT WITCH", "BRAMBLE GIANT", "THE THORN QUEEN"},
     {},
     {}},

    // June: a midsummer sun stuck above a harbor that begins to burn.
    {"June",
     "THE SUN THAT WOULD NOT SET",
     "On the longest day, the sun got stuck above the harbor. Three days of "
     "noon have passed. The tar is melting, the sails are smoking, and the sea "
     "itself has started to steam.",
     "Restore sunset before the harbor burns.",
     "The sun finally dips below the waves. The harbor hisses, cools and falls "
     "asleep under the first stars in days.",
     {"THE SCORCHED DOCKS", "THE SALT MARKET", "THE LIGHTHOUSE STAIRS", "THE SUNKEN PIER",
      "THE BOATHOUSE", "THE TIDE CLOCK", "THE SEA WALL", "THE HORIZON LINE"},
     {"TAR CRAB", "THE SALT MERCHANT", "LAMP-EYED GULL", "THE DROWNED SAILOR",
      "BOATHOUSE KRAKEN", "THE TIDE KEEPER", "SUNSTROKE GOLEM", "THE ENDLESS NOON"},
     {},
     {}},

    // July: fireworks that rebelled and built a fortress on the river.
    {"July",
     "THE FIREWORK REBELLION",
     "The festival fireworks refused to fly. They have built a rocket fortress "
     "on the river, and they mean to launch it at the town square the moment "
     "the parade begins.",
     "Stop the fortress and save the festival.",
     "The fortress bursts into a harmless shower of gold above the river. The "
     "crowd cheers, sure that it was all part of the show.",
     {"THE FESTIVAL SQUARE", "THE POWDER SHED", "THE PARADE ROUTE", "THE SPARKLER FIELD",
      "THE RIVER DOCKS", "THE FUSE BRIDGE", "THE ROCKET YARD", "THE FORTRESS OF SPARKS"},
     {"CHERRY BOMB", "THE ROMAN CANDLE", "SPARKLER SWARM", "FIRECRACKER DRUMMER",
      "THE FOUNTAIN CANNON", "FUSE SNAKE", "GENERAL SKYROCKET", "THE GRAND FINALE"},
     {},
     {}},

    // August: a torn-down arcade on the pier that takes memories as payment.
    {"August",
     "THE UNDERTOW ARCADE",
     "At the end of the pier, an arcade torn down years ago has opened again. "
     "Every game you lose costs a memory, and the tide beneath it is pulling "
     "the whole boardwalk out to sea.",
     "Return the memories and break the undertow.",
     "The machines go dark and the tide lets go. Your memories wash up on the "
     "sand, warm and whole, and the pier is only a pier again.",
     {"THE BOARDWALK", "THE TICKET COUNTER", "THE CLAW MACHINE", "THE BUMPER CARS",
      "THE PINBALL HALL", "THE PHOTO BOOTH", "THE TIDE CELLAR", "THE DROWNED ARCADE"},
     {"GULL BANDIT", "TICKET EATER", "THE GREAT CLAW", "BUMPER BRUTE",
      "TILT PHANTOM", "THE FLASHBULB GHOST", "BARNACLE KING", "THE UNDERTOW"},
     {},
     {}},

    // September: a school bell that writes tomorrow in chalk after dark.
    {"September",
     "THE BELL AFTER DARK",
     "The old school bell rings after dark, and with every toll tomorrow is "
     "written in chalk: quarrels, lessons and accidents that have not happened "
     "yet. Silence it before the morning is fixed for good.",
     "Stop the bell and keep tomorrow unwritten.",
     "The bell cracks and falls silent. The chalk on tomorrow's board fades to "
     "dust, and the morning is yours to write.",
     {"THE SCHOOL GATE", "THE EMPTY HALLWAY", "THE CHALK CELLAR", "THE LIBRARY STACKS",
      "THE SCIENCE LAB", "THE LOST AND FOUND", "THE CLOCK ATTIC", "THE BELL TOWER"},
     {"THE HALL MONITOR", "LOCKER LURKER", "CHALK WRAITH", "THE OVERDUE LIBRARIAN",
      "THE BEAKER BEAST", "THE UNCLAIMED", "THE PENDULUM", "THE BELL RINGER"},
     {},
     {}},

    // October: the Halloween nightmare. Its opening scene and epilogue stand
    // in for the intro and the ending, which no screen shows.
    {"October",
     "A HALLOWEEN NIGHTMARE",
     "You brought home a pumpkin. Something else came home with you.",
     "Survive the harvest and defeat Gourlo.",
     "The pumpkins fall silent, and dawn finds only ordinary ash.",
     {"THE PUMPKIN PATCH", "DEAD END ROAD", "THE HAUNTED GARAGE", "CORNFIELD OF LIES",
      "THE CRYPT CELLAR", "THE SCARECROW COURT", "THE ROT KING'S GARDEN", "GOURLO'S THRONE"},
     {"RANCID ROOT", "HEADLIGHT HARVESTER", "WRENCH WRAITH", "MAIZE MAULER",
      "BONE GOURD", "SCARECROW JUDGE", "ROT KING", "GOURLO THE UNDEAD"},
     {"Rotten vines conceal a buried lantern.", "Dead headlights blink on the empty road.",
      "Tools rattle on the walls by themselves.", "The corn whispers names you never said.",
      "Candles gutter over rows of old bones.", "Straw faces turn to watch you pass.",
      "The garden breathes rot through the gate.", "Gourlo waits behind the black gate."},
     {"A black root curls around a forgotten coin.", "A hubcap mirror shows a face behind you.",
      "Spilled oil on the floor spells your name.", "A path of broken stalks leads deeper in.",
      "A skull holds a candle that never melts.", "A crow drops a rusted key at your feet.",
      "A rotten seed beats like a tiny heart.", "A scorched crown waits below the throne."}},

    // November: a manor feast where the guests became shadows.
    {"November",
     "THE FEAST OF SHADOWS",
     "Every year the old manor hosts a harvest feast. This year the guests "
     "went in and never came out. Through the windows you can see their "
     "shadows, still seated at a table that keeps setting new plates.",
     "Break the feast and bring the missing guests home.",
     "The candles gutter and the long table splits in two. One by one, the "
     "guests step out of the dark and walk home under a clear autumn moon.",
     {"THE MANOR GATES", "THE COAT ROOM", "THE SERVANTS' STAIRS", "THE KITCHEN",
      "THE WINE CELLAR", "THE PORTRAIT GALLERY", "THE SILVER PANTRY", "THE GRAND TABLE"},
     {"THE BUTLER'S SHADOW", "COAT RACK GHOUL", "THE STAIR CREAKER", "THE HUNGRY COOK",
      "CORK GOBLIN", "THE PAINTED LORD", "THE SILVER SERPENT", "THE HOST OF SHADOWS"},
     {},
     {}},

    // December: a black sleigh loaded with the stolen stars.
    {"December",
     "THE MIDNIGHT SLEIGH",
     "Someone has been stealing the stars, one by one, and loading them onto "
     "a black sleigh. At midnight it leaves for good. Climb aboard the night "
     "before the sky goes empty.",
     "Return the stars before the sleigh departs.",
     "The stars pour out of the sleigh and find their places in the sky. The "
     "bells ring, and the snow below shines like silver.",
     {"THE SNOWY SQUARE", "THE TOY WORKSHOP", "THE PINE FOREST", "THE FROZEN LAKE",
      "THE REINDEER STABLES", "THE CHIMNEY ROOFTOPS", "THE CLOUD ROAD", "THE MIDNIGHT SLEIGH"},
     {"THE SNOW SENTRY", "WIND-UP SOLDIER", "PINE NEEDLE WOLF", "THE ICE SKATER",
      "THE BLACK REINDEER", "CHIMNEY SWEEP", "THE NIGHT COACHMAN", "THE STAR THIEF"},
     {},
     {}},
};
