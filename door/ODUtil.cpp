// File-name joining, open-file size and 32-bit arithmetic helpers.
#include <cstring>

#include "ODCore.h"

// Joins directory and file name with one '/' between them. An empty directory gives the bare name.
// Example: "doors" and "X.SYS" need 5 + 5 + 2 = 12 bytes, counting the slash and the NUL.
int ODMakeFilename(char *output, const char *directory, const char *file_name, int size) {
  size_t directory_length = strlen(directory);
  size_t name_length = strlen(file_name);
  bool add_slash = directory_length > 0 && directory[directory_length - 1] != '/';
  size_t needed;
  if (!ODSizeAdd(directory_length, name_length, &needed)) return kODRCFilenameTooLong;
  if (!ODSizeAdd(needed, add_slash ? 2 : 1, &needed)) return kODRCFilenameTooLong;
  if (size < 0 || needed > (size_t)size) return kODRCFilenameTooLong;

  // Output may be the directory buffer itself, which is why memmove is used and the copy is
  // skipped then.
  if (output != directory) memmove(output, directory, directory_length + 1);
  size_t length = strlen(output);
  if (length > 0 && output[length - 1] != '/') output[length++] = '/';
  memmove(output + length, file_name, name_length + 1);
  return kODRCSuccess;
}

uint32_t ODFileSize(FILE *file) {
  long position = ftell(file);
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  // Puts the stream back where it was, so the caller's read position is unchanged.
  fseek(file, position, SEEK_SET);
  return size < 0 ? 0 : (uint32_t)size;
}

uint32_t ODDWordShiftLeft(uint32_t value, uint8_t count) {
  // Shifting a 32-bit value by 32 or more is undefined in C++, so that case gives 0.
  return count >= 32 ? 0 : value << count;
}

uint32_t ODDWordShiftRight(uint32_t value, uint8_t count) {
  return count >= 32 ? 0 : value >> count;
}

uint32_t ODDWordMultiply(uint32_t a, uint32_t b) { return a * b; }

bool ODDWordDivide(uint32_t *quotient, uint32_t *remainder, uint32_t dividend, uint32_t divisor) {
  // A zero divisor leaves both outputs untouched; either output pointer may be null.
  if (divisor == 0) return false;
  if (quotient != nullptr) *quotient = dividend / divisor;
  if (remainder != nullptr) *remainder = dividend % divisor;
  return true;
}
