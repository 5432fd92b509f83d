// EXITINFO.BBS field maps and the copies between a record and od_control.
// Each map row is one field of the record; the maps are the only place that
// says which byte holds what, and the compiler checks that their rows are in
// order, do not overlap and stay inside their record. At write-back only the
// values the session changed are copied into the record as read.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "ODCore.h"
#include "ODExitInfo.h"
#include "ODInEx2.h"

// Buffer of the basic record, kODExitInfoBasicBufferSize bytes. ODReadExitInfoPrimitive allocates
// it and ODExitInfoFreeRecords frees it. ODExitInfoStorePrimitive writes into it without a null
// check, so it must run only after a successful read.
uint8_t *pExitInfoRecord = nullptr;
// Extended record buffer; ODExitInfoFreeRecords frees it and sets it back to null together with
// the other two.
uint8_t *pExtendedExitInfo = nullptr;
uint8_t *pRA2ExitInfoRecord = nullptr;

// One number item: count 1, no flags, and the od_control field as target with its own size.
// ODExitInfoMapIsSound rejects the map at compile time unless that size is 1, 2 or 4.
#define OD_EI_NUM(offset, width, field) \
  {offset, kODExitInfoNumber, width, 1, 0, &od_control.field, sizeof(od_control.field)}
// ODExitInfoLoad still copies this number into od_control, but ODExitInfoStore skips the row, so
// its bytes go back exactly as read.
#define OD_EI_NUM_READONLY(offset, width, field) \
  {offset, kODExitInfoNumber, width, 1, kODExitInfoReadOnly, &od_control.field, sizeof(od_control.field)}
// Written back only when the value fits in width bytes. For example, baud 115200 in a 2-byte field
// gives 115200 >> 16 == 1, which does not fit, so bytes 0-1 stay as read.
#define OD_EI_NUM_WHEN_FITS(offset, width, field) \
  {offset, kODExitInfoNumber, width, 1, kODExitInfoWhenFits, &od_control.field, sizeof(od_control.field)}
// A run of numbers, one per element of an od_control array. Record items lie width bytes apart and
// targets lie one element size apart.
#define OD_EI_NUMS(offset, width, field)                                                      \
  {offset, kODExitInfoNumber, width, (uint8_t)std::size(od_control.field), 0, &od_control.field[0], \
   sizeof(od_control.field[0])}
// A string with a length byte in front, so the row takes width + 1 bytes. For example,
// OD_EI_STR(241, 35) spans bytes 241 to 276, and the next row starts at 277.
#define OD_EI_STR(offset, length, field) \
  {offset, kODExitInfoString, length, 1, 0, &od_control.field, sizeof(od_control.field)}
// A run of strings, each width + 1 bytes apart. For example, slots at extended offset 2 with width
// 8 puts item i at byte 2 + 9 * i.
#define OD_EI_STRS(offset, length, field)                                                     \
  {offset, kODExitInfoString, length, (uint8_t)std::size(od_control.field), 0, &od_control.field[0], \
   sizeof(od_control.field[0])}

// Basic record, bytes 0 to 452 (forms 1, 2 and 8). Untouched: 42-169,
// 396-398; 435-436 are only adjusted at write-back (kODExitInfoTimeAdjust).
static constexpr ODExitInfoField kBasicFields[] = {
    OD_EI_NUM_READONLY(0, 2, baud),
    OD_EI_NUM(2, 4, exitinfo_fields.rec_2),
    OD_EI_STR(6, 35, exitinfo_fields.rec_6),
    OD_EI_STR(170, 8, exitinfo_fields.rec_170),
    OD_EI_NUMS(179, 2, exitinfo_fields.rec_179),
    OD_EI_NUMS(227, 2, exitinfo_fields.rec_227),
    OD_EI_STR(241, 35, user_name),
    OD_EI_STR(277, 25, user_location),
    OD_EI_STR(303, 15, user_password),
    OD_EI_STR(319, 12, user_data_phone),
    OD_EI_STR(332, 12, user_home_phone),
    OD_EI_STR(345, 5, user_last_call_time),
    OD_EI_STR(351, 8, user_last_call_date),
    OD_EI_NUM(360, 1, user_attribute),
    OD_EI_NUMS(361, 1, exitinfo_fields.basic_361),
    OD_EI_NUMS(365, 2, exitinfo_fields.basic_365),
    OD_EI_NUM(369, 2, user_messages),
    OD_EI_NUM(371, 2, exitinfo_fields.basic_371),
    OD_EI_NUM(373, 2, user_security),
    OD_EI_NUM(375, 2, user_calls),
    OD_EI_NUM(377, 2, user_uploads),
    OD_EI_NUM(379, 2, user_downloads),
    OD_EI_NUM(381, 2, user_upload_kb),
    OD_EI_NUM(383, 2, user_download_kb),
    OD_EI_NUM(385, 2, user_download_kb_today),
    OD_EI_NUM(387, 2, time_credit),
    OD_EI_NUM(389, 2, screen_length),
    OD_EI_NUM(391, 1, exitinfo_fields.basic_391),
    OD_EI_NUM(392, 1, exitinfo_fields.basic_392),
    OD_EI_NUM(393, 1, exitinfo_fields.basic_393),
    OD_EI_NUM(394, 2, exitinfo_fields.basic_394),
    OD_EI_NUM(399, 1, exitinfo_fields.basic_399),
    OD_EI_STR(400, 5, event_time),
    OD_EI_NUMS(406, 1, exitinfo_fields.basic_406),
    OD_EI_STR(409, 8, exitinfo_fields.basic_409),
    OD_EI_NUM(418, 2, exitinfo_fields.basic_418),
    OD_EI_STR(420, 5, user_call_time),
    OD_EI_STR(426, 8, exitinfo_fields.basic_426),
    OD_EI_NUMS(437, 4, exitinfo_fields.basic_437),
    OD_EI_NUM(445, 2, user_number),
    OD_EI_NUM(447, 2, exitinfo_fields.basic_447),
    OD_EI_NUM(449, 2, page_count),
    OD_EI_NUM(451, 2, exitinfo_fields.basic_451),
};

// Short tail of the basic record (forms 1 and 2).
static constexpr ODExitInfoField kShortTailFields[] = {
    OD_EI_STR(453, 5, exitinfo_fields.tail_453),
    OD_EI_STR(459, 15, exitinfo_fields.tail_459),
    OD_EI_NUM(475, 1, user_wants_chat),
};

// Long tail (form 8); the counted strings start at kODExitInfoLongTailStrings.
// Byte 702 lies beyond the 644 bytes written back.
static constexpr ODExitInfoField kLongTailFields[] = {
    OD_EI_NUM(453, 1, user_wants_chat),
    OD_EI_NUM(454, 1, exitinfo_fields.tail_string_count),
    OD_EI_NUM_READONLY(702, 1, rip_mode),
};

// Extended record (form 2), offsets from its first byte (file byte 476).
// Untouched: 663-705, 917-1016.
static constexpr ODExitInfoField kExtendedFields[] = {
    OD_EI_NUM(0, 2, exitinfo_fields.ext_0),
    OD_EI_STRS(2, 8, exitinfo_fields.slots),
    OD_EI_NUM(452, 1, exitinfo_fields.ext_452),
    OD_EI_STR(453, 35, user_alias),
    OD_EI_STR(489, 80, user_comment),
    OD_EI_STR(570, 8, exitinfo_fields.ext_570),
    OD_EI_NUMS(579, 1, exitinfo_fields.ext_579),
    OD_EI_STR(604, 8, user_birthday),
    OD_EI_STR(613, 8, user_expiry_date),
    OD_EI_NUM(622, 1, screen_width),
    OD_EI_NUM(623, 1, sfdoors_fields.value[0]),
    OD_EI_NUM(624, 1, sfdoors_fields.value[1]),
    OD_EI_NUMS(625, 1, exitinfo_fields.ext_625),
    OD_EI_STR(627, 35, exitinfo_fields.ext_627),
    OD_EI_NUM(706, 1, error_free_connection),
    OD_EI_NUM(707, 1, sysop_next),
    OD_EI_NUM(708, 1, exitinfo_fields.ext_708),
    OD_EI_STRS(709, 40, exitinfo_fields.ext_709),
    OD_EI_NUM(914, 2, exitinfo_fields.ext_914),
    OD_EI_NUM(916, 1, exitinfo_fields.ext_916),
};

// RA2 record (form 11). Untouched: 78-169, 928-1127, 1203, 1226-1256,
// 1771-1970, 2260-2262, 2275, 2278-2362. Bytes 1194-1208 form one block: the
// two sfdoors values, kept bytes, the sex code at 1202 (kODExitInfoRA2SexCode)
// and at 1203 the first byte of a field the host reads back, which goes back
// as read. Byte 2263 is the write-back marker. Hosts store speeds above 16
// bits in their own way (115200 as 11520), so such a speed leaves bytes 0-1
// as read.
static constexpr ODExitInfoField kRA2Fields[] = {
    OD_EI_NUM_WHEN_FITS(0, 2, baud),
    OD_EI_NUM(2, 4, exitinfo_fields.rec_2),
    OD_EI_STR(6, 35, exitinfo_fields.rec_6),
    OD_EI_STR(42, 35, exitinfo_fields.ra2_42),
    OD_EI_STR(170, 8, exitinfo_fields.rec_170),
    OD_EI_NUMS(179, 2, exitinfo_fields.rec_179),
    OD_EI_NUMS(227, 2, exitinfo_fields.rec_227),
    OD_EI_STR(241, 35, user_name),
    OD_EI_STR(277, 25, user_location),
    OD_EI_STRS(303, 50, exitinfo_fields.ra2_303),
    OD_EI_STR(507, 35, user_alias),
    OD_EI_STR(543, 80, user_comment),
    OD_EI_NUM(624, 4, exitinfo_fields.ra2_624),
    OD_EI_STR(628, 15, user_data_phone),
    OD_EI_STR(644, 15, user_home_phone),
    OD_EI_STR(660, 5, user_last_call_time),
    OD_EI_STR(666, 8, user_last_call_date),
    OD_EI_NUM(675, 1, user_attribute),
    OD_EI_NUM(676, 1, exitinfo_fields.ra2_676),
    OD_EI_NUMS(677, 1, exitinfo_fields.ra2_677),
    OD_EI_NUM(691, 2, user_security),
    OD_EI_NUM(693, 4, exitinfo_fields.ra2_693),
    OD_EI_NUM(697, 4, user_calls),
    OD_EI_NUM(701, 4, user_uploads),
    OD_EI_NUM(705, 4, user_downloads),
    OD_EI_NUM(709, 4, user_upload_kb),
    OD_EI_NUM(713, 4, user_download_kb),
    OD_EI_NUM(717, 4, user_download_kb_today),
    OD_EI_NUM(721, 2, time_credit),
    OD_EI_NUM(723, 2, screen_length),
    OD_EI_NUM(725, 1, exitinfo_fields.ra2_725),
    OD_EI_NUM(726, 2, exitinfo_fields.ra2_726),
    OD_EI_NUMS(728, 2, exitinfo_fields.ra2_728),
    OD_EI_STR(1128, 8, exitinfo_fields.ra2_1128),
    OD_EI_STR(1137, 8, user_birthday),
    OD_EI_STR(1146, 8, user_expiry_date),
    OD_EI_NUM(1155, 1, screen_width),
    OD_EI_NUMS(1156, 1, exitinfo_fields.ra2_1156),
    OD_EI_STR(1158, 35, exitinfo_fields.ra2_1158),
    OD_EI_NUM(1194, 2, sfdoors_fields.value[0]),
    OD_EI_NUM(1196, 2, sfdoors_fields.value[1]),
    OD_EI_NUMS(1198, 1, exitinfo_fields.ra2_1198),
    OD_EI_NUMS(1204, 1, exitinfo_fields.ra2_1204),
    OD_EI_NUM(1209, 1, exitinfo_fields.ra2_1209),
    OD_EI_STR(1210, 15, user_password),
    OD_EI_NUM(1257, 1, exitinfo_fields.ra2_1257),
    OD_EI_STR(1258, 5, event_time),
    OD_EI_NUM(1264, 2, exitinfo_fields.ra2_1264),
    OD_EI_NUM(1266, 1, exitinfo_fields.ra2_1266),
    OD_EI_STR(1267, 8, exitinfo_fields.ra2_1267),
    OD_EI_NUM(1276, 2, exitinfo_fields.ra2_1276),
    OD_EI_STR(1278, 5, user_call_time),
    OD_EI_STR(1284, 8, exitinfo_fields.ra2_1284),
    OD_EI_NUM(1293, 2, minutes_left),
    OD_EI_NUMS(1295, 2, exitinfo_fields.ra2_1295),
    OD_EI_NUM(1299, 2, user_number),
    OD_EI_NUM(1301, 2, exitinfo_fields.ra2_1301),
    OD_EI_NUM(1303, 2, page_count),
    OD_EI_NUM(1305, 2, exitinfo_fields.ra2_1305),
    OD_EI_STR(1307, 5, exitinfo_fields.ra2_1307),
    OD_EI_NUM(1313, 4, exitinfo_fields.ra2_1313),
    OD_EI_NUM(1317, 1, user_wants_chat),
    OD_EI_NUM(1318, 2, exitinfo_fields.ra2_1318),
    OD_EI_STRS(1320, 8, exitinfo_fields.slots),
    OD_EI_NUM(1770, 1, exitinfo_fields.ra2_1770),
    OD_EI_NUM(1971, 1, error_free_connection),
    OD_EI_NUM(1972, 1, sysop_next),
    OD_EI_NUM(1973, 1, exitinfo_fields.ra2_1973),
    OD_EI_STRS(1974, 40, exitinfo_fields.ra2_1974),
    OD_EI_NUM(2179, 2, exitinfo_fields.ra2_2179),
    OD_EI_NUM(2181, 1, exitinfo_fields.ra2_2181),
    OD_EI_STR(2182, 77, chat_reason),
    OD_EI_STR(2264, 8, exitinfo_fields.ra2_2264),
    OD_EI_NUM(2273, 2, exitinfo_fields.ra2_2273),
    OD_EI_NUM(2276, 1, rip_mode),
    OD_EI_NUM(2277, 1, exitinfo_fields.ra2_2277),
};

// Bytes one item takes in the record: the length byte plus width characters for a string, width
// alone for a number.
static constexpr size_t ODExitInfoStride(const ODExitInfoField &field) {
  return field.kind == kODExitInfoString ? (size_t)field.width + 1 : field.width;
}

// A map is sound when its rows are in record order, do not overlap, end
// inside the record, and every number has a width the copies handle.
static constexpr bool ODExitInfoMapIsSound(const ODExitInfoField *fields, size_t count, size_t record_size) {
  // Lowest offset the next row may start at; rows must come in ascending, non-overlapping order.
  size_t next_free = 0;
  for (size_t row = 0; row < count; row++) {
    const ODExitInfoField &field = fields[row];
    // An offset below next_free means the row overlaps or is out of order. A count of 0 would
    // claim no bytes and copy nothing.
    if (field.offset < next_free || field.count == 0) return false;
    if (field.kind == kODExitInfoNumber) {
      // ODExitInfoGetLE and ODExitInfoPutLE go through a uint32_t, so a record width above 4 would
      // lose bytes.
      if (field.width != 1 && field.width != 2 && field.width != 4) return false;
      // ODExitInfoGetTarget and ODExitInfoSetTarget handle sizes 1 and 2 and treat every other
      // size as 4, so any other size would be read or written at the wrong width.
      if (field.target_size != 1 && field.target_size != 2 && field.target_size != 4) return false;
    }
    // End of this row. For example, a 2-byte run at 179 with c items ends at 179 + 2c.
    next_free = field.offset + ODExitInfoStride(field) * field.count;
    // Ending exactly at record_size is allowed; only a row that passes it fails.
    if (next_free > record_size) return false;
  }
  return true;
}

// Each map is proven against its own record bound when compiling, so a wrong offset or width in
// any row stops the build.
static_assert(ODExitInfoMapIsSound(kBasicFields, std::size(kBasicFields), kODExitInfoBasicFieldsEnd));
static_assert(ODExitInfoMapIsSound(kShortTailFields, std::size(kShortTailFields), kODExitInfoBasicSize));
static_assert(ODExitInfoMapIsSound(kLongTailFields, std::size(kLongTailFields), kODExitInfoBasicBufferSize));
static_assert(ODExitInfoMapIsSound(kExtendedFields, std::size(kExtendedFields), kODExitInfoExtendedSize));
static_assert(ODExitInfoMapIsSound(kRA2Fields, std::size(kRA2Fields), kODExitInfoRA2Size));
// The counted strings fill the long tail up to its last string.
static_assert(kODExitInfoLongTailStrings + kODExitInfoLongTailMax * 9 == kODExitInfoLongTailLast);
// The last string takes 9 bytes (length byte plus 8), and it closes the long tail.
static_assert(kODExitInfoLongTailLast + 9 == kODExitInfoLongTailSize);
// ODExitInfoLoadLongTail fills slots[0..n] with n up to kODExitInfoLongTailMax, so slots needs one
// entry more than the maximum count.
static_assert((size_t)kODExitInfoLongTailMax + 1 <= std::size(od_control.exitinfo_fields.slots));

// Row arrays paired with their counts, for the load and store calls.
const ODExitInfoMap kODExitInfoBasicMap = {kBasicFields, std::size(kBasicFields)};
const ODExitInfoMap kODExitInfoShortTailMap = {kShortTailFields, std::size(kShortTailFields)};
const ODExitInfoMap kODExitInfoLongTailMap = {kLongTailFields, std::size(kLongTailFields)};
const ODExitInfoMap kODExitInfoExtendedMap = {kExtendedFields, std::size(kExtendedFields)};
const ODExitInfoMap kODExitInfoRA2Map = {kRA2Fields, std::size(kRA2Fields)};

// Little-endian read that starts from the highest byte. For example, bytes 0x34 0x12 with width 2
// give 0x1234.
static uint32_t ODExitInfoGetLE(const uint8_t *bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; i--) value = (value << 8) | bytes[i - 1];
  return value;
}

// Little-endian write, low byte first; bits above width bytes are dropped.
static void ODExitInfoPutLE(uint8_t *bytes, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; i++, value >>= 8) bytes[i] = (uint8_t)value;
}

// Zero-extends the target to 32 bits; the default branch serves size 4, the only other size the
// map check lets through.
static uint32_t ODExitInfoGetTarget(const void *target, size_t size) {
  switch (size) {
    case 1: return *(const uint8_t *)target;
    case 2: return *(const uint16_t *)target;
    default: return *(const uint32_t *)target;
  }
}

// Stores the low bits of a value into a target of 1, 2 or 4 bytes.
static void ODExitInfoSetTarget(void *target, size_t size, uint32_t value) {
  switch (size) {
    case 1: *(uint8_t *)target = (uint8_t)value; break;
    case 2: *(uint16_t *)target = (uint16_t)value; break;
    default: *(uint32_t *)target = value; break;
  }
}

// Reads string[width] at the given place into a text of target_size bytes,
// cut to fit (a length byte above width gives an empty text).
static void ODExitInfoGetString(char *target, size_t target_size, const uint8_t *bytes, uint8_t width) {
  // One length byte gives at most 255 characters, so 256 bytes hold any string plus its terminator
  // before it is cut to target_size.
  char text[256];
  ODStringPascalToC(text, bytes, width);
  ODStringCopy(target, text, (int)target_size);
}

// Copies every item of every row from the record into od_control. The record place comes from
// offset plus item times stride, and the target place from item times target_size. A 4-byte number
// going into a 2-byte target keeps its low 16 bits. The record must reach the bound the map was
// checked against.
void ODExitInfoLoad(const ODExitInfoMap *map, const uint8_t *record) {
  for (size_t row = 0; row < map->count; row++) {
    const ODExitInfoField &field = map->fields[row];
    for (size_t item = 0; item < field.count; item++) {
      const uint8_t *bytes = record + field.offset + item * ODExitInfoStride(field);
      uint8_t *target = (uint8_t *)field.target + item * field.target_size;
      if (field.kind == kODExitInfoString) {
        ODExitInfoGetString((char *)target, field.target_size, bytes, field.width);
      } else {
        ODExitInfoSetTarget(target, field.target_size, ODExitInfoGetLE(bytes, field.width));
      }
    }
  }
}

// The place of an od_control value in the record of the session's start.
static const uint8_t *ODExitInfoAtStart(const void *target, const tODControl *start) {
  // A value's offset inside od_control is the same offset inside the start snapshot, because both
  // are tODControl. The target must lie inside od_control, as every map target does.
  size_t offset = (size_t)((const uint8_t *)target - (const uint8_t *)&od_control);
  assert(offset < sizeof od_control);
  return (const uint8_t *)start + offset;
}

// A text of od_control whose value is not the one it had at the start.
static bool ODExitInfoTextChanged(const char *text, size_t size, const tODControl *start) {
  // With no start snapshot every text counts as changed, so everything is written. strncmp up to
  // size compares the whole text.
  return start == nullptr || strncmp(text, (const char *)ODExitInfoAtStart(text, start), size) != 0;
}

// An item of a mapped field whose value is not the one it had at the start.
static bool ODExitInfoChanged(const ODExitInfoField &field, const uint8_t *target, const tODControl *start) {
  if (field.kind == kODExitInfoString) return ODExitInfoTextChanged((const char *)target, field.target_size, start);
  // Numbers are compared at their target size, so only the field's own bytes matter.
  return start == nullptr ||
         ODExitInfoGetTarget(target, field.target_size) !=
             ODExitInfoGetTarget(ODExitInfoAtStart(target, start), field.target_size);
}

// Writes back only the items whose od_control value differs from the snapshot, so anything the
// session left alone stays as the host wrote it. Read-only rows are never written. Returns whether
// any byte was written.
bool ODExitInfoStore(const ODExitInfoMap *map, uint8_t *record, const tODControl *start) {
  bool stored = false;
  for (size_t row = 0; row < map->count; row++) {
    const ODExitInfoField &field = map->fields[row];
    if (field.flags & kODExitInfoReadOnly) continue;
    for (size_t item = 0; item < field.count; item++) {
      uint8_t *bytes = record + field.offset + item * ODExitInfoStride(field);
      const uint8_t *target = (const uint8_t *)field.target + item * field.target_size;
      if (!ODExitInfoChanged(field, target, start)) continue;
      if (field.kind == kODExitInfoString) {
        ODStringCToPascal(bytes, field.width, (const char *)target);
        stored = true;
        continue;
      }
      uint32_t value = ODExitInfoGetTarget(target, field.target_size);
      // A 4-byte field always fits. For example, width 1 with value 300 gives 300 >> 8 == 1, which
      // does not fit.
      bool fits = field.width == 4 || value >> (8 * field.width) == 0;
      // Rows without kODExitInfoWhenFits are written even when too large, cut to their low bytes
      // by ODExitInfoPutLE.
      if (fits || !(field.flags & kODExitInfoWhenFits)) {
        ODExitInfoPutLE(bytes, field.width, value);
        stored = true;
      }
    }
  }
  return stored;
}

// Loads the fixed long-tail numbers, then the count-dependent strings; the count byte must be
// clamped before it sizes the loop.
void ODExitInfoLoadLongTail(const uint8_t *record) {
  ODExitInfoFields &kept = od_control.exitinfo_fields;
  ODExitInfoLoad(&kODExitInfoLongTailMap, record);
  // The count byte comes from the host; more than the tail holds would read
  // past the string area, so it is clamped.
  if (kept.tail_string_count > kODExitInfoLongTailMax) kept.tail_string_count = kODExitInfoLongTailMax;
  // The clamped count, which is also the slot index of the last string.
  size_t n = kept.tail_string_count;
  for (size_t i = 0; i < n; i++) {
    ODExitInfoGetString(kept.slots[i], sizeof kept.slots[i], record + kODExitInfoLongTailStrings + i * 9, 8);
  }
  // The last string sits at a fixed byte but goes to the slot just after the counted ones. For
  // example, count 3 fills slots 0 to 2 from the string area and slots[3] from
  // kODExitInfoLongTailLast.
  ODExitInfoGetString(kept.slots[n], sizeof kept.slots[n], record + kODExitInfoLongTailLast, 8);
}

// Mirrors ODExitInfoLoadLongTail. The count is clamped in a local copy, leaving od_control as it
// is, and slot i goes back to the string area when i < n and to the fixed last place when i == n.
bool ODExitInfoStoreLongTail(uint8_t *record, const tODControl *start) {
  const ODExitInfoFields &kept = od_control.exitinfo_fields;
  bool stored = ODExitInfoStore(&kODExitInfoLongTailMap, record, start);
  size_t n = kept.tail_string_count;
  if (n > kODExitInfoLongTailMax) n = kODExitInfoLongTailMax;
  // The loop runs through i == n so that the last string is included.
  for (size_t i = 0; i <= n; i++) {
    if (!ODExitInfoTextChanged(kept.slots[i], sizeof kept.slots[i], start)) continue;
    size_t offset = i < n ? kODExitInfoLongTailStrings + i * 9 : (size_t)kODExitInfoLongTailLast;
    ODStringCToPascal(record + offset, 8, kept.slots[i]);
    stored = true;
  }
  return stored;
}

// Loads the RA2 map, then derives values the map cannot express. A sex code of 1 gives 'M' and any
// other byte gives 'F'. ANSI comes from bit 0x08 of user_attribute and AVATAR from bit 0x02 of
// ra2_676.
void ODExitInfoLoadRA2(const uint8_t *record) {
  ODExitInfoLoad(&kODExitInfoRA2Map, record);
  od_control.user_sex = record[kODExitInfoRA2SexCode] == 1 ? 'M' : 'F';
  od_control.ansi_mode = od_control.user_attribute & 0x08;
  od_control.avatar_mode = od_control.exitinfo_fields.ra2_676 & 0x02;
}

// Besides the mapped fields, writes the sex code only when user_sex changed ('M' becomes 1,
// anything else 2). The marker byte is set only when something was stored, so an untouched record
// goes back byte for byte.
bool ODExitInfoStoreRA2(uint8_t *record, const tODControl *start) {
  bool stored = ODExitInfoStore(&kODExitInfoRA2Map, record, start);
  if (start == nullptr || od_control.user_sex != start->user_sex) {
    record[kODExitInfoRA2SexCode] = od_control.user_sex == 'M' ? 1 : 2;
    stored = true;
  }
  if (stored) record[kODExitInfoRA2Marker] = kODExitInfoRA2MarkerValue;
  return stored;
}

// byte_count must not exceed the buffer. calloc zeroes the buffer, so bytes past a shorter read
// come out as 0 for the maps. Any earlier buffer is freed first, so a repeated call does not leak.
bool ODReadExitInfoPrimitive(FILE *file, size_t byte_count) {
  assert(byte_count <= kODExitInfoBasicBufferSize);
  free(pExitInfoRecord);
  pExitInfoRecord = (uint8_t *)calloc(1, kODExitInfoBasicBufferSize);
  if (pExitInfoRecord == nullptr) return false;
  // On a short read the buffer is freed and nulled, so a later store cannot act on a half-filled
  // record.
  if (fread(pExitInfoRecord, 1, byte_count, file) != byte_count) {
    free(pExitInfoRecord);
    pExitInfoRecord = nullptr;
    return false;
  }
  ODExitInfoLoad(&kODExitInfoBasicMap, pExitInfoRecord);
  // The display modes are set after the load so they follow the record's own bits.
  od_control.ansi_mode = od_control.user_attribute & 0x08;
  od_control.avatar_mode = od_control.exitinfo_fields.basic_392 & 0x02;
  return true;
}

// Writes the changed basic fields, then moves the time adjustment at kODExitInfoTimeAdjust by the
// minutes granted beyond elapsed time. Requires pExitInfoRecord to be allocated.
bool ODExitInfoStorePrimitive(const tODControl *start) {
  bool stored = ODExitInfoStore(&kODExitInfoBasicMap, pExitInfoRecord, start);
  uint32_t minutes;
  // If the elapsed minutes cannot be worked out, the adjustment bytes stay as read.
  if (ODGetElapsedMinutes(&minutes, nStartupUnixTime, (int64_t)time(nullptr))) {
    uint8_t *adjust = pExitInfoRecord + kODExitInfoTimeAdjust;
    // given = starting minutes minus minutes left minus elapsed minutes, taken mod 65536. For
    // example, 60 - 40 - 15 = 5, so the field drops by 5. With 50 minutes left it is -5 (65531),
    // and subtracting that adds 5.
    uint16_t given = (uint16_t)(nInitialRemaining - od_control.minutes_left - (int32_t)minutes);
    ODExitInfoPutLE(adjust, 2, (uint16_t)(ODExitInfoGetLE(adjust, 2) - given));
    if (given != 0) stored = true;
  }
  return stored;
}

// Frees all three records and nulls them, so calling it twice is harmless and a later read starts
// from fresh buffers.
void ODExitInfoFreeRecords(void) {
  free(pExitInfoRecord);
  free(pExtendedExitInfo);
  free(pRA2ExitInfoRecord);
  pExitInfoRecord = nullptr;
  pExtendedExitInfo = nullptr;
  pRA2ExitInfoRecord = nullptr;
}
