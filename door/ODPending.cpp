// Scaffolding while the runtime is assembled: entry points whose areas have
// not been built yet stop the process loudly instead of pretending to work.
// Each area removes its entry from here when it lands.
#include <cstdio>
#include <cstdlib>

#include "ODCore.h"

[[noreturn]] static void ODPendingAbort(const char *name) {
  fprintf(stderr, "door runtime: %s is not built yet\n", name);
  abort();
}

void od_init(void) { ODPendingAbort("od_init"); }
void od_exit(int32_t, bool) { ODPendingAbort("od_exit"); }
