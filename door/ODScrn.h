// The runtime's two in-memory screen models. The local screen is a fixed
// 80 x 25 grid standing where the sysop's display would be; the session screen
// models the caller's terminal at the caller's size, copies what changed into
// the local screen when presented, and is saved and restored whole as an
// "ODS1" snapshot. Neither model sends anything to the caller: the output and
// block text calls do that and keep these models in step.
#pragma once

#include <cstdint>

#include "ODCore.h"

// A cell is 2 bytes: the CP437 character, then its colour attribute. Blocks of
// cells run row after row from their top-left cell without gaps.
enum { kODCellSize = 2 };

// Whether a rectangle (1-based, inclusive, relative to a window of width x
// height cells) is the right way round and lies inside that window.
bool ODRectangleInWindow(int left, int top, int right, int bottom, int width, int height);

// ---- Local screen ----

enum {
  kODScrnColumns = 80,
  kODScrnRows = 25,
};

// Text information of the local screen (7 bytes): the window as 1-based screen
// positions, the current attribute, and the cursor 1-based within the window.
struct ODScrnTextInfo {
  uint8_t btLeft;
  uint8_t btTop;
  uint8_t btRight;
  uint8_t btBottom;
  uint8_t btAttribute;
  uint8_t btCursorColumn;
  uint8_t btCursorRow;
};
static_assert(sizeof(ODScrnTextInfo) == 7);

// Handle of a framed window or message box: one allocation holding the
// rectangle as given at creation (1-based within the window current then),
// followed by the 2 x width x height bytes of the cells that lay under it.
struct ODScrnWindow {
  uint8_t btLeft;
  uint8_t btTop;
  uint8_t btRight;
  uint8_t btBottom;
};
static_assert(sizeof(ODScrnWindow) == 4);

extern uint8_t *pScrnBuffer;             // 25 rows of 80 cells, row-major
extern void *pAllocatedBufferMemory;     // the same allocation, for freeing
extern uint8_t btLeftBoundary;           // window edges: 0-based, inclusive
extern uint8_t btTopBoundary;
extern uint8_t btRightBoundary;
extern uint8_t btBottomBoundary;
extern uint8_t btCursorColumn;           // 0-based, relative to the window
extern uint8_t btCursorRow;
extern uint8_t btCurrentAttribute;       // for written and blanked cells
extern uint8_t bScrollEnabled;           // the last row scrolls the window up
extern ODScrnTextInfo ODTextInfo;        // saved around a message box

int ODScrnInitialize(void);
void ODScrnShutdown(void);
void ODScrnSetBoundary(int left, int top, int right, int bottom);
void ODScrnSetCursorPos(int column, int row);
void ODScrnSetAttribute(uint8_t attribute);
void ODScrnEnableScrolling(bool enable);
void ODScrnEnableCaret(bool enable);
void ODScrnGetTextInfo(ODScrnTextInfo *info);
void ODScrnDisplayChar(uint8_t character);
void ODScrnDisplayBuffer(const void *buffer, int count);
void ODScrnDisplayString(const char *text);
int ODScrnPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ODScrnClear(void);
void ODScrnClearToEndOfLine(void);
bool ODScrnGetText(int left, int top, int right, int bottom, void *block);
bool ODScrnPutText(int left, int top, int right, int bottom, const void *block);
bool ODScrnCopyText(int left, int top, int right, int bottom, int destination_left, int destination_top);
ODScrnWindow *ODScrnCreateWindow(int left, int top, int right, int bottom, uint8_t frame_attribute,
                                 const char *title, uint8_t title_attribute);
void ODScrnDestroyWindow(ODScrnWindow *window);
ODScrnWindow *ODScrnShowMessage(const char *text, int flags);
void ODScrnRemoveMessage(ODScrnWindow *window);
void ODStoreTextInfo(void);
void ODRestoreTextInfo(void);

// ---- Session screen ----

struct tODSessionScreen {
  uint8_t *pCells;  // nWidth x nHeight cells, row by row
  int32_t nWidth;
  int32_t nHeight;
  int32_t nLeft;  // window: 0-based absolute cells, inclusive
  int32_t nTop;
  int32_t nRight;
  int32_t nBottom;
  int32_t nCursorColumn;  // 0-based, relative to the window
  int32_t nCursorRow;
  uint8_t btAttribute;
  uint8_t bScrolling;
  uint8_t bChanged;  // the changed area holds cells not yet presented
  int32_t nChangedLeft;  // changed area: 0-based absolute, inclusive
  int32_t nChangedTop;
  int32_t nChangedRight;
  int32_t nChangedBottom;
};

// Values of nSessionScreenError.
enum {
  kODSessionErrorNone = 0,
  kODSessionErrorMemory = 1,
  kODSessionErrorSize = 5,
};

// Filled by ODSessionScreenGetInfo: window 1-based absolute, cursor 1-based
// relative to the window.
struct ODSessionScreenInfo {
  int32_t nLeft;
  int32_t nTop;
  int32_t nRight;
  int32_t nBottom;
  uint8_t btAttribute;
  int32_t nCursorColumn;
  int32_t nCursorRow;
  uint8_t bScrolling;
};

extern tODSessionScreen SessionScreen;
extern uint8_t bSessionScreenAvailable;
extern uint8_t bSessionScreenEmulating;
extern int32_t nSessionScreenError;

void ODSessionScreenInitialize(int minimum_width, int minimum_height);
void ODSessionScreenShutdown(void);
bool ODSessionScreenAvailable(void);
int ODSessionScreenError(void);
int ODSessionScreenWidth(void);
int ODSessionScreenHeight(void);
ODSessionScreenInfo *ODSessionScreenGetInfo(ODSessionScreenInfo *info);
void ODSessionScreenSetBoundary(int left, int top, int right, int bottom);
void ODSessionScreenSetCursorPos(int column, int row);
void ODSessionScreenSetAttribute(uint8_t attribute);
void ODSessionScreenEnableScrolling(uint8_t enable);
void ODSessionScreenDisplayChar(uint8_t character);
void ODSessionScreenDisplayBuffer(const void *buffer, int count);
void ODSessionScreenDisplayString(const char *text);
void ODSessionScreenClear(void);
void ODSessionScreenClearToEndOfLine(void);
// The lowest row (1-based, absolute) that holds anything but default blanks,
// or the cursor's row when that is lower; 0 without a session screen. It only
// reads the model, so a signal handler may ask.
int ODSessionScreenLastUsedRow(void);
bool ODSessionScreenGetText(int left, int top, int right, int bottom, void *block);
bool ODSessionScreenPutText(int left, int top, int right, int bottom, const void *block);
bool ODSessionScreenCopyText(int left, int top, int right, int bottom, int destination_left,
                             int destination_top);
void ODSessionScreenPresent(void);
void ODSessionScreenBeginEmulation(void);
void ODSessionScreenEndEmulation(void);
bool ODSessionScreenIsEmulating(void);

// ---- Screen snapshots ----

// The "ODS1" snapshot: a 48-byte header, then the cells of the whole screen.
// Every multi-byte field is an unsigned 32-bit little-endian number.
enum {
  kODSnapMagic = 0,          // 4 bytes "ODS1"
  kODSnapVersion = 4,        // format version, 1
  kODSnapTotalSize = 8,      // 48 + 2 x width x height
  kODSnapWidth = 12,         // columns
  kODSnapHeight = 16,        // rows
  kODSnapLeft = 20,          // window, 1-based
  kODSnapTop = 24,
  kODSnapRight = 28,
  kODSnapBottom = 32,
  kODSnapCursorColumn = 36,  // cursor, 1-based, relative to the window
  kODSnapCursorRow = 40,
  kODSnapAttribute = 44,     // 1 byte
  kODSnapScrolling = 45,     // 1 byte, 0 or 1
  kODSnapReserved = 46,      // 2 bytes, both 0
  kODSnapHeaderSize = 48,    // the cells follow, row by row
};

enum {
  kODSnapFormatVersion = 1,
  kODSnapMaxCells = 0x7FFFFFE7,        // largest width x height a snapshot may hold
  kODSnapMaxCellBytes = 0xFFFFFFCFu,   // largest cell area whose total still fits 32 bits
};

// A snapshot header as numbers.
struct ODSnapshotHeader {
  uint32_t dwVersion;
  uint32_t dwTotalSize;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwLeft;
  uint32_t dwTop;
  uint32_t dwRight;
  uint32_t dwBottom;
  uint32_t dwCursorColumn;
  uint32_t dwCursorRow;
  uint8_t btAttribute;
  uint8_t btScrolling;
  uint8_t abtReserved[2];
};

// Encode and decode the 48 header bytes; decoding fails when the magic is not "ODS1".
void ODSnapshotWriteHeader(uint8_t *buffer, const ODSnapshotHeader *header);
bool ODSnapshotReadHeader(const uint8_t *buffer, ODSnapshotHeader *header);

uint32_t ODSessionScreenSnapshotSize(void);
bool ODSessionScreenSave(void *buffer, uint32_t capacity);

// Restoring a snapshot takes three steps, so that the caller's screen can be
// redrawn between the check and the change of the model:
// ODSessionScreenRestoreCheck decodes and checks it and changes nothing; then,
// only when the session screen exists, the block text calls redraw the
// caller's screen from the header and the cells (at buffer + kODSnapHeaderSize);
// then ODSessionScreenRestoreModel checks it again and puts it into the model
// (the session screen, else the local screen's window).
bool ODSessionScreenRestoreCheck(const void *buffer, uint32_t size, ODSnapshotHeader *header);
bool ODSessionScreenRestoreModel(const void *buffer, uint32_t size);
