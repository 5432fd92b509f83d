// The polling kernel.
#include "ODCore.h"
#include "ODKrnl.h"

ODMsTimer RunKernelTimer;

// Nothing is ever queued for the kernel to act on in this system.
void ODKrnlDispatchPending(int level) { (void)level; }
