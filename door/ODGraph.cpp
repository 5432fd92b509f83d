// The output calls: text, colour, clearing and cursor moves reach the caller
// through the channel and are mirrored in the screen model that stands for
// the caller's screen (the session screen when it exists, else the local
// screen). The colour attribute becomes the shortest ANSI sequence or an
// AVATAR code here; nothing else in the runtime builds colour sequences. Also
// DTR, the output drain and the name normaliser of the drop-file readers.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ODCom.h"
#include "ODCore.h"
#include "ODGraph.h"
#include "ODKrnl.h"
#include "ODPlat.h"
#include "ODScrn.h"

// ANSI foreground code of each PC colour number; the background code is the
// same entry plus 10.
static const uint8_t abtPCToANSIColorTable[8] = {
    30,  // black
    34,  // blue
    32,  // green
    36,  // cyan
    31,  // red
    35,  // magenta
    33,  // brown (yellow when bright)
    37,  // grey (white when bright)
};

// Clearing codes.
static const char szClearScreen[] = "\x0C";                // form feed, without ANSI
static const char szANSIClearScreen[] = "\x1B[2J\x1B[1;1H";
static const char szRIPResetScreen[] = "!|*";
static const char szRIPResetWindows[] = "!|w0000270M12";
static const uint8_t szAvatarClearLine[] = {kODAvatarCommand, kODAvatarClearLine};
static const char szANSIClearLine[] = "\x1B[K";

// Bits of the colour attribute.
enum {
  kODAttribForeground = 0x07,
  kODAttribBright = 0x08,
  kODAttribBackground = 0x70,
  kODAttribBlink = 0x80,
};

// Control sequences are built here (the longest colour change is 16 bytes).
static char szControlSequence[40];
// A part of the ANSI colour sequence has been written: the next takes ";".
static bool bAnyColorChangeYet;

// ---- Screen model in use ----

void ODModelGetInfo(ODModelInfo *info) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenInfo session;
    ODSessionScreenGetInfo(&session);
    info->nWidth = session.nRight - session.nLeft + 1;
    info->nHeight = session.nBottom - session.nTop + 1;
    info->nCursorColumn = session.nCursorColumn;
    info->nCursorRow = session.nCursorRow;
    info->btAttribute = session.btAttribute;
    return;
  }
  ODScrnTextInfo local;
  ODScrnGetTextInfo(&local);
  info->nWidth = local.btRight - local.btLeft + 1;
  info->nHeight = local.btBottom - local.btTop + 1;
  info->nCursorColumn = local.btCursorColumn;
  info->nCursorRow = local.btCursorRow;
  info->btAttribute = local.btAttribute;
}

void ODModelDisplay(const void *bytes, int count) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenDisplayBuffer(bytes, count);
    ODSessionScreenPresent();
  } else {
    ODScrnDisplayBuffer(bytes, count);
  }
}

void ODModelDisplayChar(uint8_t character) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenDisplayChar(character);
    ODSessionScreenPresent();
  } else {
    ODScrnDisplayChar(character);
  }
}

void ODModelSetAttribute(uint8_t attribute) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenSetAttribute(attribute);
    ODSessionScreenPresent();
  } else {
    ODScrnSetAttribute(attribute);
  }
}

void ODModelSetCursor(int column, int row) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenSetCursorPos(column, row);
    ODSessionScreenPresent();
  } else {
    ODScrnSetCursorPos(column, row);
  }
}

void ODModelClear(void) {
  if (ODSessionScreenAvailable()) {
    ODSessionScreenClear();
    ODSessionScreenPresent();
  } else {
    ODScrnClear();
  }
}

bool ODModelGetText(int left, int top, int right, int bottom, void *block) {
  if (ODSessionScreenAvailable()) return ODSessionScreenGetText(left, top, right, bottom, block);
  return ODScrnGetText(left, top, right, bottom, block);
}

bool ODModelPutText(int left, int top, int right, int bottom, const void *block) {
  if (ODSessionScreenAvailable()) {
    if (!ODSessionScreenPutText(left, top, right, bottom, block)) return false;
    ODSessionScreenPresent();
    return true;
  }
  return ODScrnPutText(left, top, right, bottom, block);
}

bool ODModelCopyText(int left, int top, int right, int bottom, int destination_left, int destination_top) {
  if (ODSessionScreenAvailable()) {
    return ODSessionScreenCopyText(left, top, right, bottom, destination_left, destination_top);
  }
  return ODScrnCopyText(left, top, right, bottom, destination_left, destination_top);
}

// ---- Text output, the send path and the kernel timer ----
// Every text output reaches the caller through the channel (when the session
// has a connection) and is mirrored in the screen model; a kernel pass runs
// at most once per 250 ms of output.

// Runs a kernel pass when RunKernelTimer has run out.
static void ODGraphKernelIfDue(void) {
  if (ODTimerElapsed(&RunKernelTimer)) od_kernel();
}

// The body of od_disp. Text goes through the CP437-to-UTF-8 conversion when
// it is on; control sequences (convert false) never do.
static void ODGraphDisp(const void *buffer, int length, bool echo, bool convert) {
  if (!ODSyncFullGate()) return;
  ODGraphKernelIfDue();
  if (od_control.baud != 0 && length > 0) {
    if (convert) {
      ODComSendBuffer(hSerialPort, (const uint8_t *)buffer, length);
    } else {
      ODComSendBufferUnconverted(hSerialPort, (const uint8_t *)buffer, length);
    }
  }
  if (echo) ODModelDisplay(buffer, length);
  ODSyncAPIExit();
}

void od_disp(const char *buffer, int length, bool echo) { ODGraphDisp(buffer, length, echo, true); }

void ODDispControl(const uint8_t *sequence, int length) { ODGraphDisp(sequence, length, false, false); }

void od_disp_str(const char *text) { ODGraphDisp(text, (int)strlen(text), true, true); }

void od_putch(int character) {
  if (!ODSyncFullGate()) return;
  ODModelDisplayChar((uint8_t)character);
  if (od_control.baud != 0) ODComSendByte(hSerialPort, (uint8_t)character);
  ODGraphKernelIfDue();
  ODSyncAPIExit();
}

void od_repeat(char character, uint8_t count) {
  if (!ODSyncFullGate()) return;
  if (count > 0) {
    memset(szODWorkString, character, count);
    ODModelDisplay(szODWorkString, count);
    if (od_control.avatar_mode) {
      const uint8_t sequence[] = {kODAvatarRepeat, (uint8_t)character, count};
      ODDispControl(sequence, sizeof sequence);
    } else {
      od_disp(szODWorkString, count, false);
    }
  }
  ODSyncAPIExit();
}

void ODWaitDrain(uint32_t ms) {
  if (od_control.baud == 0) return;
  ODMsTimer limit;
  ODTimerStart(&limit, ms);
  int32_t waiting = 0;
  ODComOutbound(hSerialPort, &waiting);
  while (waiting != 0 && (ms == UINT32_MAX || !ODTimerElapsed(&limit))) {
    od_sleep(0);
    if (!bODInitialized) return;
    if (eODLifecycleState == kODStateRunning) od_kernel();
    ODComOutbound(hSerialPort, &waiting);
  }
}

void od_set_dtr(bool high) {
  if (!ODSyncFullGate()) return;
  if (od_control.baud == 0) {
    od_control.last_error = ERR_NOREMOTE;
  } else if (ODComSetDTR(hSerialPort, high) != kODRCSuccess) {
    od_control.last_error = ERR_GENERALFAILURE;
  }
  ODSyncAPIExit();
}

// There is no status line.
void od_set_statusline(int setting) {
  (void)setting;
  if (!ODSyncFullGate()) return;
  od_control.last_error = ERR_UNSUPPORTED;
  ODSyncAPIExit();
}

int ODCoreSendRemoteByte(uint8_t byte) { return ODComSendByte(hSerialPort, byte); }

int ODCoreSendRemoteBuffer(const uint8_t *bytes, int length) { return ODComSendBuffer(hSerialPort, bytes, length); }

uint8_t ODCoreCarrierResult(bool failed, int value) {
  if (failed) {
    od_control.last_error = ERR_GENERALFAILURE;
    return 0;
  }
  return (uint8_t)value;
}

void ODCoreSetDTRResult(int result) {
  if (result != kODRCSuccess) od_control.last_error = ERR_GENERALFAILURE;
}

// Lower case, then a capital at the start and after a blank, tab, comma,
// hyphen or full stop; one trailing line feed and then one carriage return go.
void ODStringToName(char *name) {
  if (name[0] == '\0') return;
  od_strlwr(name);
  bool had_line_feed;
  size_t length = ODStringNormalizeLine(name, &had_line_feed);
  for (size_t i = 0; i < length; i++) {
    if (i == 0 || strchr("\t ,-.", name[i - 1]) != nullptr) name[i] = (char)toupper((unsigned char)name[i]);
  }
}

// ---- Colour ----

// Appends one decimal part to the ANSI colour sequence being built.
static void ODAddANSIParameter(char *sequence, int value) {
  size_t used = strlen(sequence);
  snprintf(sequence + used, sizeof szControlSequence - used, bAnyColorChangeYet ? ";%d" : "\x1B[%d", value);
  bAnyColorChangeYet = true;
}

// Sends the shortest ANSI sequence from current_attrib to attribute.
static void ODSendANSIColor(int attribute) {
  int current = od_control.current_attrib;
  bool reset = current == -1 || od_control.full_colour;
  if (((current & kODAttribBlink) && !(attribute & kODAttribBlink)) ||
      ((current & kODAttribBright) && !(attribute & kODAttribBright))) {
    reset = true;
    current = -1;
    od_control.current_attrib = -1;
  }

  bAnyColorChangeYet = false;
  szControlSequence[0] = '\0';
  int foreground = abtPCToANSIColorTable[attribute & kODAttribForeground];
  int background = abtPCToANSIColorTable[(attribute & kODAttribBackground) >> 4] + 10;
  if (reset) {
    ODAddANSIParameter(szControlSequence, 0);
    if (attribute & kODAttribBlink) ODAddANSIParameter(szControlSequence, 5);
    if (attribute & kODAttribBright) ODAddANSIParameter(szControlSequence, 1);
    ODAddANSIParameter(szControlSequence, foreground);
    ODAddANSIParameter(szControlSequence, background);
  } else {
    if ((attribute & kODAttribBlink) && !(current & kODAttribBlink)) ODAddANSIParameter(szControlSequence, 5);
    if ((attribute & kODAttribBright) && !(current & kODAttribBright)) ODAddANSIParameter(szControlSequence, 1);
    if ((attribute & kODAttribForeground) != (current & kODAttribForeground)) {
      ODAddANSIParameter(szControlSequence, foreground);
    }
    if ((attribute & kODAttribBackground) != (current & kODAttribBackground)) {
      ODAddANSIParameter(szControlSequence, background);
    }
  }
  if (bAnyColorChangeYet) {
    strcat(szControlSequence, "m");
    od_disp(szControlSequence, (int)strlen(szControlSequence), false);
  }
}

void od_set_attrib(int attribute) {
  if (!ODSyncFullGate()) return;
  if (attribute == -1) {
    ODSyncAPIExit();
    return;
  }
  if (od_control.avatar_mode) {
    if (attribute != od_control.current_attrib || od_control.full_colour) {
      od_control.current_attrib = (int16_t)attribute;
      ODModelSetAttribute((uint8_t)attribute);
      const uint8_t sequence[] = {kODAvatarCommand, kODAvatarSetAttribute, (uint8_t)attribute};
      ODDispControl(sequence, sizeof sequence);
    }
  } else if (!od_control.ansi_mode) {
    od_control.last_error = ERR_NOGRAPHICS;
  } else {
    ODSendANSIColor(attribute);
    od_control.current_attrib = (int16_t)attribute;
    ODModelSetAttribute((uint8_t)attribute);
  }
  ODSyncAPIExit();
}

// Foreground OR background x 16, unmasked: a background of 8 to 15 sets the
// blink bit, as the attribute layout says.
void od_set_color(int foreground, int background) {
  if (!ODSyncPublicCallAllowed()) return;
  od_set_attrib(foreground | (background * 16));
}

// ---- Clearing ----

void od_clr_scr(void) {
  if (!ODSyncFullGate()) return;
  bool allowed = od_control.clear_screen_allowed || (od_control.user_attribute & 0x02) ||
                 !(od_control.exitinfo_present || od_control.drop_file_type == DROP_PRESET);
  if (allowed) {
    if (od_control.rip_mode) {
      od_disp(szRIPResetScreen, (int)strlen(szRIPResetScreen), false);
      if (!od_control.rip_no_window_reset) od_disp(szRIPResetWindows, (int)strlen(szRIPResetWindows), false);
    }
    if (od_control.ansi_mode) {
      od_disp(szANSIClearScreen, (int)strlen(szANSIClearScreen), false);
    } else {
      od_disp(szClearScreen, (int)strlen(szClearScreen), false);
    }
    ODModelClear();

    // Send the colour again in full: the terminal's may have been reset.
    int16_t attribute = od_control.current_attrib;
    od_control.current_attrib = -1;
    od_set_attrib(attribute);
  }
  ODSyncAPIExit();
}

void od_clr_line(void) {
  if (!ODSyncFullGate()) return;
  ODModelInfo model;
  ODModelGetInfo(&model);
  bool session = ODSessionScreenAvailable();
  int count = (session ? model.nWidth : kODScrnColumns) - model.nCursorColumn;

  if (!od_control.avatar_mode && !od_control.ansi_mode) {
    // Blanks over the rest of the line, then back to where the cursor was.
    if (count > 0) {
      memset(szODWorkString, ' ', (size_t)count);
      memset(szODWorkString + count, '\b', (size_t)count);
      od_disp(szODWorkString, count * 2, true);
    }
  } else {
    if (session) {
      ODSessionScreenClearToEndOfLine();
      ODSessionScreenPresent();
    } else if (count >= 0) {
      ODScrnTextInfo before;
      ODScrnGetTextInfo(&before);
      memset(szODWorkString, ' ', (size_t)count + 1);
      ODScrnEnableScrolling(false);
      ODScrnDisplayBuffer(szODWorkString, count + 1);
      ODScrnEnableScrolling(true);
      ODScrnSetCursorPos(before.btCursorColumn, before.btCursorRow);
    }
    if (od_control.avatar_mode) {
      ODDispControl(szAvatarClearLine, sizeof szAvatarClearLine);
    } else {
      od_disp(szANSIClearLine, (int)strlen(szANSIClearLine), false);
    }
  }
  ODSyncAPIExit();
}

// ---- Leaving the terminal ----

size_t ODGraphFarewell(char out[kODFarewellMax]) {
  size_t length = 0;
  auto append = [&](const char *text) {
    while (*text != '\0') out[length++] = *text++;
  };
  auto append_byte = [&](uint8_t byte) { out[length++] = (char)byte; };
  int row = ODSessionScreenLastUsedRow();
  if (od_control.avatar_mode) {
    const uint8_t plain[] = {kODAvatarCommand, kODAvatarSetAttribute, 0x07};
    for (uint8_t byte : plain) append_byte(byte);
    if (row > 0 && row <= kODAvatarMaxPosition) {
      const uint8_t move[] = {kODAvatarCommand, kODAvatarSetCursor, (uint8_t)row, 1};
      for (uint8_t byte : move) append_byte(byte);
    }
    append("\r\n");
    for (uint8_t byte : szAvatarClearLine) append_byte(byte);
  } else if (od_control.ansi_mode) {
    append("\x1B[0m");
    if (row > 0) {
      char digits[12];
      int count = 0;
      for (; row > 0; row /= 10) digits[count++] = (char)('0' + row % 10);
      append("\x1B[");
      while (count > 0) out[length++] = digits[--count];
      append(";1H");
    }
    append("\r\n\x1B[K");
  } else {
    append("\r\n");
  }
  return length;
}

// ---- Cursor ----

void ODSendCursorPosition(int row, int column) {
  if (od_control.avatar_mode) {
    const uint8_t sequence[] = {kODAvatarCommand, kODAvatarSetCursor, (uint8_t)row, (uint8_t)column};
    ODDispControl(sequence, sizeof sequence);
  } else {
    snprintf(szControlSequence, sizeof szControlSequence, "\x1B[%d;%dH", row, column);
    od_disp(szControlSequence, (int)strlen(szControlSequence), false);
  }
}

void od_set_cursor(int row, int column) {
  if (!ODSyncFullGate()) return;
  ODModelInfo model;
  ODModelGetInfo(&model);
  if (row < 1 || column < 1 || column > model.nWidth || row > model.nHeight) {
    od_control.last_error = ERR_PARAMETER;
  } else if (od_control.avatar_mode) {
    if (row > kODAvatarMaxPosition || column > kODAvatarMaxPosition) {
      od_control.last_error = ERR_PARAMETER;
    } else {
      ODModelSetCursor(column, row);
      ODSendCursorPosition(row, column);
    }
  } else if (od_control.ansi_mode) {
    ODSendCursorPosition(row, column);
    ODModelSetCursor(column, row);
  } else {
    od_control.last_error = ERR_NOGRAPHICS;
  }
  ODSyncAPIExit();
}

void od_get_cursor(int *row, int *column) {
  if (!ODSyncFullGate()) return;
  if (row == nullptr && column == nullptr) {
    od_control.last_error = ERR_PARAMETER;
  } else {
    ODModelInfo model;
    ODModelGetInfo(&model);
    if (row != nullptr) *row = model.nCursorRow;
    if (column != nullptr) *column = model.nCursorColumn;
  }
  ODSyncAPIExit();
}
