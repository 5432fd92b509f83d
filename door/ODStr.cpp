// Text helpers of the runtime: case mapping in place, the bounded copy that
// always terminates, line-end normalisation, length-prefixed strings and the
// conversion of a number held within a field's range.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ODCore.h"

char *od_strlwr(char *text) {
  for (char *p = text; *p != '\0'; p++) *p = (char)tolower((unsigned char)*p);
  return text;
}

char *od_strupr(char *text) {
  for (char *p = text; *p != '\0'; p++) *p = (char)toupper((unsigned char)*p);
  return text;
}

// Copies at most size bytes (padding with NULs) and always terminates.
void ODStringCopy(char *destination, const char *source, int size) {
  if (size <= 0) return;
  strncpy(destination, source, (size_t)size);
  destination[size - 1] = '\0';
}

// Removes one trailing line feed, then one trailing carriage return.
size_t ODStringNormalizeLine(char *line, bool *had_line_feed) {
  *had_line_feed = false;
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') {
    line[--length] = '\0';
    *had_line_feed = true;
  }
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
  return length;
}

uint8_t *ODStringCToPascal(uint8_t *output, uint8_t max_length, const char *text) {
  size_t length = strlen(text);
  if (length > max_length) length = max_length;
  output[0] = (uint8_t)length;
  memcpy(output + 1, text, length);
  return output;
}

char *ODStringPascalToC(char *output, const uint8_t *input, uint8_t max_length) {
  uint8_t length = input[0];
  if (length > max_length) {
    output[0] = '\0';
    return output;
  }
  memcpy(output, input + 1, length);
  output[length] = '\0';
  return output;
}

bool ODStringHasTail(const char *text, const char *tail) {
  size_t text_length = strlen(text);
  size_t tail_length = strlen(tail);
  if (text_length < tail_length) return false;
  return strcasecmp(text + text_length - tail_length, tail) == 0;
}

// strtoll never overflows: a number beyond a long long comes back as its
// nearest end, which the bounds then hold like any other.
long long ODStringToBoundedNumber(const char *text, int base, long long lowest, long long highest) {
  assert(lowest <= highest);
  return std::clamp(strtoll(text, nullptr, base), lowest, highest);
}
