// The end of a door session: od_exit with its entry rules, the prologue that
// settles the caller's time account, and the fixed shutdown order; the
// write-back of the drop file that fed the session, which gives the host its
// file back as it wrote it except for the values the session changed
// (EXITINFO.BBS updated in place field by field, the text formats line by
// line from a table of their lines, through the drop-file writer); the whole
// minutes of the session; the process-exit hook.
// The drop file goes back to the absolute path the readers kept, whatever
// directory the program has moved to since.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "ODCom.h"
#include "ODCore.h"
#include "ODExitInfo.h"
#include "ODGraph.h"
#include "ODInEx.h"
#include "ODInEx2.h"
#include "ODInQue.h"
#include "ODKrnl.h"
#include "ODLog.h"
#include "ODPlat.h"
#include "ODRsv.h"
#include "ODScrn.h"

int64_t nStartupUnixTime = -1;
int16_t nInitialRemaining = 0;
uint32_t dwFileBPS = 0;
tODControl sODControlAtStart;

// Set while an od_exit call runs: every nested call (from the before-exit
// callback, the log close hook or a kernel pass during the drain) returns.
static uint8_t bExiting = 0;

// ---------------------------------------------------------------------------
// The drop-file writer.

// Keeps the first failure only.
static void ODDropFileFail(ODDropFileWriter *writer, int32_t error) {
  if (writer->error != 0) return;
  writer->error = error;
  writer->saved_errno = errno;
}

bool ODDropFileOpen(ODDropFileWriter *writer, const char *path, const char *mode) {
  writer->error = 0;
  writer->saved_errno = 0;
  writer->file = fopen(path, mode);
  if (writer->file != nullptr) return true;
  ODDropFileFail(writer, ERR_FILEOPEN);
  od_control.last_error = ERR_FILEOPEN;
  return false;
}

bool ODDropFileWrite(ODDropFileWriter *writer, const void *bytes, size_t length) {
  if (writer->error != 0) return false;
  assert(writer->file != nullptr);
  if (fwrite(bytes, 1, length, writer->file) == length) return true;
  ODDropFileFail(writer, ERR_GENERALFAILURE);
  return false;
}

void ODTextDropFileWrite(ODDropFileWriter *writer, const char *format, ...) {
  if (writer->error != 0) return;
  assert(writer->file != nullptr);
  va_list args;
  va_start(args, format);
  int written = vfprintf(writer->file, format, args);
  va_end(args);
  if (written < 0) ODDropFileFail(writer, ERR_GENERALFAILURE);
}

bool ODDropFileClose(ODDropFileWriter *writer) {
  if (writer->file == nullptr && writer->error == 0) return false;
  if (writer->file != nullptr) {
    if (fclose(writer->file) != 0) ODDropFileFail(writer, ERR_GENERALFAILURE);
    writer->file = nullptr;
  }
  if (writer->error == 0) return true;
  od_control.last_error = (int16_t)writer->error;
  errno = writer->saved_errno;
  return false;
}

bool ODGetElapsedMinutes(uint32_t *minutes, int64_t start, int64_t now) {
  if (minutes == nullptr || start == -1 || now == -1 || now < start) return false;
  return ODDWordDivide(minutes, nullptr, (uint32_t)(now - start), 60);
}

void ODExitKeepControlAtStart(void) {
  sODControlAtStart = od_control;
  sODControlAtStart.minutes_left = (int16_t)(od_control.minutes_left + od_control.maxtime_withheld);
  sODControlAtStart.baud = dwFileBPS;
}

// ---------------------------------------------------------------------------
// Line tables of the text drop files that are written back.

// What one line holds, as the format writes it. Texts are the od_control
// fields; numbers are decimal. The line end is the one the line had.
enum {
  kWriteKept,         // only ever as read
  kWriteText,         // a text field
  kWriteUpperText,    // a text field in capitals, which od_control takes too
  kWriteSlashedDate,  // a date field with "/" as its 3rd and 6th characters, which od_control takes too
  kWriteUnsigned,     // an unsigned field of 1, 2 or 4 bytes, "%u"
  kWriteSigned,       // a 16-bit field taken as signed, plus `add`, "%d"
  kWriteChoice,       // `yes` when the field (1, 2 or 4 bytes) is not 0, else `no`
  kWriteFormed,       // formed by `form`
};

// The longest value a line is written with: a text field of 79 characters
// (user_comment), its terminating NUL included.
enum { kODWriteValueSize = 80 };

struct ODWriteLine {
  uint8_t line;
  uint8_t kind;
  void *field;   // in od_control, or a global of the readers that no session changes
  uint8_t size;  // bytes of the field
  int8_t add;
  const char *yes;
  const char *no;
  void (*form)(const tODControl &record, char *value, size_t size);
};

#define OD_KEPT(line) {line, kWriteKept, nullptr, 0, 0, nullptr, nullptr, nullptr}
#define OD_WRITE(line, kind, field) \
  {line, kind, od_control.field, sizeof(od_control.field), 0, nullptr, nullptr, nullptr}
#define OD_TEXT(line, field) OD_WRITE(line, kWriteText, field)
#define OD_UPPER(line, field) OD_WRITE(line, kWriteUpperText, field)
#define OD_UNSIGNED(line, value) {line, kWriteUnsigned, &(value), sizeof(value), 0, nullptr, nullptr, nullptr}
#define OD_SIGNED(line, value, add) {line, kWriteSigned, &(value), sizeof(value), add, nullptr, nullptr, nullptr}
#define OD_CHOICE(line, value, yes, no) {line, kWriteChoice, &(value), sizeof(value), 0, yes, no, nullptr}
#define OD_FORMED(line, form) {line, kWriteFormed, nullptr, 0, 0, nullptr, nullptr, form}

static void ODFormSex(const tODControl &record, char *value, size_t size);
static void ODFormChainSecondsLeft(const tODControl &record, char *value, size_t size);
static void ODFormChainSpeed(const tODControl &record, char *value, size_t size);
static void ODFormDoorSysPort(const tODControl &record, char *value, size_t size);
static void ODFormDoorSysLock(const tODControl &record, char *value, size_t size);
static void ODFormSecondsLeft(const tODControl &record, char *value, size_t size);
static void ODFormDoorSysGraphics(const tODControl &record, char *value, size_t size);
static void ODFormShortPort(const tODControl &record, char *value, size_t size);
static void ODFormTribbsFlowControl(const tODControl &record, char *value, size_t size);

// CHAIN.TXT, 30 lines.
static const ODWriteLine kChainTxtLines[] = {
    OD_UNSIGNED(1, od_control.user_number),
    OD_TEXT(2, user_alias),
    OD_TEXT(3, user_name),
    OD_TEXT(4, user_callsign),
    OD_KEPT(5),
    OD_FORMED(6, ODFormSex),
    OD_KEPT(7),
    OD_TEXT(8, user_last_call_date),
    OD_UNSIGNED(9, od_control.screen_width),
    OD_UNSIGNED(10, od_control.screen_length),
    OD_UNSIGNED(11, od_control.user_security),
    OD_UNSIGNED(12, bIsSysop),
    OD_UNSIGNED(13, bIsCoSysop),
    OD_UNSIGNED(14, od_control.ansi_mode),
    OD_CHOICE(15, od_control.baud, "1", "0"),
    OD_FORMED(16, ODFormChainSecondsLeft),
    OD_KEPT(17),
    OD_KEPT(18),
    OD_KEPT(19),
    OD_FORMED(20, ODFormChainSpeed),
    OD_SIGNED(21, od_control.com_port, 1),
    OD_KEPT(22),
    OD_TEXT(23, user_password),
    OD_KEPT(24),
    OD_KEPT(25),
    OD_KEPT(26),
    OD_KEPT(27),
    OD_KEPT(28),
    OD_KEPT(29),
    OD_KEPT(30),
};

// SFDOORS.DAT and its variants, 39 lines.
static const ODWriteLine kSFDoorsLines[] = {
    OD_UNSIGNED(1, od_control.user_number),
    OD_TEXT(2, user_name),
    OD_TEXT(3, user_password),
    OD_KEPT(4),
    OD_UNSIGNED(5, od_control.baud),
    OD_SIGNED(6, od_control.com_port, 1),
    OD_SIGNED(7, od_control.minutes_left, 0),
    OD_KEPT(8),
    OD_KEPT(9),
    OD_CHOICE(10, od_control.ansi_mode, "TRUE", "FALSE"),
    OD_UNSIGNED(11, od_control.user_security),
    OD_UNSIGNED(12, od_control.user_uploads),
    OD_UNSIGNED(13, od_control.user_downloads),
    OD_KEPT(14),
    OD_KEPT(15),
    OD_KEPT(16),
    OD_CHOICE(17, od_control.sysop_next, "TRUE", "FALSE"),
    OD_KEPT(18),
    OD_KEPT(19),
    OD_KEPT(20),
    OD_CHOICE(21, od_control.error_free_connection, "TRUE", "FALSE"),
    OD_UNSIGNED(22, od_control.sfdoors_fields.value[0]),
    OD_UNSIGNED(23, od_control.sfdoors_fields.value[1]),
    OD_UNSIGNED(24, od_control.node_number),
    OD_KEPT(25),
    OD_KEPT(26),
    OD_KEPT(27),
    OD_UNSIGNED(28, od_control.user_download_kb_today),
    OD_UNSIGNED(29, od_control.user_upload_kb),
    OD_UNSIGNED(30, od_control.user_download_kb),
    OD_TEXT(31, user_home_phone),
    OD_TEXT(32, user_location),
    OD_KEPT(33),
    OD_CHOICE(34, od_control.rip_mode, "TRUE", "FALSE"),
    OD_CHOICE(35, od_control.user_wants_chat, "TRUE", "FALSE"),
    OD_KEPT(36),
    OD_UNSIGNED(37, od_control.port_irq),
    OD_SIGNED(38, od_control.com_port_address, 0),
    OD_KEPT(39),
};

// DOOR.SYS, long form: 52 lines. Line 24 is the first line without a comma
// that the reader met from line 24 on.
static const ODWriteLine kDoorSysLines[] = {
    OD_FORMED(1, ODFormDoorSysPort),
    OD_KEPT(2),
    OD_KEPT(3),
    OD_UNSIGNED(4, od_control.node_number),
    OD_FORMED(5, ODFormDoorSysLock),
    OD_KEPT(6),
    OD_KEPT(7),
    OD_KEPT(8),
    OD_KEPT(9),
    OD_UPPER(10, user_name),
    OD_TEXT(11, user_location),
    OD_TEXT(12, user_home_phone),
    OD_TEXT(13, user_data_phone),
    OD_TEXT(14, user_password),
    OD_UNSIGNED(15, od_control.user_security),
    OD_UNSIGNED(16, od_control.user_calls),
    OD_TEXT(17, user_last_call_date),
    OD_FORMED(18, ODFormSecondsLeft),
    OD_SIGNED(19, od_control.minutes_left, 0),
    OD_FORMED(20, ODFormDoorSysGraphics),
    OD_UNSIGNED(21, od_control.screen_length),
    OD_KEPT(22),
    OD_KEPT(23),
    OD_KEPT(24),
    OD_TEXT(25, user_expiry_date),
    OD_UNSIGNED(26, od_control.user_number),
    OD_KEPT(27),
    OD_UNSIGNED(28, od_control.user_uploads),
    OD_UNSIGNED(29, od_control.user_downloads),
    OD_UNSIGNED(30, od_control.user_download_kb_today),
    OD_KEPT(31),
    OD_TEXT(32, user_birthday),
    OD_KEPT(33),
    OD_KEPT(34),
    OD_TEXT(35, sysop_name),
    OD_UPPER(36, user_alias),
    OD_TEXT(37, event_time),
    OD_CHOICE(38, od_control.error_free_connection, "Y", "N"),
    OD_KEPT(39),
    OD_KEPT(40),
    OD_KEPT(41),
    OD_KEPT(42),
    OD_KEPT(43),
    OD_TEXT(44, user_call_time),
    OD_TEXT(45, user_last_call_time),
    OD_KEPT(46),
    OD_KEPT(47),
    OD_UNSIGNED(48, od_control.user_upload_kb),
    OD_UNSIGNED(49, od_control.user_download_kb),
    OD_TEXT(50, user_comment),
    OD_KEPT(51),
    OD_UNSIGNED(52, od_control.user_messages),
};

// DOOR.SYS whose first line is not a COM port line, 5 lines.
static const ODWriteLine kDoorSysNoComLines[] = {
    OD_TEXT(1, user_name),
    OD_FORMED(2, ODFormShortPort),
    OD_UNSIGNED(3, od_control.baud),
    OD_SIGNED(4, od_control.minutes_left, 0),
    OD_CHOICE(5, od_control.ansi_mode, "G", "M"),
};

// TRIBBS.SYS, 20 lines.
static const ODWriteLine kTribbsLines[] = {
    OD_UNSIGNED(1, od_control.user_number),
    OD_TEXT(2, user_name),
    OD_TEXT(3, user_password),
    OD_UNSIGNED(4, od_control.user_security),
    OD_CHOICE(5, od_control.user_tribbs_flag, "Y", "N"),
    OD_CHOICE(6, od_control.ansi_mode, "Y", "N"),
    OD_SIGNED(7, od_control.minutes_left, 0),
    OD_TEXT(8, user_home_phone),
    OD_TEXT(9, user_location),
    OD_WRITE(10, kWriteSlashedDate, user_birthday),
    OD_UNSIGNED(11, od_control.node_number),
    OD_SIGNED(12, od_control.com_port, 1),
    OD_UNSIGNED(13, od_control.connect_speed),
    OD_UNSIGNED(14, od_control.baud),
    OD_FORMED(15, ODFormTribbsFlowControl),
    OD_CHOICE(16, od_control.error_free_connection, "Y", "N"),
    OD_TEXT(17, system_name),
    OD_TEXT(18, sysop_name),
    OD_TEXT(19, user_alias),
    OD_CHOICE(20, od_control.rip_mode, "Y", "N"),
};

struct ODWriteFormat {
  uint8_t drop_file_type;
  const ODWriteLine *lines;
  int count;
};

// The text formats written back, by drop_file_type; every other type
// (DORINFO, CALLINFO.BBS, DOOR32.SYS, TALVEN.DRP, none, preset, EXITINFO.BBS)
// writes no text file. A file goes back with as many lines as it had.
static const ODWriteFormat kWriteBackFormats[] = {
    {DROP_CHAINTXT, kChainTxtLines, (int)std::size(kChainTxtLines)},
    {DROP_SFDOORSDAT, kSFDoorsLines, (int)std::size(kSFDoorsLines)},
    {DROP_DOORSYS, kDoorSysLines, (int)std::size(kDoorSysLines)},
    {DROP_DOORSYS_LONG, kDoorSysLines, (int)std::size(kDoorSysLines)},
    {DROP_DOORSYS_NOCOM, kDoorSysNoComLines, (int)std::size(kDoorSysNoComLines)},
    {DROP_TRIBBSSYS, kTribbsLines, (int)std::size(kTribbsLines)},
};

static_assert(std::size(kChainTxtLines) == 30);
static_assert(std::size(kSFDoorsLines) == 39);
static_assert(std::size(kDoorSysLines) == 52);
static_assert(std::size(kTribbsLines) == 20);

// ---------------------------------------------------------------------------
// Lines with a form of their own.

// One character; no character gives an empty line rather than a NUL byte
// the BBS would read as part of the line.
static void ODFormSex(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "%c", record.user_sex);
}

// Four blanks, the seconds left, ".00".
static void ODFormChainSecondsLeft(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "    %d.00", record.minutes_left * 60);
}

// A local login (speed 0) is "KB".
static void ODFormChainSpeed(const tODControl &record, char *value, size_t size) {
  if (record.baud != 0) {
    snprintf(value, size, "%u", record.baud);
  } else {
    snprintf(value, size, "KB");
  }
}

// Never the STDIO, SOCKET or HANDLE suffix of the line that was read.
static void ODFormDoorSysPort(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "COM%d:", record.baud != 0 ? record.com_port + 1 : 0);
}

// The speed lock in the form it was read.
static void ODFormDoorSysLock(const tODControl &record, char *value, size_t size) {
  switch (btDoorSYSLock) {
    case 1: snprintf(value, size, "N"); break;
    case 2: snprintf(value, size, "Y"); break;
    default: snprintf(value, size, "%u", record.baud); break;
  }
}

static void ODFormSecondsLeft(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "%u", (unsigned)(record.minutes_left * 60));
}

static void ODFormDoorSysGraphics(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "%s", record.rip_mode ? "RIP" : record.ansi_mode ? "GR" : "NG");
}

static void ODFormShortPort(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "%d", record.baud != 0 ? record.com_port + 1 : -1);
}

// Yes only for hardware flow control.
static void ODFormTribbsFlowControl(const tODControl &record, char *value, size_t size) {
  snprintf(value, size, "%c", record.com_flow_control == 1 ? 'Y' : 'N');
}

// ---------------------------------------------------------------------------
// Writing back.

static const void *ODFieldOf(const tODControl &record, const void *field);
static uint32_t ODFieldUnsigned(const void *field, uint8_t size);
static void ODFormValue(const ODWriteLine &row, const tODControl &record, char *value, size_t size);
static bool ODWriteBackPathUsable(const char *path);
static void ODWriteTextDropFile(const ODWriteFormat &format);
static void ODTextDropFileWriteBack(void);
static void ODExitInfoWriteBack(void);

// The same field in another copy of od_control. A field outside od_control
// is start-up state of the readers, the same for the whole session.
static const void *ODFieldOf(const tODControl &record, const void *field) {
  uintptr_t base = (uintptr_t)&od_control;
  uintptr_t place = (uintptr_t)field;
  if (place < base || place >= base + sizeof od_control) return field;
  return (const char *)&record + (place - base);
}

static uint32_t ODFieldUnsigned(const void *field, uint8_t size) {
  switch (size) {
    case 1: return *(const uint8_t *)field;
    case 2: return *(const uint16_t *)field;
    default: assert(size == 4); return *(const uint32_t *)field;
  }
}

// The value of one line as the format writes it from a copy of od_control,
// without its line end.
static void ODFormValue(const ODWriteLine &row, const tODControl &record, char *value, size_t size) {
  assert(row.kind != kWriteKept);
  const void *field = ODFieldOf(record, row.field);
  switch (row.kind) {
    case kWriteText:
      snprintf(value, size, "%s", (const char *)field);
      break;
    case kWriteUpperText:
      snprintf(value, size, "%s", (const char *)field);
      od_strupr(value);
      break;
    case kWriteSlashedDate: {
      // Only separators that are there are set: a shorter date keeps its own characters.
      snprintf(value, size, "%s", (const char *)field);
      size_t length = strlen(value);
      if (length > 2) value[2] = '/';
      if (length > 5) value[5] = '/';
      break;
    }
    case kWriteUnsigned:
      snprintf(value, size, "%u", ODFieldUnsigned(field, row.size));
      break;
    case kWriteSigned:
      assert(row.size == 2);
      snprintf(value, size, "%d", *(const int16_t *)field + row.add);
      break;
    case kWriteChoice:
      snprintf(value, size, "%s", ODFieldUnsigned(field, row.size) != 0 ? row.yes : row.no);
      break;
    case kWriteFormed:
      row.form(record, value, size);
      break;
  }
}

// The readers keep absolute paths, so the write-back reaches the BBS's own
// file even after the program changed its directory; any other path would
// land in the game directory and is refused like a file that cannot be opened.
static bool ODWriteBackPathUsable(const char *path) {
  if (path[0] == '/') return true;
  od_control.last_error = ERR_FILEOPEN;
  return false;
}

// Recreates the file as it was read, line count, line ends and bytes, with
// only the lines whose value the session changed written anew, each keeping
// the line end it had. After the first failure the rest is skipped, and
// last_error and errno tell that failure. od_control then holds the names
// and dates the way the format writes them.
static void ODWriteTextDropFile(const ODWriteFormat &format) {
  if (!ODWriteBackPathUsable(szDropFilePath)) return;
  ODDropFileWriter writer;
  if (!ODDropFileOpen(&writer, szDropFilePath, "w")) return;
  int lines = std::min(format.count, nDropFileLinesRead);
  size_t written = 0;  // bytes of the file as read already written
  for (int i = 0; i < lines; i++) {
    const ODWriteLine &row = format.lines[i];
    assert(row.line == i + 1);
    if (row.kind == kWriteKept) continue;
    char at_start[kODWriteValueSize], at_exit[kODWriteValueSize];
    ODFormValue(row, sODControlAtStart, at_start, sizeof at_start);
    ODFormValue(row, od_control, at_exit, sizeof at_exit);
    if (strcmp(at_start, at_exit) == 0) continue;
    ODDropFileLine line = ODDropFileLineAsRead(row.line);
    size_t offset = (size_t)(line.text - pszDropFileText);
    assert(offset >= written && offset + line.length <= nDropFileTextLength);
    ODDropFileWrite(&writer, pszDropFileText + written, offset - written);
    ODTextDropFileWrite(&writer, "%s", at_exit);
    ODDropFileWrite(&writer, line.text + line.value_length, line.length - line.value_length);
    written = offset + line.length;
  }
  ODDropFileWrite(&writer, pszDropFileText + written, nDropFileTextLength - written);
  ODDropFileClose(&writer);

  for (int i = 0; i < lines; i++) {
    const ODWriteLine &row = format.lines[i];
    if (row.kind != kWriteUpperText && row.kind != kWriteSlashedDate) continue;
    char value[kODWriteValueSize];
    ODFormValue(row, od_control, value, sizeof value);
    ODStringCopy((char *)row.field, value, row.size);
  }
}

static void ODTextDropFileWriteBack(void) {
  for (const ODWriteFormat &format : kWriteBackFormats) {
    if (format.drop_file_type != od_control.drop_file_type) continue;
    ODWriteTextDropFile(format);
    return;
  }
}

// Updates EXITINFO.BBS in place, from its first byte, in the form it was
// read; the file is neither created nor truncated. Only the fields whose
// value the session changed are stored into the record as read, so every
// other field goes back with the host's own bytes, and a record with no
// change is not written at all. The record buffers are freed.
static void ODExitInfoWriteBack(void) {
  char path[kODDropPathSize];
  FILE *file = nullptr;
  if (ODWriteBackPathUsable(szExitinfoBBSPath) &&
      ODMakeFilename(path, szExitinfoBBSPath, "exitinfo.bbs", sizeof path) == kODRCSuccess) {
    file = fopen(path, "r+b");
    if (file == nullptr) od_control.last_error = ERR_FILEOPEN;
  }
  if (file == nullptr) {
    ODExitInfoFreeRecords();
    return;
  }

  // The records and how many bytes of each go back, by form.
  const tODControl *start = &sODControlAtStart;
  bool changed = false;
  uint8_t *first = pExitInfoRecord, *second = nullptr;
  size_t first_size = 0, second_size = 0;
  switch (od_control.drop_file_type) {
    case DROP_EXITINFO_BASIC:
      assert(pExitInfoRecord != nullptr);
      changed = ODExitInfoStore(&kODExitInfoShortTailMap, pExitInfoRecord, start);
      changed |= ODExitInfoStorePrimitive(start);
      first_size = kODExitInfoBasicSize;
      break;
    case DROP_EXITINFO_EXTENDED:
      assert(pExitInfoRecord != nullptr && pExtendedExitInfo != nullptr);
      changed = ODExitInfoStore(&kODExitInfoExtendedMap, pExtendedExitInfo, start);
      changed |= ODExitInfoStore(&kODExitInfoShortTailMap, pExitInfoRecord, start);
      changed |= ODExitInfoStorePrimitive(start);
      first_size = kODExitInfoBasicSize;
      second = pExtendedExitInfo;
      second_size = kODExitInfoExtendedSize;
      break;
    case DROP_EXITINFO_LONG:
      assert(pExitInfoRecord != nullptr);
      changed = ODExitInfoStoreLongTail(pExitInfoRecord, start);
      changed |= ODExitInfoStorePrimitive(start);
      first_size = kODExitInfoLongTailSize;
      break;
    case DROP_EXITINFO_RA2:
      assert(pRA2ExitInfoRecord != nullptr);
      changed = ODExitInfoStoreRA2(pRA2ExitInfoRecord, start);
      first = pRA2ExitInfoRecord;
      first_size = kODExitInfoRA2Size;
      break;
    default:  // the record was read but the session has no drop file
      break;
  }
  // A session that changed nothing leaves the file as the host wrote it,
  // whatever its size.
  bool written = !changed || (fwrite(first, 1, first_size, file) == first_size &&
                              (second == nullptr || fwrite(second, 1, second_size, file) == second_size));
  int saved_errno = errno;
  bool closed = fclose(file) == 0;
  if (!written || !closed) {
    if (written) saved_errno = errno;
    od_control.last_error = ERR_GENERALFAILURE;
    errno = saved_errno;
  }
  ODExitInfoFreeRecords();
}

// ---------------------------------------------------------------------------
// od_exit.

static void ODExitRecordRequest(int32_t errorlevel, bool term_call);
static void ODExitPrologue(int32_t errorlevel, bool term_call);
static void ODExitFarewell(void);
static void ODExitHangUp(void);
static void ODExitShutdown(int32_t errorlevel, bool term_call);

// The first request wins; od_init carries it out when it ends.
static void ODExitRecordRequest(int32_t errorlevel, bool term_call) {
  if (bODExitRequestedDuringInitialization) return;
  bODExitRequestedDuringInitialization = 1;
  nODPendingExitErrorLevel = errorlevel;
  bODPendingExitTermCall = term_call;
}

// Settles the caller's time account before anything is written, and records
// the exit for a deferred run.
static void ODExitPrologue(int32_t errorlevel, bool term_call) {
  od_control.minutes_left = (int16_t)(od_control.minutes_left + od_control.maxtime_withheld);
  uint32_t minutes;
  if (ODGetElapsedMinutes(&minutes, nStartupUnixTime, (int64_t)time(nullptr))) {
    int32_t used_and_left = (int32_t)minutes + od_control.minutes_left;
    od_control.time_credit = (uint16_t)(od_control.time_credit + nInitialRemaining - used_and_left);
  }
  od_control.baud = dwFileBPS;
  if (od_control.before_exit_callback != nullptr) od_control.before_exit_callback();
  bODExitPrologueComplete = 1;
  nODPendingExitErrorLevel = errorlevel;
  bODPendingExitTermCall = term_call;
  bODPendingExitNoExit = od_control.no_exit;
}

// However the session ends, the caller's terminal (or the local console) is
// left in plain colours with the cursor on a fresh line below what the door
// drew, so that the BBS's next text starts clean; before the hang-up, so that
// it still reaches the caller. A caller who is gone gets nothing, and a
// session at speed 0 has no caller.
static void ODExitFarewell(void) {
  if (hSerialPort == nullptr || (od_control.baud == 0 && !od_control.local_mode)) return;
  bool carrier = false;
  ODComCarrier(hSerialPort, &carrier);
  if (!carrier) return;
  char farewell[kODFarewellMax];
  size_t length = ODGraphFarewell(farewell);
  ODComSendBufferUnconverted(hSerialPort, (const uint8_t *)farewell, (int32_t)length);
}

// Lets the output leave, drops the line and waits, without sleeping, until
// the caller is gone or 5 seconds have passed.
static void ODExitHangUp(void) {
  ODWaitDrain(10000);
  ODComSetDTR(hSerialPort, false);
  time_t deadline = time(nullptr) + 5;
  bool carrier = true;
  while (carrier && time(nullptr) <= deadline) ODComCarrier(hSerialPort, &carrier);
  ODComSetDTR(hSerialPort, true);
}

static void ODExitShutdown(int32_t errorlevel, bool term_call) {
  eODLifecycleState = kODStateExiting;
  ODReserveSessionShutdown();

  const char *message = term_call ? od_control.hangup_message : od_control.exiting_message;
  ODScrnWindow *box = message != nullptr ? ODScrnShowMessage(message, 0) : nullptr;

  // At most one of the two writes anything: no EXITINFO.BBS session has a
  // text type.
  if (od_control.exitinfo_present) ODExitInfoWriteBack();
  ODTextDropFileWriteBack();
  ODDropFileInfoFree();
  free(pszTalvenStorage);
  pszTalvenStorage = nullptr;
  pszTalvenUserID = nullptr;

  if (pfLogClose != nullptr) pfLogClose(errorlevel);
  ODExitFarewell();
  if (od_control.baud != 0 && term_call && hSerialPort != nullptr) ODExitHangUp();

  ODScrnRemoveMessage(box);
  ODScrnSetBoundary(1, 1, kODScrnColumns, kODScrnRows);
  ODScrnSetAttribute(0x07);
  if (od_control.clear_on_exit) {
    ODScrnClear();
  } else {
    ODScrnSetCursorPos(1, 1);
  }

  ODKrnlShutdown();
  ODSessionScreenShutdown();
  ODScrnShutdown();
  // Whatever start-up opened is closed, also for a session whose drop file
  // reported speed 0: a console left in raw mode gets its settings back.
  if (hSerialPort != nullptr) {
    ODComClose(hSerialPort);
    ODComFree(hSerialPort);
  }
  ODInQueueFree(hODInputQueue);

  bExiting = 0;
  bODInitialized = 0;
  bODExitPrologueComplete = 0;
  hSerialPort = nullptr;
  hODInputQueue = nullptr;
  eODLifecycleState = kODStateEnded;
}

void od_exit(int32_t errorlevel, bool term_call) {
  if (eODLifecycleState == kODStateInitializing) {
    ODExitRecordRequest(errorlevel, term_call);
    return;
  }
  if (eODLifecycleState == kODStateExitPending || eODLifecycleState == kODStateEnded) {
    od_control.last_error = ERR_GENERALFAILURE;
    return;
  }
  if (bExiting) return;
  bExiting = 1;

  if (!bODInitialized) {
    // Start the runtime first; the recorded exit that od_init tries at its
    // end finds bExiting set, so this call performs it.
    ODExitRecordRequest(errorlevel, term_call);
    od_init();
    if (!bODInitialized || eODLifecycleState == kODStateEnded) {
      bExiting = 0;
      return;
    }
  }

  bool in_public_call = ODSyncAPIIsNested();
  ODSyncAPIEntry();

  bool no_exit;
  if (bODExitPrologueComplete) {
    no_exit = bODPendingExitNoExit;
  } else {
    ODExitPrologue(errorlevel, term_call);
    no_exit = bODPendingExitNoExit;
    if (no_exit && in_public_call) {
      // The outermost public call carries the exit out when it returns.
      eODLifecycleState = kODStateExitPending;
      bExiting = 0;
      ODSyncAPIExit();
      return;
    }
  }

  ODExitShutdown(errorlevel, term_call);

  if (bPreOrExit || no_exit) {
    ODSyncAPIExit();
    return;
  }
  ODProcessExit(errorlevel);
}

void ODAtExitCallback(void) {
  if (!bODInitialized) return;
  bPreOrExit = 1;
  od_exit(od_control.custom_errorlevels ? od_control.errorlevels[6] : 6, false);
}
