// The polling kernel.
#include "ODCore.h"

// Nothing is ever queued for the kernel to act on in this system.
void ODKrnlDispatchPending(int level) { (void)level; }
