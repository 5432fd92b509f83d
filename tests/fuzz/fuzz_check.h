// The checks of the fuzz targets: unlike assert they stay on in every build,
// so the replay of the corpora catches the same faults as the fuzzer.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);              \
      abort();                                                                                   \
    }                                                                                            \
  } while (0)
