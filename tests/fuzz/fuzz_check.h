// What every fuzz target shares: its checks, which unlike assert stay on in
// every build, so the replay of the corpora catches the same faults as the
// fuzzer; and one private working directory for the whole run.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);              \
      abort();                                                                                   \
    }                                                                                            \
  } while (0)

// The run's working directory, made and entered on first use and removed at
// exit.
inline const std::string &fuzz_directory() {
  static std::string directory;
  if (directory.empty()) {
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/gourlo-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr && chdir(pattern.c_str()) == 0);
    directory = pattern;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
  }
  return directory;
}
