// The door-control record: the one global through which the program, the
// command line, the drop-file readers and every runtime call share the facts
// of a door session.
#include "od.h"

tODControl od_control;
