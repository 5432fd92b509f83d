// Block text calls: put and get rectangles of cells, scroll an area, and save
// and restore the screen in the 80-column form or as an "ODS1" snapshot. The
// caller's screen is redrawn by difference: only cells that changed are sent.
#include <cstdlib>
#include <cstring>

#include "ODCore.h"
#include "ODGraph.h"
#include "ODScrn.h"

uint8_t bScrollAction = 1;

// The 80-column screen save of od_save_screen and od_restore_screen.
enum {
  kODSaveCursorColumn = 0,  // 1-based
  kODSaveCursorRow = 1,     // 1-based
  kODSaveAttribute = 2,
  kODSaveRowCount = 3,      // rows saved: the local window's height
  kODSaveRows = 4,          // then each row: 80 cells of character and attribute
  kODSaveColumns = 80,
  kODSaveRowBytes = kODSaveColumns * kODCellSize,
};

// Unchanged cells between two changed ones that are sent again rather than
// paying for a cursor move.
enum { kODGapANSI = 7, kODGapAvatar = 4 };

static bool ODBlockInsideWindow(const ODModelInfo *model, int left, int top, int right, int bottom) {
  return ODRectangleInWindow(left, top, right, bottom, model->nWidth, model->nHeight);
}

// A space or a 0, whose value ANDed with 0xDF is 0.
static bool ODBlockBlank(uint8_t character) { return (character & 0xDF) == 0; }

// Two cells look the same on the caller's screen: equal, or both blank on the
// same background.
static bool ODBlockCellSame(const uint8_t *a, const uint8_t *b) {
  if (od_control.redraw_whole_block) return false;
  if (ODBlockBlank(a[0]) && ODBlockBlank(b[0]) && (a[1] & 0x70) == (b[1] & 0x70)) return true;
  return a[0] == b[0] && a[1] == b[1];
}

// Sends cells first..last of a row, changing the colour only where it
// changes; *last_attribute carries the colour last sent (-1: none yet).
static void ODBlockSendCells(const uint8_t *row, int first, int last, int *last_attribute) {
  char run[256];
  int length = 0;
  for (int cell = first; cell <= last; cell++) {
    uint8_t character = row[cell * kODCellSize];
    uint8_t attribute = row[cell * kODCellSize + 1];
    if (attribute != *last_attribute || length == (int)sizeof run) {
      if (length > 0) od_disp(run, length, false);
      length = 0;
    }
    if (attribute != *last_attribute) {
      od_set_attrib(attribute);
      *last_attribute = attribute;
    }
    run[length++] = (char)character;
  }
  if (length > 0) od_disp(run, length, false);
}

// Redraws on the caller's screen the cells of block that differ from old.
// Within a row, a changed cell at most gap cells after the last one sent is
// reached by sending the cells in between again; any other needs a cursor
// move. Cells that go out one after the other are sent as one run.
static void ODBlockRedraw(int left, int top, int width, int height, const uint8_t *old, const uint8_t *block) {
  int gap = od_control.avatar_mode ? kODGapAvatar : kODGapANSI;
  int last_attribute = -1;
  size_t row_bytes = (size_t)width * kODCellSize;
  for (int row = 0; row < height; row++) {
    const uint8_t *new_row = block + row * row_bytes;
    const uint8_t *old_row = old + row * row_bytes;
    int run_first = -1;  // the cells run_first..index-1 wait to be sent
    int index = 0;
    for (;;) {
      int changed = index;
      while (changed < width && ODBlockCellSame(new_row + changed * kODCellSize, old_row + changed * kODCellSize)) {
        changed++;
      }
      if (changed == width) break;
      if (run_first < 0 || changed - index > gap) {
        if (run_first >= 0) ODBlockSendCells(new_row, run_first, index - 1, &last_attribute);
        ODSendCursorPosition(top + row, left + changed);
        run_first = changed;
      }
      index = changed + 1;
    }
    if (run_first >= 0) ODBlockSendCells(new_row, run_first, index - 1, &last_attribute);
  }
}

static bool ODBlockPutText(int left, int top, int right, int bottom, const uint8_t *block) {
  ODModelInfo model;
  ODModelGetInfo(&model);
  if (block == nullptr || !ODBlockInsideWindow(&model, left, top, right, bottom)) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  if (od_control.avatar_mode && (right > kODAvatarMaxPosition || bottom > kODAvatarMaxPosition)) {
    od_control.last_error = ERR_LIMIT;
    return false;
  }
  int width = right - left + 1;
  int height = bottom - top + 1;
  size_t bytes;
  if (!ODSizeMultiply((size_t)width * kODCellSize, (size_t)height, &bytes)) {
    od_control.last_error = ERR_LIMIT;
    return false;
  }
  if (!od_control.ansi_mode && !od_control.avatar_mode) {
    od_control.last_error = ERR_NOGRAPHICS;
    return false;
  }

  uint8_t *old = nullptr;
  if (od_control.baud != 0) {
    old = (uint8_t *)malloc(bytes);
    if (old == nullptr) {
      od_control.last_error = ERR_MEMORY;
      return false;
    }
    if (!ODModelGetText(left, top, right, bottom, old)) {
      free(old);
      od_control.last_error = ERR_PARAMETER;
      return false;
    }
  }
  if (!ODModelPutText(left, top, right, bottom, block)) {
    free(old);
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  if (old != nullptr) {
    ODBlockRedraw(left, top, width, height, old, block);
    if (bScrollAction) od_set_cursor(model.nCursorRow, model.nCursorColumn);
    free(old);
  }
  od_set_attrib(model.btAttribute);
  return true;
}

bool od_puttext(int left, int top, int right, int bottom, const void *block) {
  if (!ODSyncFullGate()) return false;
  bool result = ODBlockPutText(left, top, right, bottom, (const uint8_t *)block);
  ODSyncAPIExit();
  return result;
}

bool od_gettext(int left, int top, int right, int bottom, void *block) {
  if (!ODSyncFullGate()) return false;
  ODModelInfo model;
  ODModelGetInfo(&model);
  if (block == nullptr || !ODBlockInsideWindow(&model, left, top, right, bottom)) {
    od_control.last_error = ERR_PARAMETER;
    ODSyncAPIExit();
    return false;
  }
  if (!od_control.ansi_mode && !od_control.avatar_mode) {
    od_control.last_error = ERR_NOGRAPHICS;
    ODSyncAPIExit();
    return false;
  }
  ODSyncAPIExit();
  return ODModelGetText(left, top, right, bottom, block);
}

// AVATAR scrolls the terminal itself; the model follows without sending.
static bool ODBlockScrollAvatar(int left, int top, int right, int bottom, int lines, bool up) {
  int width = right - left + 1;
  int height = bottom - top + 1;
  if (lines < height) {
    if (up) {
      ODModelCopyText(left, top + lines, right, bottom, left, top);
    } else {
      ODModelCopyText(left, top, right, bottom - lines, left, top + lines);
    }
  }
  const uint8_t sequence[] = {kODAvatarCommand,
                              up ? (uint8_t)kODAvatarScrollUp : (uint8_t)kODAvatarScrollDown,
                              (uint8_t)lines,
                              (uint8_t)top,
                              (uint8_t)left,
                              (uint8_t)bottom,
                              (uint8_t)right};
  ODDispControl(sequence, sizeof sequence);

  // The vacated rows become blanks in the current colour, as on the terminal;
  // put as cells, so that the model neither scrolls nor moves its cursor.
  uint8_t *blank = (uint8_t *)malloc((size_t)width * kODCellSize);
  if (blank == nullptr) {
    od_control.last_error = ERR_MEMORY;
    return false;
  }
  ODModelInfo model;
  ODModelGetInfo(&model);
  for (int cell = 0; cell < width; cell++) {
    blank[cell * kODCellSize] = ' ';
    blank[cell * kODCellSize + 1] = model.btAttribute;
  }
  int first = up ? bottom - lines + 1 : top;
  for (int row = first; row < first + lines; row++) ODModelPutText(left, row, right, row, blank);
  free(blank);
  return true;
}

// ANSI has no scroll code: the kept rows are redrawn by difference one place
// up or down, and the vacated rows are blanked.
static bool ODBlockScrollANSI(const ODModelInfo *model, int left, int top, int right, int bottom, int lines, bool up,
                              uint16_t flags) {
  int width = right - left + 1;
  int kept = bottom - top + 1 - lines;
  if (kept > 0) {
    size_t bytes;
    if (!ODSizeMultiply((size_t)width * kODCellSize, (size_t)kept, &bytes)) {
      od_control.last_error = ERR_LIMIT;
      return false;
    }
    uint8_t *rows = (uint8_t *)malloc(bytes);
    if (rows == nullptr) {
      od_control.last_error = ERR_MEMORY;
      return false;
    }
    int from = up ? top + lines : top;
    int to = up ? top : top + lines;
    od_gettext(left, from, right, from + kept - 1, rows);
    bScrollAction = 0;
    od_puttext(left, to, right, to + kept - 1, rows);
    bScrollAction = 1;
    free(rows);
  }
  if (!(flags & SCROLL_NO_CLEAR)) {
    int first = up ? bottom - lines + 1 : top;
    for (int row = first; row < first + lines; row++) {
      od_set_cursor(row, left);
      if (right == model->nWidth) {
        od_clr_line();
      } else {
        for (int left_over = width; left_over > 0; left_over -= 255) {
          od_repeat(' ', (uint8_t)(left_over > 255 ? 255 : left_over));
        }
      }
    }
  }
  od_set_cursor(model->nCursorRow, model->nCursorColumn);
  return true;
}

static bool ODBlockScroll(int left, int top, int right, int bottom, int distance, uint16_t flags) {
  ODModelInfo model;
  ODModelGetInfo(&model);
  if (!ODBlockInsideWindow(&model, left, top, right, bottom)) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  if (od_control.avatar_mode && (right > kODAvatarMaxPosition || bottom > kODAvatarMaxPosition)) {
    od_control.last_error = ERR_LIMIT;
    return false;
  }
  if (!od_control.avatar_mode && !od_control.ansi_mode) {
    od_control.last_error = ERR_NOGRAPHICS;
    return false;
  }
  if (distance == 0) return true;
  int height = bottom - top + 1;
  long long magnitude = distance < 0 ? -(long long)distance : distance;
  int lines = magnitude < height ? (int)magnitude : height;
  bool up = distance > 0;
  if (od_control.avatar_mode) return ODBlockScrollAvatar(left, top, right, bottom, lines, up);
  return ODBlockScrollANSI(&model, left, top, right, bottom, lines, up, flags);
}

bool od_scroll(int left, int top, int right, int bottom, int distance, uint16_t flags) {
  if (!ODSyncFullGate()) return false;
  bool result = ODBlockScroll(left, top, right, bottom, distance, flags);
  ODSyncAPIExit();
  return result;
}

// ---- The 80-column save ----

static bool ODBlockLocalWindowIs80Columns(void) {
  ODScrnTextInfo local;
  ODScrnGetTextInfo(&local);
  return local.btLeft == 1 && local.btRight == kODSaveColumns;
}

bool od_save_screen(void *buffer) {
  if (!ODSyncFullGate()) return false;
  if (buffer == nullptr || !ODBlockLocalWindowIs80Columns()) {
    od_control.last_error = ERR_PARAMETER;
    ODSyncAPIExit();
    return false;
  }
  ODScrnTextInfo local;
  ODScrnGetTextInfo(&local);
  uint8_t *save = (uint8_t *)buffer;
  int rows = local.btBottom - local.btTop + 1;
  save[kODSaveCursorColumn] = local.btCursorColumn;
  save[kODSaveCursorRow] = local.btCursorRow;
  save[kODSaveAttribute] = local.btAttribute;
  save[kODSaveRowCount] = (uint8_t)rows;
  ODSyncAPIExit();
  return ODScrnGetText(1, 1, kODSaveColumns, rows, save + kODSaveRows);
}

// Position of the last character of a row that is not blank, at least 1.
static int ODBlockRowLength(const uint8_t *cells, int width) {
  int length = width;
  while (length > 1 && ODBlockBlank(cells[(length - 1) * kODCellSize])) length--;
  return length;
}

static void ODBlockPutChars(const uint8_t *cells, int count) {
  for (int cell = 0; cell < count; cell++) od_putch(cells[cell * kODCellSize]);
}

// Without ANSI or AVATAR the saved text is typed out row by row up to the
// cursor, so that the caller's cursor ends where it was; colours are lost.
static void ODBlockRestorePlain(const uint8_t *rows, int row_count, int cursor_row, int cursor_column) {
  bool session = ODSessionScreenAvailable();
  ODModelInfo model;
  ODModelGetInfo(&model);
  bool previous_full = false;
  for (int row = 1; row <= row_count; row++) {
    const uint8_t *cells = rows + (row - 1) * kODSaveRowBytes;
    int length = ODBlockRowLength(cells, kODSaveColumns);
    if (row == cursor_row) {
      if (cursor_column <= length) length = cursor_column - 1;
      if (length == 0 && previous_full) {
        od_putch(' ');
        od_putch('\b');
      } else {
        ODBlockPutChars(cells, length);
      }
      return;
    }
    ODBlockPutChars(cells, length);
    if (session) {
      if (length != model.nWidth) od_disp_str("\r\n");
    } else if (length < kODSaveColumns) {
      od_disp_str("\r\n");
    } else if (od_control.baud != 0 && od_control.screen_width > kODSaveColumns) {
      od_disp("\r\n", 2, false);
    }
    previous_full = length == kODSaveColumns;
  }
}

static bool ODBlockRestoreScreen(const uint8_t *save) {
  ODScrnTextInfo local;
  ODScrnGetTextInfo(&local);
  int height = local.btBottom - local.btTop + 1;
  int saved = save[kODSaveRowCount];
  // No save holds more rows than the local screen has, so a larger count is
  // not a save, and following it would read past the caller's buffer.
  if (saved > kODScrnRows) {
    od_control.last_error = ERR_PARAMETER;
    return false;
  }
  int rows = saved < height ? saved : height;
  int skipped = saved - rows;
  int cursor_row = save[kODSaveCursorRow] - skipped;
  if (cursor_row > rows) cursor_row = rows;
  if (cursor_row < 1) cursor_row = 1;
  int cursor_column = save[kODSaveCursorColumn];
  const uint8_t *cells = save + kODSaveRows + skipped * kODSaveRowBytes;

  od_clr_scr();
  if (!od_control.ansi_mode && !od_control.avatar_mode) {
    ODBlockRestorePlain(cells, rows, cursor_row, cursor_column);
    return true;
  }
  bScrollAction = 0;
  bool result = od_puttext(1, 1, kODSaveColumns, rows, cells);
  bScrollAction = 1;
  od_set_cursor(cursor_row, cursor_column);
  od_set_attrib(save[kODSaveAttribute]);
  return result;
}

bool od_restore_screen(const void *buffer) {
  if (!ODSyncFullGate()) return false;
  bool result;
  if (buffer == nullptr || !ODBlockLocalWindowIs80Columns()) {
    od_control.last_error = ERR_PARAMETER;
    result = false;
  } else {
    result = ODBlockRestoreScreen((const uint8_t *)buffer);
  }
  ODSyncAPIExit();
  return result;
}

// ---- Screen snapshots ----

// last_error when no snapshot can be made at all.
static int16_t ODBlockNoSnapshotError(void) {
  int error = ODSessionScreenError();
  return (int16_t)(error != kODSessionErrorNone ? error : ERR_LIMIT);
}

// last_error for a failed save or restore.
static int16_t ODBlockSnapshotError(void) {
  return ODSessionScreenSnapshotSize() != 0 ? (int16_t)ERR_PARAMETER : ODBlockNoSnapshotError();
}

uint32_t od_save_screen_size(void) {
  if (!ODSyncFullGate()) return 0;
  uint32_t size = ODSessionScreenSnapshotSize();
  if (size == 0) od_control.last_error = ODBlockNoSnapshotError();
  ODSyncAPIExit();
  return size;
}

bool od_save_screen_ex(void *buffer, uint32_t capacity) {
  if (!ODSyncFullGate()) return false;
  bool result = ODSessionScreenSave(buffer, capacity);
  if (!result) od_control.last_error = ODBlockSnapshotError();
  ODSyncAPIExit();
  return result;
}

// Redraws the caller's screen from a checked snapshot of the session screen.
static bool ODBlockRedrawSnapshot(const ODSnapshotHeader *header, const uint8_t *cells) {
  int width = (int)header->dwWidth;
  int height = (int)header->dwHeight;
  if (od_control.ansi_mode || od_control.avatar_mode) return od_puttext(1, 1, width, height, cells);

  od_clr_scr();
  int cursor_row = (int)header->dwCursorRow;
  int cursor_column = (int)header->dwCursorColumn;
  size_t row_bytes = (size_t)width * kODCellSize;
  for (int row = 1; row <= cursor_row; row++) {
    const uint8_t *row_cells = cells + (row - 1) * row_bytes;
    int length = ODBlockRowLength(row_cells, width);
    if (row == cursor_row) {
      if (cursor_column <= length) length = cursor_column - 1;
      ODBlockPutChars(row_cells, length);
      break;
    }
    ODBlockPutChars(row_cells, length);
    if (length != width) od_disp_str("\r\n");
  }
  return true;
}

bool od_restore_screen_ex(const void *buffer, uint32_t size) {
  if (!ODSyncFullGate()) return false;
  ODSnapshotHeader header;
  bool result = ODSessionScreenRestoreCheck(buffer, size, &header);
  bool session = ODSessionScreenAvailable();
  if (result && session) {
    result = ODBlockRedrawSnapshot(&header, (const uint8_t *)buffer + kODSnapHeaderSize);
  }
  if (result) result = ODSessionScreenRestoreModel(buffer, size);
  if (result && session && (od_control.ansi_mode || od_control.avatar_mode)) {
    od_set_cursor((int)header.dwCursorRow, (int)header.dwCursorColumn);
    od_set_attrib(header.btAttribute);
  }
  if (!result) od_control.last_error = ODBlockSnapshotError();
  ODSyncAPIExit();
  return result;
}
