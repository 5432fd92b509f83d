// Scaffolding while the game is assembled: the fight, the seal puzzle and the
// Halloween epilogue, which the daily challenge shares with story mode, are
// not built yet. Their entry points stop the process loudly instead of
// pretending to work; each is removed from here when it lands.
#include <cstdio>
#include <cstdlib>

#include "game/game.h"

[[noreturn]] static void pending_abort(const char *name) {
  fprintf(stderr, "game: %s is not built yet\n", name);
  abort();
}

void combat(void) { pending_abort("combat"); }
void puzzle(void) { pending_abort("puzzle"); }
void halloween_epilogue(int) { pending_abort("halloween_epilogue"); }
