// EXITINFO.BBS records: the four record forms, their sizes, and the one field
// map per record that says which bytes hold what. The start-up reader and the
// exit write-back both copy through these maps, so no other file hard-codes
// an offset of the record. Numbers in the record are little-endian; the copy
// routines read and write them byte by byte, whatever the host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "od.h"

// Record sizes and the file sizes that select a form.
enum {
  kODExitInfoBasicFieldsEnd = 453,   // bytes 0 to 452 are shared by forms 1, 2 and 8
  kODExitInfoBasicSize = 476,        // basic record with its short tail
  kODExitInfoLongTailSize = 644,     // basic record with the long tail, as written
  kODExitInfoBasicBufferSize = 902,  // most a long-tail file gives
  kODExitInfoExtendedSize = 1017,    // follows the basic record in the file
  kODExitInfoRA2Size = 2363,

  kODExitInfoSmallestFile = 452,  // smaller files are not used
  kODExitInfoFirstLongTail = 477,
  kODExitInfoFirstExtended = 1493,
  kODExitInfoFirstRA2 = 2363,
};

// Places that the field maps cannot describe, because they depend on other
// values or are only changed at write-back.
enum {
  // Basic record.
  kODExitInfoTimeAdjust = 435,  // u16, moved by the time accounting at write-back
  kODExitInfoLongTailStrings = 455,   // first of 20 string[8], the count at 454
  kODExitInfoLongTailMax = 20,
  kODExitInfoLongTailLast = 635,      // string[8] kept in the slot after the last counted one
  // RA2 record.
  kODExitInfoRA2SexCode = 1202,  // 1 for "M", 2 otherwise
  kODExitInfoRA2Marker = 2263,   // set to kODExitInfoRA2MarkerValue at write-back
  kODExitInfoRA2MarkerValue = 9,
};

// How a mapped field is stored in the record.
enum {
  kODExitInfoNumber = 0,  // unsigned little-endian of `width` bytes (1, 2 or 4)
  kODExitInfoString = 1,  // string[width]: a length byte and `width` characters
};

// Flags of a mapped field.
enum {
  kODExitInfoReadOnly = 0x01,  // taken on reading, never written back
  kODExitInfoWhenFits = 0x02,  // written back only when the value fits the width
};

// One field (or a run of `count` equal fields) of a record and the place in
// od_control (or its exitinfo_fields group) that holds its value.
struct ODExitInfoField {
  uint16_t offset;
  uint8_t kind;
  uint8_t width;
  uint8_t count;
  uint8_t flags;
  void *target;
  uint16_t target_size;  // bytes of one target item
};

struct ODExitInfoMap {
  const ODExitInfoField *fields;
  size_t count;
};

// The field maps: the basic record's bytes 0 to 452, its short tail (forms 1
// and 2), its long tail (form 8, without the counted strings), the extended
// record and the RA2 record.
extern const ODExitInfoMap kODExitInfoBasicMap;
extern const ODExitInfoMap kODExitInfoShortTailMap;
extern const ODExitInfoMap kODExitInfoLongTailMap;
extern const ODExitInfoMap kODExitInfoExtendedMap;
extern const ODExitInfoMap kODExitInfoRA2Map;

// Record buffers, owned from reading until the end of the exit write-back.
extern uint8_t *pExitInfoRecord;     // basic, kODExitInfoBasicBufferSize bytes
extern uint8_t *pExtendedExitInfo;   // extended, kODExitInfoExtendedSize bytes
extern uint8_t *pRA2ExitInfoRecord;  // RA2, kODExitInfoRA2Size bytes

// Copies every field of a map from the record into od_control.
void ODExitInfoLoad(const ODExitInfoMap *map, const uint8_t *record);
// Copies the fields of a map that are written back from od_control into the
// record: those whose value differs from `start` (od_control as the session
// started), or every one when there is no start. Every other field keeps the
// record's bytes, and string bytes after a new text stay as they were. True
// when a field was copied.
bool ODExitInfoStore(const ODExitInfoMap *map, uint8_t *record, const tODControl *start);

// The long tail: its mapped bytes, the count (clamped to
// kODExitInfoLongTailMax), the strings it counts in slots 0 to n-1 and bytes
// 635-643 in slot n.
void ODExitInfoLoadLongTail(const uint8_t *record);
bool ODExitInfoStoreLongTail(uint8_t *record, const tODControl *start);

// The RA2 record: its mapped fields, then the sex code (byte 1202 decides
// user_sex, "M" for 1, else "F"), ansi_mode and avatar_mode on reading; the
// sex code (1 for "M", 2 otherwise) on writing, and the marker byte when
// anything was written.
void ODExitInfoLoadRA2(const uint8_t *record);
bool ODExitInfoStoreRA2(uint8_t *record, const tODControl *start);

// Allocates the zero-filled basic buffer, reads `byte_count` bytes from the
// file position into it and copies the basic fields into od_control (with
// ansi_mode and avatar_mode from the attribute and flag bytes). False, with
// no buffer kept, when memory or the file falls short.
bool ODReadExitInfoPrimitive(FILE *file, size_t byte_count);
// Copies the basic fields from od_control into the basic buffer as
// ODExitInfoStore does (bytes 2 to 452; bytes 0-1 stay as read) and moves the
// time field by the minutes the caller was given beyond the minutes that
// passed. True when the record changed; the exit writes it only then.
bool ODExitInfoStorePrimitive(const tODControl *start);

// Frees the three record buffers and forgets them.
void ODExitInfoFreeRecords(void);
