// od_printf with its colour escapes, and the colour-word parser
// od_color_config. Text between two colour delimiters (the backquote in this
// program) is a colour description such as "bright white blue"; the byte after
// a colour character is a raw attribute.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ODCore.h"
#include "ODGraph.h"

char *pszWorkBuffer = nullptr;
size_t nWorkBufferSize = 0;
char chColorCheck = 0;
const char *pchColorEndPos = nullptr;

// What each entry of od_control.colour_names stands for.
enum { kODColorWordBright = 10, kODColorWordFlashing = 11 };
static const uint8_t abtColorWordNumber[10] = {
    0,  // BLACK
    1,  // BLUE
    2,  // GREEN
    3,  // CYAN
    4,  // RED
    5,  // MAGENTA
    6,  // YELLOW
    7,  // WHITE
    6,  // BROWN
    7,  // GREY
};

// A colour word is compared by its first characters only.
enum { kODColorWordMax = 39 };

static bool ODColorWordEnd(char character) {
  return character == '\0' || character == ' ' || character == '\t' || (chColorCheck != 0 && character == chColorCheck);
}

uint8_t od_color_config(const char *description) {
  if (!ODSyncFullGate()) return 0;
  uint8_t attribute = 0x07;
  bool foreground_next = true;
  const char *position = description;
  for (;;) {
    while (*position == ' ' || *position == '\t') position++;
    if (*position == '\0' || (chColorCheck != 0 && *position == chColorCheck)) break;

    const char *start = position;
    while (!ODColorWordEnd(*position)) position++;
    char word[kODColorWordMax + 1];
    size_t length = (size_t)(position - start);
    if (length > kODColorWordMax) length = kODColorWordMax;
    memcpy(word, start, length);
    word[length] = '\0';
    od_strupr(word);

    for (int entry = 0; entry < 12; entry++) {
      if (strcmp(word, od_control.colour_names[entry]) != 0) continue;
      if (entry == kODColorWordBright) {
        attribute |= 0x08;
      } else if (entry == kODColorWordFlashing) {
        attribute |= 0x80;
      } else if (foreground_next) {
        attribute = (uint8_t)((attribute & 0xF8) | abtColorWordNumber[entry]);
        foreground_next = false;
      } else {
        attribute = (uint8_t)((attribute & 0x8F) | (abtColorWordNumber[entry] << 4));
      }
      break;
    }
  }
  pchColorEndPos = position;
  ODSyncAPIExit();
  return attribute;
}

// Formats into pszWorkBuffer, growing it when needed. False (with last_error
// set) when the text cannot be measured, sized or held.
static bool ODPrintfFormat(const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = ODVsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  size_t needed;
  if (length < 0 || !ODSizeAdd((size_t)length, 1, &needed)) {
    od_control.last_error = ERR_LIMIT;
    return false;
  }
  if (needed > nWorkBufferSize) {
    size_t size = needed > (size_t)kODMinWorkBufferSize ? needed : (size_t)kODMinWorkBufferSize;
    char *grown = (char *)realloc(pszWorkBuffer, size);
    if (grown == nullptr) {
      od_control.last_error = ERR_MEMORY;
      return false;
    }
    pszWorkBuffer = grown;
    nWorkBufferSize = size;
  }
  if (ODVsnprintf(pszWorkBuffer, nWorkBufferSize, format, args) != length) {
    od_control.last_error = ERR_GENERALFAILURE;
    return false;
  }
  return true;
}

// Shows the plain characters from start up to (not including) end.
static void ODPrintfShowRun(const char *start, const char *end) {
  if (end > start) od_disp(start, (int)(end - start), true);
}

// Shows the formatted text, applying its colour escapes.
static void ODPrintfShow(const char *text) {
  uint8_t delimiter = od_control.colour_delimiter;
  uint8_t colour_char = od_control.colour_char;
  if (delimiter == 0 && colour_char == 0) {
    od_disp_str(text);
    return;
  }
  chColorCheck = (char)delimiter;
  bool any_escape = false;
  const char *run = text;
  const char *position = text;
  while (*position != '\0') {
    uint8_t character = (uint8_t)*position;
    if (delimiter != 0 && character == delimiter) {
      any_escape = true;
      ODPrintfShowRun(run, position);
      if (position[1] == '\0') return;
      od_set_attrib(od_color_config(position + 1));
      if (*pchColorEndPos != (char)delimiter || pchColorEndPos[1] == '\0') return;
      position = run = pchColorEndPos + 1;
    } else if (colour_char != 0 && character == colour_char) {
      any_escape = true;
      ODPrintfShowRun(run, position);
      if (position[1] == '\0') return;
      od_set_attrib((uint8_t)position[1]);
      position = run = position + 2;
    } else {
      position++;
    }
  }
  if (any_escape) {
    ODPrintfShowRun(run, position);
  } else {
    od_disp_str(text);
  }
}

void od_printf(const char *format, ...) {
  if (!ODSyncFullGate()) return;
  va_list args;
  va_start(args, format);
  bool formatted = ODPrintfFormat(format, args);
  va_end(args);
  if (formatted) ODPrintfShow(pszWorkBuffer);
  chColorCheck = 0;
  ODSyncAPIExit();
}
