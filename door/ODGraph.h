// Internals of the output and colour calls and the block text calls: the
// screen model that mirrors the caller's screen, the send path for control
// sequences, the od_printf buffer and the colour-description parser's state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ODCore.h"

// ---- Terminal control codes ----

// AVATAR: a command byte, then one or more parameter bytes.
enum {
  kODAvatarCommand = 0x16,       // ^V, followed by one of:
  kODAvatarSetAttribute = 0x01,  //   attribute
  kODAvatarClearLine = 0x07,     //   (none)
  kODAvatarSetCursor = 0x08,     //   row, column
  kODAvatarScrollUp = 0x0A,      //   lines, top, left, bottom, right
  kODAvatarScrollDown = 0x0B,    //   lines, top, left, bottom, right
  kODAvatarRepeat = 0x19,        // ^Y character, count
};

// The longest row or column an AVATAR cursor or scroll code can carry.
enum { kODAvatarMaxPosition = 255 };

// ---- Screen model in use (ODGraph) ----
// The session screen when it exists, else the local screen. Every change made
// through these is presented locally at once.

// Window size, cursor (1-based within the window) and attribute of the model.
struct ODModelInfo {
  int nWidth;
  int nHeight;
  int nCursorColumn;
  int nCursorRow;
  uint8_t btAttribute;
};

void ODModelGetInfo(ODModelInfo *info);
void ODModelDisplay(const void *bytes, int count);
void ODModelDisplayChar(uint8_t character);
void ODModelSetAttribute(uint8_t attribute);
void ODModelSetCursor(int column, int row);
void ODModelClear(void);
bool ODModelGetText(int left, int top, int right, int bottom, void *block);
bool ODModelPutText(int left, int top, int right, int bottom, const void *block);
bool ODModelCopyText(int left, int top, int right, int bottom, int destination_left, int destination_top);

// ---- Sending (ODGraph) ----

// Sends a terminal control sequence as od_disp does without echo, but its
// bytes bypass the CP437-to-UTF-8 conversion: AVATAR parameters are numbers
// and colour attributes, not text, and must reach the caller unchanged.
void ODDispControl(const uint8_t *sequence, int length);

// Sends the caller's cursor to a 1-based row and column, with the AVATAR code
// when AVATAR is on and the ANSI sequence otherwise; the screen model is left
// to the caller.
void ODSendCursorPosition(int row, int column);

// Waits until the channel has nothing left to send: at most ms milliseconds,
// or without limit for 0xFFFFFFFF.
void ODWaitDrain(uint32_t ms);

// The bytes that leave the caller's terminal or the local console as the
// session found it: colours reset and the cursor on a fresh, empty line below
// the last row the session used, in AVATAR codes when AVATAR is on, else in
// ANSI; without either just a fresh line. Built without library formatting,
// so a signal handler may call it. Returns the length (at most
// kODFarewellMax) put into out.
enum { kODFarewellMax = 32 };
size_t ODGraphFarewell(char out[kODFarewellMax]);

// Normalises a person's name in place: "JOHN o'BRIEN" becomes "John O'brien".
void ODStringToName(char *name);

int ODCoreSendRemoteByte(uint8_t byte);
int ODCoreSendRemoteBuffer(const uint8_t *bytes, int length);
uint8_t ODCoreCarrierResult(bool failed, int value);
void ODCoreSetDTRResult(int result);

// ---- od_printf and colour descriptions (ODPrntf) ----

// The od_printf output buffer: allocated on first use, grown when a longer
// text comes, never shrunk; never smaller than kODMinWorkBufferSize.
enum { kODMinWorkBufferSize = 512 };
extern char *pszWorkBuffer;
extern size_t nWorkBufferSize;

// od_color_config stops reading at this character when it is not 0 (the
// colour delimiter while od_printf parses a colour description).
extern char chColorCheck;
// Where the last od_color_config stopped reading.
extern const char *pchColorEndPos;

// ---- Block text calls (ODBlock) ----

// While set, od_puttext puts the caller's cursor back where it was when it
// ends; cleared around the od_puttext of calls that place the cursor themselves.
extern uint8_t bScrollAction;
