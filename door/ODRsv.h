// Shared reservations between door sessions of one BBS: the layout of the
// shared reservation file, this session's attachment state, and the attach
// and detach that start-up and the exit sequence call.
#pragma once

#include <cstdint>

// ---- Reservation file layout ----
// The file is a 128-byte header followed by 128-byte slots, one per session
// identity that has ever attached. Every multi-byte number is little-endian.
// Only fcntl record locks coordinate access; lock bytes hold no meaning.
//
// Header, bytes 0 to 127:
//   0      header lock byte: write-locked while a session attaches,
//          read-locked while a session reads the file's length
//   1      completion marker, 0xA5 once the header is complete
//   2..9   magic "ODRSYNC1", no terminator
//   10..11 slot size, 128
//   12..   reserved, 0
//
// Slot i occupies bytes 128 + 128 * i to 128 + 128 * i + 127. Byte 0 is the
// slot lock byte, write-locked by its owner for as long as it is attached;
// bytes 1 to 127 are the reservation record. Offsets within the slot:
//   0      slot lock byte
//   1      record marker, 0xA5 for a valid record (0 while being set up)
//   2      identity kind: 1 the local console, 2 a BBS node
//   3..4   node number (0 for the local console)
//   5      state: 0 detached, 1 attached, 3 drawing a ticket (bit 1 set
//          means drawing)
//   6      length of the reservation name, 0 to 31 (0: none requested)
//   7..37  reservation name, printable ASCII, not terminated, rest 0
//   38..45 ticket, unsigned 64-bit (0: none)
//   46..49 process id of the writer
//   50..53 time of writing, low 32 bits of seconds since 1970
//   54..   reserved, 0
enum {
  kODRsvHeaderSize = 128,
  kODRsvHeaderLock = 0,
  kODRsvHeaderMarker = 1,
  kODRsvHeaderMagic = 2,
  kODRsvHeaderSlotSize = 10,

  kODRsvSlotSize = 128,
  kODRsvSlotLock = 0,
  kODRsvSlotMarker = 1,
  kODRsvSlotKind = 2,
  kODRsvSlotNode = 3,
  kODRsvSlotState = 5,
  kODRsvSlotNameLength = 6,
  kODRsvSlotName = 7,
  kODRsvSlotTicket = 38,
  kODRsvSlotProcessId = 46,
  kODRsvSlotTime = 50,

  // The record is the slot without its lock byte.
  kODRsvRecordStart = 1,
  kODRsvRecordSize = kODRsvSlotSize - kODRsvRecordStart,

  kODRsvMaxName = 31,
  kODRsvMagicSize = 8,
};

// Marker of a complete header and of a valid record.
static const uint8_t kODRsvComplete = 0xA5;
extern const char achMagic[kODRsvMagicSize];

// Identity kinds and record states.
enum {
  kODRsvKindLocal = 1,
  kODRsvKindNode = 2,
};
enum {
  kODRsvStateDetached = 0,
  kODRsvStateAttached = 1,
  kODRsvStateDrawing = 3,
  kODRsvStateDrawingBit = 0x02,
};

// ---- Per-process state ----
extern char *pszODReservePath;
extern int hODReserveFile;
extern uint32_t dwODReserveRecord;
extern uint8_t btODReserveKind;
extern uint16_t wODReserveNode;
extern uint32_t dwODReserveRecordCount;
extern char szODReserveName[kODRsvMaxName + 1];
extern uint32_t dwODReserveTicketHigh;
extern uint32_t dwODReserveTicketLow;
extern uint8_t bODReserveActive;
extern uint8_t bODReserveDetached;
extern uint8_t bODReserveRequested;
extern uint8_t bODReserveAcquired;

// Attaches this session (start-up): 0 on success or when no path is
// configured, 9 on failure with last_error set.
int ODReserveSessionInitialize(void);
// Detaches this session at exit, marking its record detached.
void ODReserveSessionShutdown(void);

// Writes this session's record (state, name or null, ticket) into its slot,
// retrying for up to 20 s.
bool ODReserveWriteOwn(uint8_t state, const char *name, uint64_t ticket);
