// The local screen (a fixed 80 x 25 model of the sysop's display, with its
// window, framed windows and message boxes), the session screen (the model of
// the caller's terminal at the caller's size, presented into the local screen)
// and the "ODS1" screen snapshots. Both models follow the same character
// rules; nothing here sends bytes to the caller.
#include <cassert>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ODPlat.h"
#include "ODScrn.h"

static int32_t ODScrnMin(int32_t a, int32_t b) { return a < b ? a : b; }
static int32_t ODScrnMax(int32_t a, int32_t b) { return a > b ? a : b; }

// Rectangles are 1-based and inclusive, so a valid one covers at least one cell. In an 80 x 25
// area, (1,1,80,25) passes, while a left edge of 0 or a right edge of 81 fails.
bool ODRectangleInWindow(int left, int top, int right, int bottom, int width, int height) {
  return left >= 1 && top >= 1 && left <= right && top <= bottom && right <= width && bottom <= height;
}

// ---- Character rules shared by both models ----

// What one byte did besides moving the cursor: whether it is stored in the
// cell where the cursor stood, and whether the window then scrolls up a line.
struct ODScrnCharEffect {
  // When set, the cell where the cursor stood before the move gets the byte and the current
  // attribute.
  bool bStore;
  // When set, the caller scrolls after storing and moving, and the cursor stays on the last row.
  bool bScroll;
};

// Moves the cursor down one row; on the last row it stays, and the window
// scrolls when scrolling is on.
static bool ODScrnNextRow(int32_t *row, int32_t last_row, bool scrolling) {
  // Below the last row the cursor simply moves down, and no scroll is reported.
  if (*row < last_row) {
    (*row)++;
    return false;
  }
  // With scrolling off, the cursor stays on the last row, so the next bytes overwrite that row
  // instead of moving the window's contents.
  return scrolling;
}

// Applies one byte to a cursor (0-based, relative to a window whose last
// column and row are given).
static ODScrnCharEffect ODScrnApplyCharacter(uint8_t character, int32_t *column, int32_t *row,
                                             int32_t last_column, int32_t last_row, bool scrolling) {
  // Bell, backspace and carriage return move the cursor at most, so both flags stay false for
  // them.
  ODScrnCharEffect effect = {false, false};
  switch (character) {
    case 0x07:  // bell: nothing is written
      if (!od_control.silent_mode) ODPlatRingBell();
      break;
    case 0x08:  // backspace: moves left, erases nothing
      if (*column > 0) (*column)--;
      break;
    case 0x09: {  // tab: to the next multiple of 8, wrapping past the last column
      // The next tab stop is the next multiple of 8 strictly past the column. Column 13 gives 16
      // and column 16 gives 24. In an 80-column window (last column 79), columns 72 to 79 all give
      // 80, so the cursor wraps to column 0 of the next row.
      int32_t stop = (*column / 8 + 1) * 8;
      if (stop > last_column) {
        *column = 0;
        effect.bScroll = ODScrnNextRow(row, last_row, scrolling);
      } else {
        *column = stop;
      }
      break;
    }
    case 0x0A:  // line feed: the column stays
      effect.bScroll = ODScrnNextRow(row, last_row, scrolling);
      break;
    case 0x0D:  // carriage return
      *column = 0;
      break;
    default:  // every other byte, 0 and control bytes included, is a character
      effect.bStore = true;
      // Writing in the last column wraps: the byte is stored there and the cursor goes to column 0
      // of the next row. On the last row with scrolling on, the scroll then carries the stored
      // byte up with its row.
      if (*column < last_column) {
        (*column)++;
      } else {
        *column = 0;
        effect.bScroll = ODScrnNextRow(row, last_row, scrolling);
      }
      break;
  }
  return effect;
}

// ---- Local screen ----

uint8_t *pScrnBuffer = nullptr;
// This pointer owns the allocation that ODScrnShutdown frees; pScrnBuffer points at the same
// memory and is the one used for cell access.
void *pAllocatedBufferMemory = nullptr;
// The four boundaries are 0-based absolute cells, inclusive. ODScrnSetBoundary keeps left <= right
// < kODScrnColumns and top <= bottom < kODScrnRows.
uint8_t btLeftBoundary = 0;
uint8_t btTopBoundary = 0;
uint8_t btRightBoundary = 0;
uint8_t btBottomBoundary = 0;
// The cursor is 0-based and relative to the window's top-left cell, so moving the window moves the
// cursor's absolute position with it.
uint8_t btCursorColumn = 0;
uint8_t btCursorRow = 0;
uint8_t btCurrentAttribute = 0;
uint8_t bScrollEnabled = 0;
// This is the single slot shared by ODStoreTextInfo and ODRestoreTextInfo, so a second store
// overwrites the first.
ODScrnTextInfo ODTextInfo;

// Texts of ODScrnPrintf that fit here (with their NUL) need no allocation.
static char szBuffer[81];

// Cells are row-major across the full screen width, kODScrnColumns cells to a row. Byte 0 of a
// cell is the character and byte 1 the attribute. Column 3 of row 2 is cell 2 * 80 + 3 = 163.
static uint8_t *ODScrnCell(int column, int row) {
  return pScrnBuffer + ((size_t)row * kODScrnColumns + (size_t)column) * kODCellSize;
}

// Blanks take the current attribute, so clearing paints the window in whatever colour was last
// set.
static void ODScrnBlankCells(int column, int row, int count) {
  uint8_t *cell = ODScrnCell(column, row);
  for (int i = 0; i < count; i++, cell += kODCellSize) {
    cell[0] = ' ';
    cell[1] = btCurrentAttribute;
  }
}

static int ODScrnWindowWidth(void) { return btRightBoundary - btLeftBoundary + 1; }
static int ODScrnWindowHeight(void) { return btBottomBoundary - btTopBoundary + 1; }

// Within the window's columns, every row moves up one and the last is blanked.
static void ODScrnScrollUpOneLine(void) {
  // Only the window's columns move; cells to the left and right of the window stay untouched.
  size_t row_bytes = (size_t)ODScrnWindowWidth() * kODCellSize;
  // Rows are copied top down, each from the row below it, so every source row is read before it is
  // overwritten.
  for (int row = btTopBoundary; row < btBottomBoundary; row++) {
    memcpy(ODScrnCell(btLeftBoundary, row), ODScrnCell(btLeftBoundary, row + 1), row_bytes);
  }
  ODScrnBlankCells(btLeftBoundary, btBottomBoundary, ODScrnWindowWidth());
}

static void ODScrnLocalCharacter(uint8_t character) {
  uint8_t last_column = btRightBoundary - btLeftBoundary;
  uint8_t last_row = btBottomBoundary - btTopBoundary;
  // Clamping first keeps the stored cell inside the window whatever values the cursor fields hold.
  if (btCursorColumn > last_column) btCursorColumn = last_column;
  if (btCursorRow > last_row) btCursorRow = last_row;

  int32_t column = btCursorColumn;
  int32_t row = btCursorRow;
  ODScrnCharEffect effect = ODScrnApplyCharacter(character, &column, &row, last_column, last_row, bScrollEnabled != 0);
  if (effect.bStore) {
    // The byte goes into the cell at the cursor position before the move, so the stored cell uses
    // the old btCursorColumn and btCursorRow.
    uint8_t *cell = ODScrnCell(btLeftBoundary + btCursorColumn, btTopBoundary + btCursorRow);
    cell[0] = character;
    cell[1] = btCurrentAttribute;
  }
  // ODScrnApplyCharacter keeps the column within 0 to last_column and the row within 0 to
  // last_row, and both limits are bytes.
  btCursorColumn = (uint8_t)column;
  btCursorRow = (uint8_t)row;
  // The scroll runs after the store, so a character written on the last row moves up along with
  // its row.
  if (effect.bScroll) ODScrnScrollUpOneLine();
}

// A rectangle (1-based, relative to the window) that lies inside the window.
static bool ODScrnRectangleInWindow(int left, int top, int right, int bottom) {
  return ODRectangleInWindow(left, top, right, bottom, ODScrnWindowWidth(), ODScrnWindowHeight());
}

int ODScrnInitialize(void) {
  // One buffer covers the whole 80 x 25 screen whatever window is set later.
  void *memory = malloc((size_t)kODScrnColumns * kODScrnRows * kODCellSize);
  if (memory == nullptr) return kODRCNoMemory;
  pAllocatedBufferMemory = memory;
  pScrnBuffer = (uint8_t *)memory;
  btLeftBoundary = 0;
  btTopBoundary = 0;
  btRightBoundary = kODScrnColumns - 1;
  btBottomBoundary = kODScrnRows - 1;
  // The starting attribute 0x07 is the same one the session screen starts with.
  btCurrentAttribute = 0x07;
  bScrollEnabled = 1;
  // malloc leaves the cells undefined, so the first clear fills every cell with a space in the
  // starting attribute and homes the cursor.
  ODScrnClear();
  return kODRCSuccess;
}

void ODScrnShutdown(void) {
  // Nulling both pointers makes a second shutdown free a null pointer, which does nothing.
  free(pAllocatedBufferMemory);
  pAllocatedBufferMemory = nullptr;
  pScrnBuffer = nullptr;
}

// Edges are 1-based screen positions. A window that does not lie on the
// screen is ignored; the cursor is pulled inside a smaller window.
void ODScrnSetBoundary(int left, int top, int right, int bottom) {
  // While emulation is on, each local operation that checks the flag is sent to the session screen
  // instead.
  if (bSessionScreenEmulating) {
    ODSessionScreenSetBoundary(left, top, right, bottom);
    return;
  }
  // An invalid window, such as left 0 or right 81, returns here and leaves the previous window and
  // cursor as they were.
  if (left < 1 || top < 1 || left > right || top > bottom || right > kODScrnColumns || bottom > kODScrnRows) return;
  btLeftBoundary = (uint8_t)(left - 1);
  btTopBoundary = (uint8_t)(top - 1);
  btRightBoundary = (uint8_t)(right - 1);
  btBottomBoundary = (uint8_t)(bottom - 1);
  // The cursor keeps its window-relative position unless that position now lies beyond the new
  // window's last column or row.
  if (btCursorColumn > btRightBoundary - btLeftBoundary) btCursorColumn = btRightBoundary - btLeftBoundary;
  if (btCursorRow > btBottomBoundary - btTopBoundary) btCursorRow = btBottomBoundary - btTopBoundary;
}

// The position is taken as unsigned bytes, so 0 counts as 256 and lands on the
// window's last column or row, like any position beyond the window.
void ODScrnSetCursorPos(int column, int row) {
  if (bSessionScreenEmulating) {
    ODSessionScreenSetCursorPos(column, row);
    return;
  }
  // With the window's last column at 79, column 90 becomes 89 and is clamped to 79. Column 0 wraps
  // to 255 and is clamped the same way.
  uint8_t new_column = (uint8_t)(column - 1);
  uint8_t new_row = (uint8_t)(row - 1);
  uint8_t last_column = btRightBoundary - btLeftBoundary;
  uint8_t last_row = btBottomBoundary - btTopBoundary;
  btCursorColumn = new_column > last_column ? last_column : new_column;
  btCursorRow = new_row > last_row ? last_row : new_row;
}

void ODScrnSetAttribute(uint8_t attribute) {
  if (bSessionScreenEmulating) {
    ODSessionScreenSetAttribute(attribute);
    return;
  }
  btCurrentAttribute = attribute;
}

void ODScrnEnableScrolling(bool enable) {
  if (bSessionScreenEmulating) {
    ODSessionScreenEnableScrolling(enable ? 1 : 0);
    return;
  }
  bScrollEnabled = enable ? 1 : 0;
}

// There is no caret to show or hide.
void ODScrnEnableCaret(bool enable) { (void)enable; }

static uint8_t ODScrnCapByte(int32_t value) { return value > 255 ? 255 : (uint8_t)value; }

// The session screen may be larger than a byte can hold, so each session value is capped at 255. A
// 300-column screen reports right edge 255.
void ODScrnGetTextInfo(ODScrnTextInfo *info) {
  if (bSessionScreenEmulating) {
    ODSessionScreenInfo session = {};
    ODSessionScreenGetInfo(&session);
    info->btLeft = ODScrnCapByte(session.nLeft);
    info->btTop = ODScrnCapByte(session.nTop);
    info->btRight = ODScrnCapByte(session.nRight);
    info->btBottom = ODScrnCapByte(session.nBottom);
    info->btAttribute = session.btAttribute;
    info->btCursorColumn = ODScrnCapByte(session.nCursorColumn);
    info->btCursorRow = ODScrnCapByte(session.nCursorRow);
    return;
  }
  // The +1 converts to the same 1-based values that ODScrnSetBoundary and ODScrnSetCursorPos take,
  // so a store and restore round-trip exactly.
  info->btLeft = btLeftBoundary + 1;
  info->btTop = btTopBoundary + 1;
  info->btRight = btRightBoundary + 1;
  info->btBottom = btBottomBoundary + 1;
  info->btAttribute = btCurrentAttribute;
  info->btCursorColumn = btCursorColumn + 1;
  info->btCursorRow = btCursorRow + 1;
}

void ODScrnDisplayChar(uint8_t character) {
  if (bSessionScreenEmulating) {
    ODSessionScreenDisplayChar(character);
    return;
  }
  ODScrnLocalCharacter(character);
}

void ODScrnDisplayBuffer(const void *buffer, int count) {
  if (bSessionScreenEmulating) {
    ODSessionScreenDisplayBuffer(buffer, count);
    return;
  }
  const uint8_t *bytes = (const uint8_t *)buffer;
  // A count of 0 or below shows nothing.
  for (int i = 0; i < count; i++) ODScrnLocalCharacter(bytes[i]);
}

void ODScrnDisplayString(const char *text) {
  if (bSessionScreenEmulating) {
    ODSessionScreenDisplayString(text);
    return;
  }
  // Output stops at the first NUL, so a 0 byte can be shown only through ODScrnDisplayBuffer.
  for (const char *p = text; *p != '\0'; p++) ODScrnLocalCharacter((uint8_t)*p);
}

// Result: the length shown, or -1 (nothing shown) when the text cannot be
// measured, sized or formatted the same way twice.
int ODScrnPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The first pass only measures: a null buffer of size 0 returns the length the text would take.
  int length = ODVsnprintf(nullptr, 0, format, args);
  va_end(args);
  size_t size;
  // One byte is added for the NUL. A negative length or a sum that wraps ends the call before
  // anything is shown.
  if (length < 0 || !ODSizeAdd((size_t)length, 1, &size)) return -1;

  char *text = szBuffer;
  char *allocated = nullptr;
  // An 80-character text has size 81 and uses szBuffer. An 81-character text needs 82 bytes, so it
  // is allocated.
  if (size > sizeof szBuffer) {
    allocated = (char *)malloc(size);
    if (allocated == nullptr) return -1;
    text = allocated;
  }
  // The first pass used up the argument list, so it is started again for the real formatting.
  va_start(args, format);
  int formatted = ODVsnprintf(text, size, format, args);
  va_end(args);
  // Text is shown only if the second pass produced exactly the measured length.
  if (formatted == length) ODScrnDisplayBuffer(text, length);
  // When szBuffer was used, allocated is null and freeing it does nothing.
  free(allocated);
  return formatted == length ? length : -1;
}

void ODScrnClear(void) {
  if (bSessionScreenEmulating) {
    ODSessionScreenClear();
    return;
  }
  // Only the window's cells are blanked; the rest of the screen keeps its contents.
  for (int row = btTopBoundary; row <= btBottomBoundary; row++) {
    ODScrnBlankCells(btLeftBoundary, row, ODScrnWindowWidth());
  }
  btCursorColumn = 0;
  btCursorRow = 0;
}

// Blanks from the cursor up to, but not including, the window's last column.
void ODScrnClearToEndOfLine(void) {
  if (bSessionScreenEmulating) {
    ODSessionScreenClearToEndOfLine();
    return;
  }
  int last_column = btRightBoundary - btLeftBoundary;
  // When the cursor is already in the last column or beyond, there is nothing to blank.
  if (btCursorColumn >= last_column) return;
  ODScrnBlankCells(btLeftBoundary + btCursorColumn, btTopBoundary + btCursorRow, last_column - btCursorColumn);
}

// Get and put refuse a missing block or a rectangle outside the window.
bool ODScrnGetText(int left, int top, int right, int bottom, void *block) {
  if (bSessionScreenEmulating) return ODSessionScreenGetText(left, top, right, bottom, block);
  if (block == nullptr || !ODScrnRectangleInWindow(left, top, right, bottom)) return false;
  // The block holds the rectangle's rows back to back with no padding. A rectangle from column 3
  // to 5 over rows 2 to 3 is 2 rows of 3 cells.
  size_t row_bytes = (size_t)(right - left + 1) * kODCellSize;
  uint8_t *out = (uint8_t *)block;
  for (int row = top; row <= bottom; row++, out += row_bytes) {
    // Window-relative 1-based positions become absolute 0-based cells by adding the window's
    // origin and subtracting 1.
    memcpy(out, ODScrnCell(btLeftBoundary + left - 1, btTopBoundary + row - 1), row_bytes);
  }
  return true;
}

bool ODScrnPutText(int left, int top, int right, int bottom, const void *block) {
  if (bSessionScreenEmulating) return ODSessionScreenPutText(left, top, right, bottom, block);
  if (block == nullptr || !ODScrnRectangleInWindow(left, top, right, bottom)) return false;
  size_t row_bytes = (size_t)(right - left + 1) * kODCellSize;
  const uint8_t *in = (const uint8_t *)block;
  for (int row = top; row <= bottom; row++, in += row_bytes) {
    memcpy(ODScrnCell(btLeftBoundary + left - 1, btTopBoundary + row - 1), in, row_bytes);
  }
  return true;
}

// Copies through a buffer of its own, so overlapping rectangles copy correctly.
bool ODScrnCopyText(int left, int top, int right, int bottom, int destination_left, int destination_top) {
  if (bSessionScreenEmulating) {
    return ODSessionScreenCopyText(left, top, right, bottom, destination_left, destination_top);
  }
  int width = right - left + 1;
  int height = bottom - top + 1;
  if (!ODScrnRectangleInWindow(left, top, right, bottom) ||
      !ODScrnRectangleInWindow(destination_left, destination_top, destination_left + width - 1,
                               destination_top + height - 1)) {
    return false;
  }
  // The temporary buffer holds width x height cells, the same packed layout that ODScrnGetText
  // writes and ODScrnPutText reads.
  void *cells = malloc((size_t)width * height * kODCellSize);
  if (cells == nullptr) return false;
  // Both rectangles were checked against the window above, so the get and the put work within the
  // window just checked.
  ODScrnGetText(left, top, right, bottom, cells);
  ODScrnPutText(destination_left, destination_top, destination_left + width - 1, destination_top + height - 1, cells);
  free(cells);
  return true;
}

// The saved cells follow the handle in the same allocation, so a single free releases both.
static uint8_t *ODScrnWindowCells(ODScrnWindow *window) { return (uint8_t *)window + sizeof(ODScrnWindow); }

static void ODScrnRepeat(uint8_t character, int count) {
  for (int i = 0; i < count; i++) ODScrnDisplayChar(character);
}

// Frame characters of a framed window.
enum {
  kODFrameTopLeft = 214,     // ╓
  kODFrameHorizontal = 196,  // ─
  kODFrameTopRight = 183,    // ╖
  kODFrameVertical = 186,    // ║
  kODFrameBottomLeft = 211,  // ╙
  kODFrameBottomRight = 189, // ╜
};

// Saves the cells under the rectangle and draws a frame with an optional
// centred title over it. The rectangle must lie inside the window, be at
// least two columns wide (room for both sides of the frame) and have edges
// that fit the handle's bytes; a title too wide for the frame is cut.
ODScrnWindow *ODScrnCreateWindow(int left, int top, int right, int bottom, uint8_t frame_attribute,
                                 const char *title, uint8_t title_attribute) {
  // Whether the rectangle lies inside the current window is left to ODScrnGetText below.
  if (left < 1 || top < 1 || right - left < 1 || bottom < top || right > 255 || bottom > 255) return nullptr;
  size_t cell_bytes = (size_t)(right - left + 1) * (size_t)(bottom - top + 1) * kODCellSize;
  ODScrnWindow *window = (ODScrnWindow *)malloc(sizeof(ODScrnWindow) + cell_bytes);
  if (window == nullptr) return nullptr;
  window->btLeft = (uint8_t)left;
  window->btTop = (uint8_t)top;
  window->btRight = (uint8_t)right;
  window->btBottom = (uint8_t)bottom;
  // These saved cells are what ODScrnDestroyWindow puts back. If they cannot be read, no frame is
  // drawn and the handle is freed.
  if (!ODScrnGetText(left, top, right, bottom, ODScrnWindowCells(window))) {
    free(window);
    return nullptr;
  }

  // The inner width leaves out the two frame columns: left 10 and right 30 give 19.
  int inner_width = right - left - 1;
  // The title is cut to 2 less than the inner width, leaving room for a space on each side. An
  // empty title, as ODScrnShowMessage passes, gives an unbroken top line.
  int title_length = title == nullptr ? 0 : (int)strnlen(title, (size_t)ODScrnMax(inner_width - 2, 0));
  int title_width = title_length == 0 ? 0 : title_length + 2;
  // Take inner width 19 and an 8-character title, which is 10 wide with its spaces. That gives 4
  // line characters before and 5 after, so 1 + 4 + 10 + 5 + 1 = 21 cells, which is the rectangle's
  // width. An odd remainder goes after the title.
  int line_before = (inner_width - title_width) / 2;
  int line_after = inner_width - title_width - line_before;

  // Positions are relative to the current window, the same frame of reference the rectangle was
  // checked against.
  ODScrnSetCursorPos(left, top);
  ODScrnSetAttribute(frame_attribute);
  ODScrnDisplayChar(kODFrameTopLeft);
  ODScrnRepeat(kODFrameHorizontal, line_before);
  if (title_length > 0) {
    ODScrnSetAttribute(title_attribute);
    ODScrnDisplayChar(' ');
    ODScrnDisplayBuffer(title, title_length);
    ODScrnDisplayChar(' ');
    ODScrnSetAttribute(frame_attribute);
  }
  ODScrnRepeat(kODFrameHorizontal, line_after);
  ODScrnDisplayChar(kODFrameTopRight);

  // The interior rows are filled with spaces in the frame attribute, covering whatever the saved
  // cells showed.
  for (int row = top + 1; row < bottom; row++) {
    ODScrnSetCursorPos(left, row);
    ODScrnDisplayChar(kODFrameVertical);
    ODScrnRepeat(' ', inner_width);
    ODScrnDisplayChar(kODFrameVertical);
  }

  ODScrnSetCursorPos(left, bottom);
  ODScrnDisplayChar(kODFrameBottomLeft);
  ODScrnRepeat(kODFrameHorizontal, inner_width);
  ODScrnDisplayChar(kODFrameBottomRight);
  return window;
}

void ODScrnDestroyWindow(ODScrnWindow *window) {
  if (window == nullptr) return;
  // The saved cells are put back relative to the window current at this call. They land where they
  // came from only if that window matches the one current at creation.
  ODScrnPutText(window->btLeft, window->btTop, window->btRight, window->btBottom, ODScrnWindowCells(window));
  free(window);
}

// Shows a text of at most 73 characters in a framed box on rows 10 to 14,
// centred on the 80 columns, and leaves window, attribute and cursor as they were.
ODScrnWindow *ODScrnShowMessage(const char *text, int flags) {
  (void)flags;
  if (od_control.silent_mode) return nullptr;

  char message[74];
  ODStringCopy(message, text, sizeof message);
  // The current window, attribute and cursor are stored first, because drawing the box changes the
  // attribute and the cursor.
  ODStoreTextInfo();

  int length = (int)strlen(message);
  // The box is the text plus 2 frame and 2 padding columns. Length 20 gives left 28 and right 51,
  // 24 columns. Length 73 gives left 2 and right 78.
  int left = 40 - (length + 4) / 2;
  int right = left + length + 3;
  ODScrnWindow *window = ODScrnCreateWindow(left, 10, right, 14, od_control.message_colour, "",
                                            od_control.message_colour);
  if (window != nullptr) {
    // Row 12 is the middle of rows 10 to 14, and left + 2 skips the frame and one padding column.
    ODScrnSetCursorPos(left + 2, 12);
    ODScrnSetAttribute(od_control.message_colour);
    ODScrnDisplayString(message);
  }
  // The stored state is restored whether or not the box could be created.
  ODRestoreTextInfo();
  return window;
}

void ODScrnRemoveMessage(ODScrnWindow *window) {
  // In silent mode ODScrnShowMessage returns null, so there is never a box to remove.
  if (od_control.silent_mode || window == nullptr) return;
  ODStoreTextInfo();
  ODScrnDestroyWindow(window);
  ODRestoreTextInfo();
}

void ODStoreTextInfo(void) { ODScrnGetTextInfo(&ODTextInfo); }

void ODRestoreTextInfo(void) {
  // The window is set first, so the cursor that follows is clamped against the restored window
  // rather than the one in use.
  ODScrnSetBoundary(ODTextInfo.btLeft, ODTextInfo.btTop, ODTextInfo.btRight, ODTextInfo.btBottom);
  ODScrnSetAttribute(ODTextInfo.btAttribute);
  ODScrnSetCursorPos(ODTextInfo.btCursorColumn, ODTextInfo.btCursorRow);
}

// ---- Session screen ----

tODSessionScreen SessionScreen;
// Available means the session screen's cells exist. Emulating means local screen calls are being
// redirected to it; ODSessionScreenBeginEmulation sets it only when the screen is available.
uint8_t bSessionScreenAvailable = 0;
uint8_t bSessionScreenEmulating = 0;
// The error is reset only by ODSessionScreenInitialize, so it survives a shutdown.
int32_t nSessionScreenError = kODSessionErrorNone;

// Cells are row-major with a stride of nWidth cells per row, unlike the local screen's fixed
// stride.
static uint8_t *ODSessionScreenCell(int32_t column, int32_t row) {
  return SessionScreen.pCells + ((size_t)row * (size_t)SessionScreen.nWidth + (size_t)column) * kODCellSize;
}

static int32_t ODSessionScreenWindowWidth(void) { return SessionScreen.nRight - SessionScreen.nLeft + 1; }
static int32_t ODSessionScreenWindowHeight(void) { return SessionScreen.nBottom - SessionScreen.nTop + 1; }

// Merges a rectangle (0-based absolute, inclusive) into the changed area.
static void ODSessionScreenMarkChanged(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  tODSessionScreen &s = SessionScreen;
  // The first change sets the box, and each later change widens it to the bounding box of both.
  // Changes at (5,2) and (10,7) give columns 5 to 10 over rows 2 to 7, so unchanged cells between
  // them are presented too.
  if (!s.bChanged) {
    s.nChangedLeft = left;
    s.nChangedTop = top;
    s.nChangedRight = right;
    s.nChangedBottom = bottom;
    s.bChanged = 1;
    return;
  }
  s.nChangedLeft = ODScrnMin(s.nChangedLeft, left);
  s.nChangedTop = ODScrnMin(s.nChangedTop, top);
  s.nChangedRight = ODScrnMax(s.nChangedRight, right);
  s.nChangedBottom = ODScrnMax(s.nChangedBottom, bottom);
}

// Blanks the cells from column first to last (absolute, inclusive) of a row.
static void ODSessionScreenBlank(int32_t first, int32_t last, int32_t row) {
  uint8_t *cell = ODSessionScreenCell(first, row);
  for (int32_t column = first; column <= last; column++, cell += kODCellSize) {
    cell[0] = ' ';
    cell[1] = SessionScreen.btAttribute;
  }
  ODSessionScreenMarkChanged(first, row, last, row);
}

static void ODSessionScreenScrollUp(void) {
  tODSessionScreen &s = SessionScreen;
  size_t row_bytes = (size_t)ODSessionScreenWindowWidth() * kODCellSize;
  for (int32_t row = s.nTop; row < s.nBottom; row++) {
    memcpy(ODSessionScreenCell(s.nLeft, row), ODSessionScreenCell(s.nLeft, row + 1), row_bytes);
  }
  ODSessionScreenBlank(s.nLeft, s.nRight, s.nBottom);
  // The blank already marked the last row; marking the whole window covers every row the scroll
  // moved.
  ODSessionScreenMarkChanged(s.nLeft, s.nTop, s.nRight, s.nBottom);
}

static void ODSessionScreenCharacter(uint8_t character) {
  tODSessionScreen &s = SessionScreen;
  // These assertions state the invariants that the setters and ODSessionScreenInitialize keep for
  // the window and the cursor.
  assert(0 <= s.nLeft && s.nLeft <= s.nRight && s.nRight < s.nWidth);
  assert(0 <= s.nTop && s.nTop <= s.nBottom && s.nBottom < s.nHeight);
  assert(0 <= s.nCursorColumn && s.nCursorColumn <= s.nRight - s.nLeft);
  assert(0 <= s.nCursorRow && s.nCursorRow <= s.nBottom - s.nTop);
  int32_t column = s.nCursorColumn;
  int32_t row = s.nCursorRow;
  ODScrnCharEffect effect =
      ODScrnApplyCharacter(character, &column, &row, s.nRight - s.nLeft, s.nBottom - s.nTop, s.bScrolling != 0);
  if (effect.bStore) {
    int32_t cell_column = s.nLeft + s.nCursorColumn;
    int32_t cell_row = s.nTop + s.nCursorRow;
    uint8_t *cell = ODSessionScreenCell(cell_column, cell_row);
    cell[0] = character;
    cell[1] = s.btAttribute;
    // Each stored cell widens the changed area, which ODSessionScreenPresent later copies out.
    ODSessionScreenMarkChanged(cell_column, cell_row, cell_column, cell_row);
  }
  s.nCursorColumn = column;
  s.nCursorRow = row;
  if (effect.bScroll) ODSessionScreenScrollUp();
}

// A rectangle (1-based, relative to the window) that lies inside the window.
static bool ODSessionScreenRectangleInWindow(int left, int top, int right, int bottom) {
  return ODRectangleInWindow(left, top, right, bottom, ODSessionScreenWindowWidth(), ODSessionScreenWindowHeight());
}

void ODSessionScreenInitialize(int minimum_width, int minimum_height) {
  // Calling this again releases the previous cells. Before the first call the global's pointer is
  // null, so the free does nothing.
  free(SessionScreen.pCells);
  bSessionScreenEmulating = 0;
  bSessionScreenAvailable = 0;
  nSessionScreenError = kODSessionErrorNone;
  // Every field is reset to zero, including the changed area and the cursor.
  SessionScreen = tODSessionScreen{};
  // With baud 0, no session screen is made and no error is recorded, so snapshots use the local
  // window instead.
  if (od_control.baud == 0) return;

  // Each dimension is at least the minimum asked for: a screen_width of 0 with a minimum of 80
  // gives 80.
  int64_t width = ODScrnMax(od_control.screen_width, minimum_width);
  int64_t height = ODScrnMax(od_control.screen_length, minimum_height);
  // The 64-bit product is checked before allocating, keeping the cell count within int32 range.
  if (width <= 0 || height <= 0 || width * height > 0x7FFFFFFF) {
    nSessionScreenError = kODSessionErrorSize;
    return;
  }
  uint8_t *cells = (uint8_t *)malloc((size_t)(width * height) * kODCellSize);
  if (cells == nullptr) {
    nSessionScreenError = kODSessionErrorMemory;
    return;
  }

  tODSessionScreen &s = SessionScreen;
  s.pCells = cells;
  s.nWidth = (int32_t)width;
  s.nHeight = (int32_t)height;
  s.nRight = s.nWidth - 1;
  s.nBottom = s.nHeight - 1;
  s.btAttribute = 0x07;
  s.bScrolling = 1;
  // Every cell starts as a space in the starting attribute, matching the local screen's start.
  for (int64_t i = 0; i < width * height; i++) {
    cells[i * kODCellSize] = ' ';
    cells[i * kODCellSize + 1] = 0x07;
  }
  bSessionScreenAvailable = 1;
}

// The creation error is kept: it still explains why no snapshot can be made.
void ODSessionScreenShutdown(void) {
  free(SessionScreen.pCells);
  SessionScreen = tODSessionScreen{};
  bSessionScreenAvailable = 0;
  bSessionScreenEmulating = 0;
}

bool ODSessionScreenAvailable(void) { return bSessionScreenAvailable != 0; }

// Rows are scanned from the bottom up to the row below the cursor, and the 1-based number of the
// lowest used row is returned. A row counts as used when any cell holds a character other than a
// space or NUL, or has any of the attribute bits in 0x70 set. With the cursor on absolute row 10,
// the result is 10 if the rows below are blank, or 18 if row 18 holds text.
int ODSessionScreenLastUsedRow(void) {
  const uint8_t *cells = SessionScreen.pCells;
  if (!bSessionScreenAvailable || cells == nullptr) return 0;
  int last = SessionScreen.nTop + SessionScreen.nCursorRow + 1;
  for (int row = SessionScreen.nHeight; row > last; row--) {
    const uint8_t *cell = cells + (size_t)(row - 1) * SessionScreen.nWidth * kODCellSize;
    for (int column = 0; column < SessionScreen.nWidth; column++, cell += kODCellSize) {
      bool blank = (cell[0] == ' ' || cell[0] == '\0') && (cell[1] & 0x70) == 0;
      if (!blank) return row;
    }
  }
  return last;
}

int ODSessionScreenError(void) { return nSessionScreenError; }
int ODSessionScreenWidth(void) { return SessionScreen.nWidth; }
int ODSessionScreenHeight(void) { return SessionScreen.nHeight; }

ODSessionScreenInfo *ODSessionScreenGetInfo(ODSessionScreenInfo *info) {
  // When there is no session screen, the caller's structure comes back unchanged.
  if (info == nullptr || !bSessionScreenAvailable) return info;
  const tODSessionScreen &s = SessionScreen;
  info->nLeft = s.nLeft + 1;
  info->nTop = s.nTop + 1;
  info->nRight = s.nRight + 1;
  info->nBottom = s.nBottom + 1;
  info->btAttribute = s.btAttribute;
  info->nCursorColumn = s.nCursorColumn + 1;
  info->nCursorRow = s.nCursorRow + 1;
  info->bScrolling = s.bScrolling;
  return info;
}

// Edges are 1-based absolute; a window that does not lie on the screen is ignored.
void ODSessionScreenSetBoundary(int left, int top, int right, int bottom) {
  if (!bSessionScreenAvailable) return;
  tODSessionScreen &s = SessionScreen;
  // An invalid window, or one past the session screen's size, returns here and leaves the previous
  // window in place.
  if (left < 1 || top < 1 || left > right || top > bottom || right > s.nWidth || bottom > s.nHeight) return;
  s.nLeft = left - 1;
  s.nTop = top - 1;
  s.nRight = right - 1;
  s.nBottom = bottom - 1;
  s.nCursorColumn = ODScrnMin(s.nCursorColumn, s.nRight - s.nLeft);
  s.nCursorRow = ODScrnMin(s.nCursorRow, s.nBottom - s.nTop);
}

void ODSessionScreenSetCursorPos(int column, int row) {
  if (!bSessionScreenAvailable) return;
  // The position is clamped to 1 through the window size, then made 0-based. Unlike the local
  // screen, column 0 lands on the first column; column 200 in a 132-column window lands on column
  // 131.
  SessionScreen.nCursorColumn = ODScrnMin(ODScrnMax(column, 1), ODSessionScreenWindowWidth()) - 1;
  SessionScreen.nCursorRow = ODScrnMin(ODScrnMax(row, 1), ODSessionScreenWindowHeight()) - 1;
}

void ODSessionScreenSetAttribute(uint8_t attribute) {
  if (bSessionScreenAvailable) SessionScreen.btAttribute = attribute;
}

void ODSessionScreenEnableScrolling(uint8_t enable) {
  if (bSessionScreenAvailable) SessionScreen.bScrolling = enable;
}

void ODSessionScreenDisplayChar(uint8_t character) {
  if (bSessionScreenAvailable) ODSessionScreenCharacter(character);
}

void ODSessionScreenDisplayBuffer(const void *buffer, int count) {
  if (!bSessionScreenAvailable || buffer == nullptr) return;
  const uint8_t *bytes = (const uint8_t *)buffer;
  for (int i = 0; i < count; i++) ODSessionScreenCharacter(bytes[i]);
}

void ODSessionScreenDisplayString(const char *text) {
  if (!bSessionScreenAvailable || text == nullptr) return;
  for (const char *p = text; *p != '\0'; p++) ODSessionScreenCharacter((uint8_t)*p);
}

void ODSessionScreenClear(void) {
  if (!bSessionScreenAvailable) return;
  tODSessionScreen &s = SessionScreen;
  // Each blanked row marks itself changed, so the whole window is presented later.
  for (int32_t row = s.nTop; row <= s.nBottom; row++) ODSessionScreenBlank(s.nLeft, s.nRight, row);
  s.nCursorColumn = 0;
  s.nCursorRow = 0;
}

// Blanks from the cursor through the window's right edge.
void ODSessionScreenClearToEndOfLine(void) {
  if (!bSessionScreenAvailable) return;
  tODSessionScreen &s = SessionScreen;
  ODSessionScreenBlank(s.nLeft + s.nCursorColumn, s.nRight, s.nTop + s.nCursorRow);
}

bool ODSessionScreenGetText(int left, int top, int right, int bottom, void *block) {
  if (!bSessionScreenAvailable || block == nullptr || !ODSessionScreenRectangleInWindow(left, top, right, bottom)) {
    return false;
  }
  const tODSessionScreen &s = SessionScreen;
  size_t row_bytes = (size_t)(right - left + 1) * kODCellSize;
  uint8_t *out = (uint8_t *)block;
  for (int row = top; row <= bottom; row++, out += row_bytes) {
    memcpy(out, ODSessionScreenCell(s.nLeft + left - 1, s.nTop + row - 1), row_bytes);
  }
  return true;
}

bool ODSessionScreenPutText(int left, int top, int right, int bottom, const void *block) {
  if (!bSessionScreenAvailable || block == nullptr || !ODSessionScreenRectangleInWindow(left, top, right, bottom)) {
    return false;
  }
  const tODSessionScreen &s = SessionScreen;
  size_t row_bytes = (size_t)(right - left + 1) * kODCellSize;
  const uint8_t *in = (const uint8_t *)block;
  for (int row = top; row <= bottom; row++, in += row_bytes) {
    memcpy(ODSessionScreenCell(s.nLeft + left - 1, s.nTop + row - 1), in, row_bytes);
  }
  // Only the rectangle written is marked, in absolute 0-based cells.
  ODSessionScreenMarkChanged(s.nLeft + left - 1, s.nTop + top - 1, s.nLeft + right - 1, s.nTop + bottom - 1);
  return true;
}

// Copies row by row, from the bottom up when the destination lies lower, so
// that overlapping rectangles copy correctly.
bool ODSessionScreenCopyText(int left, int top, int right, int bottom, int destination_left,
                             int destination_top) {
  if (!bSessionScreenAvailable || !ODSessionScreenRectangleInWindow(left, top, right, bottom)) return false;
  int destination_right = destination_left + (right - left);
  int destination_bottom = destination_top + (bottom - top);
  if (!ODSessionScreenRectangleInWindow(destination_left, destination_top, destination_right, destination_bottom)) {
    return false;
  }

  const tODSessionScreen &s = SessionScreen;
  size_t row_bytes = (size_t)(right - left + 1) * kODCellSize;
  int height = bottom - top + 1;
  // Take rows 1 to 3 copied to rows 2 to 4. Copying row 1 first would overwrite row 2 before it is
  // read, so the bottom row goes first. memmove handles overlap within a single row.
  bool upwards = top < destination_top;
  for (int i = 0; i < height; i++) {
    int offset = upwards ? height - 1 - i : i;
    memmove(ODSessionScreenCell(s.nLeft + destination_left - 1, s.nTop + destination_top - 1 + offset),
            ODSessionScreenCell(s.nLeft + left - 1, s.nTop + top - 1 + offset), row_bytes);
  }
  ODSessionScreenMarkChanged(s.nLeft + destination_left - 1, s.nTop + destination_top - 1,
                             s.nLeft + destination_right - 1, s.nTop + destination_bottom - 1);
  return true;
}

// Copies the changed cells that the local screen can show (the top-left
// region of at most 80 columns) into it, then hands it the attribute and,
// when it lies in that region, the cursor. Changes outside it are dropped.
void ODSessionScreenPresent(void) {
  // While emulating, ODScrnPutText below would write back into the session screen itself, so
  // nothing is presented.
  if (!bSessionScreenAvailable || bSessionScreenEmulating) return;
  tODSessionScreen &s = SessionScreen;

  ODScrnTextInfo local;
  ODScrnGetTextInfo(&local);
  // The view is the narrowest of the local window, the session screen and 80 columns. Its height
  // is the lower of the local window and the session screen.
  int32_t view_width = ODScrnMin(ODScrnMin(local.btRight - local.btLeft + 1, s.nWidth), kODScrnColumns);
  int32_t view_height = ODScrnMin(local.btBottom - local.btTop + 1, s.nHeight);

  if (s.bChanged) {
    int32_t left = ODScrnMax(s.nChangedLeft, 0);
    int32_t top = ODScrnMax(s.nChangedTop, 0);
    int32_t right = ODScrnMin(s.nChangedRight, view_width - 1);
    int32_t bottom = ODScrnMin(s.nChangedBottom, view_height - 1);
    // The left <= right condition skips the copy entirely when the change lies wholly right of the
    // view.
    for (int32_t row = top; left <= right && row <= bottom; row++) {
      // Each changed row is one contiguous run of session cells, put into the local window at the
      // same 1-based position.
      ODScrnPutText(left + 1, row + 1, right + 1, row + 1, ODSessionScreenCell(left, row));
    }
  }
  // The changed area is cleared even when parts of it were dropped, so those parts are shown only
  // once they change again.
  s.bChanged = 0;

  btCurrentAttribute = s.btAttribute;
  // A cursor outside the view leaves the local cursor where it was.
  if (s.nCursorColumn < view_width && s.nCursorRow < view_height) {
    ODScrnSetCursorPos(s.nCursorColumn + 1, s.nCursorRow + 1);
  }
}

void ODSessionScreenBeginEmulation(void) {
  if (bSessionScreenAvailable) bSessionScreenEmulating = 1;
}

// Shows at once what changed while the local operations were redirected.
void ODSessionScreenEndEmulation(void) {
  if (!bSessionScreenAvailable) return;
  bSessionScreenEmulating = 0;
  // Presenting right away shows everything changed while the local calls were being redirected.
  ODSessionScreenPresent();
}

bool ODSessionScreenIsEmulating(void) { return bSessionScreenEmulating != 0; }

// ---- Screen snapshots ----

static const uint8_t abtSnapshotMagic[4] = {'O', 'D', 'S', '1'};

static void ODSnapshotPutDWord(uint8_t *buffer, int offset, uint32_t value) {
  buffer[offset] = (uint8_t)value;
  buffer[offset + 1] = (uint8_t)(value >> 8);
  buffer[offset + 2] = (uint8_t)(value >> 16);
  buffer[offset + 3] = (uint8_t)(value >> 24);
}

static uint32_t ODSnapshotGetDWord(const uint8_t *buffer, int offset) {
  return (uint32_t)buffer[offset] | (uint32_t)buffer[offset + 1] << 8 | (uint32_t)buffer[offset + 2] << 16 |
         (uint32_t)buffer[offset + 3] << 24;
}

void ODSnapshotWriteHeader(uint8_t *buffer, const ODSnapshotHeader *header) {
  memcpy(buffer + kODSnapMagic, abtSnapshotMagic, sizeof abtSnapshotMagic);
  ODSnapshotPutDWord(buffer, kODSnapVersion, header->dwVersion);
  ODSnapshotPutDWord(buffer, kODSnapTotalSize, header->dwTotalSize);
  ODSnapshotPutDWord(buffer, kODSnapWidth, header->dwWidth);
  ODSnapshotPutDWord(buffer, kODSnapHeight, header->dwHeight);
  ODSnapshotPutDWord(buffer, kODSnapLeft, header->dwLeft);
  ODSnapshotPutDWord(buffer, kODSnapTop, header->dwTop);
  ODSnapshotPutDWord(buffer, kODSnapRight, header->dwRight);
  ODSnapshotPutDWord(buffer, kODSnapBottom, header->dwBottom);
  ODSnapshotPutDWord(buffer, kODSnapCursorColumn, header->dwCursorColumn);
  ODSnapshotPutDWord(buffer, kODSnapCursorRow, header->dwCursorRow);
  buffer[kODSnapAttribute] = header->btAttribute;
  buffer[kODSnapScrolling] = header->btScrolling;
  buffer[kODSnapReserved] = header->abtReserved[0];
  buffer[kODSnapReserved + 1] = header->abtReserved[1];
}

bool ODSnapshotReadHeader(const uint8_t *buffer, ODSnapshotHeader *header) {
  if (memcmp(buffer + kODSnapMagic, abtSnapshotMagic, sizeof abtSnapshotMagic) != 0) return false;
  header->dwVersion = ODSnapshotGetDWord(buffer, kODSnapVersion);
  header->dwTotalSize = ODSnapshotGetDWord(buffer, kODSnapTotalSize);
  header->dwWidth = ODSnapshotGetDWord(buffer, kODSnapWidth);
  header->dwHeight = ODSnapshotGetDWord(buffer, kODSnapHeight);
  header->dwLeft = ODSnapshotGetDWord(buffer, kODSnapLeft);
  header->dwTop = ODSnapshotGetDWord(buffer, kODSnapTop);
  header->dwRight = ODSnapshotGetDWord(buffer, kODSnapRight);
  header->dwBottom = ODSnapshotGetDWord(buffer, kODSnapBottom);
  header->dwCursorColumn = ODSnapshotGetDWord(buffer, kODSnapCursorColumn);
  header->dwCursorRow = ODSnapshotGetDWord(buffer, kODSnapCursorRow);
  header->btAttribute = buffer[kODSnapAttribute];
  header->btScrolling = buffer[kODSnapScrolling];
  header->abtReserved[0] = buffer[kODSnapReserved];
  header->abtReserved[1] = buffer[kODSnapReserved + 1];
  return true;
}

// The screen a snapshot is taken from and put back into: the session screen
// when it exists, else the local screen's window; none when a session with a
// connection failed to create its session screen.
static bool ODSnapshotTargetSize(uint32_t *width, uint32_t *height) {
  if (bSessionScreenAvailable) {
    *width = (uint32_t)SessionScreen.nWidth;
    *height = (uint32_t)SessionScreen.nHeight;
    return true;
  }
  // When a session with a nonzero baud failed to create its screen, no snapshot can be taken or
  // restored.
  if (od_control.baud != 0 && nSessionScreenError != kODSessionErrorNone) return false;
  *width = (uint32_t)ODScrnWindowWidth();
  *height = (uint32_t)ODScrnWindowHeight();
  return true;
}

// Bytes a snapshot of the current screen needs; 0 when none can be made.
uint32_t ODSessionScreenSnapshotSize(void) {
  uint32_t width, height;
  if (!ODSnapshotTargetSize(&width, &height)) return 0;
  // The size is computed in 64 bits and checked against kODSnapMaxCellBytes, so it cannot wrap
  // before the narrowing below.
  uint64_t cell_bytes = (uint64_t)width * height * kODCellSize;
  if (cell_bytes > kODSnapMaxCellBytes) return 0;
  return (uint32_t)cell_bytes + kODSnapHeaderSize;
}

bool ODSessionScreenSave(void *buffer, uint32_t capacity) {
  uint32_t size = ODSessionScreenSnapshotSize();
  if (buffer == nullptr || size == 0 || capacity < size) return false;

  uint8_t *bytes = (uint8_t *)buffer;
  ODSnapshotHeader header = {};
  header.dwVersion = kODSnapFormatVersion;
  header.dwTotalSize = size;
  if (bSessionScreenAvailable) {
    const tODSessionScreen &s = SessionScreen;
    header.dwWidth = (uint32_t)s.nWidth;
    header.dwHeight = (uint32_t)s.nHeight;
    header.dwLeft = (uint32_t)s.nLeft + 1;
    header.dwTop = (uint32_t)s.nTop + 1;
    header.dwRight = (uint32_t)s.nRight + 1;
    header.dwBottom = (uint32_t)s.nBottom + 1;
    header.dwCursorColumn = (uint32_t)s.nCursorColumn + 1;
    header.dwCursorRow = (uint32_t)s.nCursorRow + 1;
    header.btAttribute = s.btAttribute;
    header.btScrolling = s.bScrolling ? 1 : 0;
    // The cell bytes are size minus the header, exactly width x height cells, so the whole cell
    // array is copied.
    memcpy(bytes + kODSnapHeaderSize, s.pCells, size - kODSnapHeaderSize);
  } else {
    // The local window is saved as a screen of its own.
    header.dwWidth = (uint32_t)ODScrnWindowWidth();
    header.dwHeight = (uint32_t)ODScrnWindowHeight();
    header.dwLeft = 1;
    header.dwTop = 1;
    header.dwRight = header.dwWidth;
    header.dwBottom = header.dwHeight;
    header.dwCursorColumn = btCursorColumn + 1u;
    header.dwCursorRow = btCursorRow + 1u;
    header.btAttribute = btCurrentAttribute;
    header.btScrolling = 1;
    // The local window's cells are read relative to the window itself, which is why the header
    // describes them as a full screen starting at 1,1.
    ODScrnGetText(1, 1, (int)header.dwWidth, (int)header.dwHeight, bytes + kODSnapHeaderSize);
  }
  // The header is written last, over the first kODSnapHeaderSize bytes, in little-endian order.
  ODSnapshotWriteHeader(bytes, &header);
  return true;
}

bool ODSessionScreenRestoreCheck(const void *buffer, uint32_t size, ODSnapshotHeader *header) {
  if (buffer == nullptr || size < kODSnapHeaderSize) return false;
  ODSnapshotHeader h;
  if (!ODSnapshotReadHeader((const uint8_t *)buffer, &h)) return false;
  if (h.dwVersion != kODSnapFormatVersion) return false;

  // Every size below is computed in 64 bits, so no field can wrap it.
  if (h.dwWidth == 0 || h.dwHeight == 0) return false;
  uint64_t cells = (uint64_t)h.dwWidth * h.dwHeight;
  if (cells > kODSnapMaxCells) return false;
  // The stated size must match exactly: 80 x 25 gives 2000 cells, so the header plus 2000 cells'
  // bytes.
  if (h.dwTotalSize != kODSnapHeaderSize + cells * kODCellSize) return false;
  if (size < h.dwTotalSize) return false;

  uint32_t width, height;
  if (!ODSnapshotTargetSize(&width, &height)) return false;
  // A snapshot restores only into a screen of exactly its own dimensions; nothing is scaled or
  // cut.
  if (h.dwWidth != width || h.dwHeight != height) return false;

  if (h.dwLeft < 1 || h.dwLeft > h.dwRight || h.dwRight > h.dwWidth) return false;
  if (h.dwTop < 1 || h.dwTop > h.dwBottom || h.dwBottom > h.dwHeight) return false;
  // The cursor is 1-based and must lie within the window's width and height.
  if (h.dwCursorColumn < 1 || h.dwCursorColumn > h.dwRight - h.dwLeft + 1) return false;
  if (h.dwCursorRow < 1 || h.dwCursorRow > h.dwBottom - h.dwTop + 1) return false;
  if (h.btScrolling > 1 || h.abtReserved[0] != 0 || h.abtReserved[1] != 0) return false;

  if (header != nullptr) *header = h;
  return true;
}

bool ODSessionScreenRestoreModel(const void *buffer, uint32_t size) {
  ODSnapshotHeader h;
  if (!ODSessionScreenRestoreCheck(buffer, size, &h)) return false;
  const uint8_t *cells = (const uint8_t *)buffer + kODSnapHeaderSize;

  if (bSessionScreenAvailable) {
    tODSessionScreen &s = SessionScreen;
    // The check above matched the sizes, so this copy fills the whole cell array.
    memcpy(s.pCells, cells, h.dwTotalSize - kODSnapHeaderSize);
    s.nCursorColumn = (int32_t)h.dwCursorColumn - 1;
    s.nCursorRow = (int32_t)h.dwCursorRow - 1;
    s.btAttribute = h.btAttribute;
    s.bScrolling = h.btScrolling == 1 ? 1 : 0;
    s.nLeft = (int32_t)h.dwLeft - 1;
    s.nTop = (int32_t)h.dwTop - 1;
    s.nRight = (int32_t)h.dwRight - 1;
    s.nBottom = (int32_t)h.dwBottom - 1;
    // The entire screen is marked changed, so the present that follows redraws everything, unless
    // emulation is on, in which case ODSessionScreenPresent returns at once.
    ODSessionScreenMarkChanged(0, 0, s.nWidth - 1, s.nHeight - 1);
    ODSessionScreenPresent();
    return true;
  }

  if (!ODScrnPutText(1, 1, (int)h.dwWidth, (int)h.dwHeight, cells)) return false;
  // The window is set before the cursor, so the cursor is clamped against the restored window.
  ODScrnSetBoundary((int)h.dwLeft, (int)h.dwTop, (int)h.dwRight, (int)h.dwBottom);
  ODScrnSetCursorPos((int)h.dwCursorColumn, (int)h.dwCursorRow);
  if (!bSessionScreenEmulating) {
    btCurrentAttribute = h.btAttribute;
    bScrollEnabled = h.btScrolling == 1 ? 1 : 0;
  }
  return true;
}
