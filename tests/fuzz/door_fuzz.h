// Shared set-up of the door runtime's fuzz targets: the one file writer into
// the run's working directory, and the reset of the start-up state that the drop-file readers fill, so that each
// input starts from the same state.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/ODCore.h"
#include "door/ODExitInfo.h"
#include "door/ODInEx.h"
#include "tests/door_startup_state.h"
#include "tests/fuzz/fuzz_check.h"

// Writes bytes to a file in the working directory and returns its full path.
inline std::string fuzz_write(const std::string &name, const void *data, size_t size) {
  std::string path = fuzz_directory() + "/" + name;
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
  return path;
}

// A fresh door-control record and start-up state, as before od_init.
inline void fuzz_reset_startup(void) {
  ResetDoorStartupState();
  memset(&od_control, 0, sizeof od_control);
  eODLifecycleState = kODStateNotStarted;
  od_control.node_number = 1;
  ODInitSetDorinfoName();
}

// Every text field of od_control that a drop file fills must stay terminated
// within its array.
#define FUZZ_TEXT_FIELDS(X)                                                                              \
  X(system_name) X(sysop_name) X(user_name) X(user_alias) X(user_location) X(user_password)            \
  X(user_callsign) X(user_data_phone) X(user_home_phone) X(user_last_call_date) X(user_last_call_time) \
  X(user_call_time) X(user_birthday) X(user_expiry_date) X(user_comment) X(event_time) X(chat_reason)

inline void fuzz_check_text_fields(void) {
#define FUZZ_CHECK_FIELD(field) FUZZ_CHECK(strnlen(od_control.field, sizeof od_control.field) < sizeof od_control.field);
  FUZZ_TEXT_FIELDS(FUZZ_CHECK_FIELD)
#undef FUZZ_CHECK_FIELD
}
