// Bounded printf-style formatting used by od_printf, the local screen and the log.
#include <cstdio>

#include "ODCore.h"

int ODVsnprintf(char *buffer, size_t size, const char *format, va_list args) {
  return vsnprintf(buffer, size, format, args);
}
