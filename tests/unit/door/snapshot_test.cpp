// Screen snapshots ("ODS1"): the exact header bytes, saving and restoring the
// session screen and the local window, and every check a snapshot from
// outside must pass, with nothing changed when one fails.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODScrn.h"
#include "screen_fixture.h"

namespace {

// Writes value little-endian over four bytes. For example, 4048 = 0x0FD0 is stored as D0 0F 00 00.
// at() throws rather than writing past the end.
void PutDWord(std::vector<uint8_t> &bytes, int offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes.at(offset + i) = (uint8_t)(value >> (8 * i));
}

// Everything a restore could change, to compare before and after.
struct ModelState {
  std::vector<uint8_t> session_cells;
  tODSessionScreen session;
  std::vector<uint8_t> local_cells;
  ODScrnTextInfo local;
  uint8_t local_scrolling;

  static ModelState Take() {
    ModelState state;
    state.session = SessionScreen;
    // The cell pointer is dropped; the cells themselves are copied into session_cells and compared
    // by value.
    state.session.pCells = nullptr;
    if (bSessionScreenAvailable) {
      // Cells are copied only when a session screen exists, two bytes per cell.
      state.session_cells.assign(SessionScreen.pCells,
                                 SessionScreen.pCells + 2 * SessionScreen.nWidth * SessionScreen.nHeight);
    }
    state.local_cells.assign(pScrnBuffer, pScrnBuffer + 4000);
    ODScrnGetTextInfo(&state.local);
    state.local_scrolling = bScrollEnabled;
    return state;
  }
  // pCells is left out of the comparison. The changed rectangle is compared only when bChanged is
  // set, since otherwise it carries no meaning.
  static bool SameSession(const tODSessionScreen &a, const tODSessionScreen &b) {
    return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.nLeft == b.nLeft && a.nTop == b.nTop &&
           a.nRight == b.nRight && a.nBottom == b.nBottom && a.nCursorColumn == b.nCursorColumn &&
           a.nCursorRow == b.nCursorRow && a.btAttribute == b.btAttribute && a.bScrolling == b.bScrolling &&
           a.bChanged == b.bChanged &&
           (!a.bChanged || (a.nChangedLeft == b.nChangedLeft && a.nChangedTop == b.nChangedTop &&
                            a.nChangedRight == b.nChangedRight && a.nChangedBottom == b.nChangedBottom));
  }
  bool operator==(const ModelState &other) const {
    return session_cells == other.session_cells && SameSession(session, other.session) &&
           local_cells == other.local_cells && memcmp(&local, &other.local, sizeof local) == 0 &&
           local_scrolling == other.local_scrolling;
  }
};

class SnapshotTest : public ScreenModelTest {
 protected:
  // An 80 x 25 session screen with text, window (2,3)-(79,24), cursor (5,6)
  // in the window, attribute 0x1E and scrolling off.
  static void MakeKnownSession() {
    // "Top line" is written in 0x4F at (1, 1) before the window is narrowed. Present leaves
    // bChanged clear before any save.
    MakeSession(80, 25);
    ODSessionScreenSetAttribute(0x4F);
    ODSessionScreenDisplayString("Top line");
    ODSessionScreenSetBoundary(2, 3, 79, 24);
    ODSessionScreenSetCursorPos(5, 6);
    ODSessionScreenSetAttribute(0x1E);
    ODSessionScreenEnableScrolling(0);
    ODSessionScreenPresent();
  }
  static std::vector<uint8_t> Save() {
    // The buffer is sized by ODSessionScreenSnapshotSize. A failed save is reported through
    // EXPECT_TRUE, but the bytes are still returned.
    std::vector<uint8_t> bytes(ODSessionScreenSnapshotSize());
    EXPECT_TRUE(ODSessionScreenSave(bytes.data(), (uint32_t)bytes.size()));
    return bytes;
  }
};

TEST_F(SnapshotTest, HeaderBytesOfAKnownScreen) {
  MakeKnownSession();
  // 4048 is a 48-byte header plus 80 * 25 * 2 = 4000 cell bytes.
  ASSERT_EQ(ODSessionScreenSnapshotSize(), 4048u);
  std::vector<uint8_t> bytes = Save();
  // Each field is a little-endian dword. The window and cursor are stored as set, with the cursor
  // window-relative. The last dword holds the attribute byte, the scrolling byte and two reserved
  // bytes.
  const uint8_t header[48] = {
      'O', 'D', 'S', '1',   //
      1, 0, 0, 0,           // version
      0xD0, 0x0F, 0, 0,     // total size 4048
      80, 0, 0, 0,          // width
      25, 0, 0, 0,          // height
      2, 0, 0, 0,           // window left
      3, 0, 0, 0,           // window top
      79, 0, 0, 0,          // window right
      24, 0, 0, 0,          // window bottom
      5, 0, 0, 0,           // cursor column
      6, 0, 0, 0,           // cursor row
      0x1E, 0, 0, 0,        // attribute, scrolling off, reserved
  };
  EXPECT_EQ(memcmp(bytes.data(), header, sizeof header), 0);
  // Cell bytes follow the header unchanged, in character and attribute pairs, so "Top line" starts
  // with 'T' in 0x4F.
  EXPECT_EQ(memcmp(bytes.data() + 48, SessionScreen.pCells, 4000), 0);
  EXPECT_EQ(std::string((char *)bytes.data() + 48, 4), std::string("T\x4Fo\x4F", 4));

  ODSnapshotHeader decoded;
  // RestoreCheck validates the snapshot and fills in the decoded header.
  ASSERT_TRUE(ODSessionScreenRestoreCheck(bytes.data(), (uint32_t)bytes.size(), &decoded));
  EXPECT_EQ(decoded.dwWidth, 80u);
  EXPECT_EQ(decoded.dwRight, 79u);
  EXPECT_EQ(decoded.dwCursorRow, 6u);
  EXPECT_EQ(decoded.btAttribute, 0x1E);
  EXPECT_EQ(decoded.btScrolling, 0);
}

TEST_F(SnapshotTest, SessionScreenRoundTrip) {
  MakeKnownSession();
  std::vector<uint8_t> bytes = Save();
  ModelState saved = ModelState::Take();

  // Changes the window, attribute, scrolling and contents, so that a matching state afterwards can
  // only come from the restore.
  ODSessionScreenSetBoundary(1, 1, 80, 25);
  ODSessionScreenSetAttribute(0x07);
  ODSessionScreenEnableScrolling(1);
  ODSessionScreenClear();
  ODSessionScreenDisplayString("something else");
  ODSessionScreenPresent();

  // The restore presents the screen, so bChanged is clear and the local buffer shows "To" again.
  ASSERT_TRUE(ODSessionScreenRestoreModel(bytes.data(), (uint32_t)bytes.size()));
  EXPECT_FALSE(SessionScreen.bChanged);  // presented
  EXPECT_TRUE(ModelState::Take() == saved);
  EXPECT_EQ(std::string((char *)pScrnBuffer, 4), std::string("T\x4Fo\x4F", 4));
}

TEST_F(SnapshotTest, LocalWindowWithoutSessionScreen) {
  // Without a connection there is no session screen; the local window is
  // saved as a screen of its own.
  ODSessionScreenInitialize(80, 25);
  ASSERT_FALSE(ODSessionScreenAvailable());
  EXPECT_EQ(ODSessionScreenSnapshotSize(), 4048u);

  ODScrnSetBoundary(11, 6, 30, 15);
  ODScrnSetAttribute(0x2A);
  ODScrnDisplayString("window text");
  // The 20 x 10 window gives 48 + 400 = 448 bytes.
  ASSERT_EQ(ODSessionScreenSnapshotSize(), 48u + 2 * 20 * 10);
  std::vector<uint8_t> bytes = Save();
  ODSnapshotHeader header;
  ASSERT_TRUE(ODSnapshotReadHeader(bytes.data(), &header));
  // The header describes a 20 x 10 screen whose window is the whole of it. The cursor is at column
  // 12 after the 11 characters of "window text".
  EXPECT_EQ(header.dwWidth, 20u);
  EXPECT_EQ(header.dwHeight, 10u);
  EXPECT_EQ(header.dwLeft, 1u);
  EXPECT_EQ(header.dwBottom, 10u);
  EXPECT_EQ(header.dwCursorColumn, 12u);
  EXPECT_EQ(header.dwCursorRow, 1u);
  EXPECT_EQ(header.btAttribute, 0x2A);
  EXPECT_EQ(header.btScrolling, 1);
  EXPECT_EQ(std::string((char *)bytes.data() + 48, 4), std::string("w\x2Ai\x2A", 4));

  // Restored into the full screen: the snapshot's own window becomes the
  // local window, with its cursor, attribute and scrolling switch.
  ODScrnSetBoundary(1, 1, 80, 25);
  ODScrnSetAttribute(0x07);
  ODScrnClear();
  // Saves the blank full screen, then edits the header's window, cursor, attribute and scrolling.
  // Filling the buffer with 'x' proves the restore rewrites all 2000 cells.
  std::vector<uint8_t> full = Save();
  memset(pScrnBuffer, 'x', 4000);
  PutDWord(full, kODSnapLeft, 5);
  PutDWord(full, kODSnapTop, 5);
  PutDWord(full, kODSnapRight, 20);
  PutDWord(full, kODSnapBottom, 10);
  PutDWord(full, kODSnapCursorColumn, 3);
  PutDWord(full, kODSnapCursorRow, 4);
  full[kODSnapAttribute] = 0x5C;
  full[kODSnapScrolling] = 0;
  ASSERT_TRUE(ODSessionScreenRestoreModel(full.data(), (uint32_t)full.size()));
  for (int i = 0; i < 2000; i++) ASSERT_EQ(pScrnBuffer[2 * i], ' ') << i;
  ODScrnTextInfo info;
  ODScrnGetTextInfo(&info);
  EXPECT_EQ(info.btLeft, 5);
  EXPECT_EQ(info.btTop, 5);
  EXPECT_EQ(info.btRight, 20);
  EXPECT_EQ(info.btBottom, 10);
  EXPECT_EQ(info.btCursorColumn, 3);
  EXPECT_EQ(info.btCursorRow, 4);
  EXPECT_EQ(info.btAttribute, 0x5C);
  EXPECT_FALSE(bScrollEnabled);
}

TEST_F(SnapshotTest, SavingNeedsRoomAndAScreen) {
  MakeKnownSession();
  std::vector<uint8_t> bytes(4048, 0xAA);
  // A null buffer, or one a byte too small, is refused without writing any byte.
  EXPECT_FALSE(ODSessionScreenSave(nullptr, 4048));
  EXPECT_FALSE(ODSessionScreenSave(bytes.data(), 4047));
  EXPECT_EQ(bytes, std::vector<uint8_t>(4048, 0xAA));

  // A session with a connection whose session screen could not be made has
  // no snapshot at all, not one of the local window.
  od_control.screen_width = 0;
  ODSessionScreenInitialize(0, 25);
  ASSERT_EQ(ODSessionScreenError(), kODSessionErrorSize);
  EXPECT_EQ(ODSessionScreenSnapshotSize(), 0u);
  EXPECT_FALSE(ODSessionScreenSave(bytes.data(), 4048));
  std::vector<uint8_t> local(4048);
  // Only with baud 0 does saving take the local window. Back at baud 1, such a snapshot is refused
  // because there is no session screen to restore into.
  od_control.baud = 0;
  ASSERT_TRUE(ODSessionScreenSave(local.data(), 4048));
  od_control.baud = 1;
  EXPECT_FALSE(ODSessionScreenRestoreCheck(local.data(), 4048, nullptr));
}

TEST_F(SnapshotTest, SnapshotOfAnotherSizeIsRefused) {
  // A snapshot of an 80 x 25 screen is refused by a 132 x 50 one, and nothing changes.
  MakeSession(80, 25);
  std::vector<uint8_t> small = Save();
  MakeSession(132, 50);
  ModelState before = ModelState::Take();
  EXPECT_FALSE(ODSessionScreenRestoreModel(small.data(), (uint32_t)small.size()));
  EXPECT_TRUE(ModelState::Take() == before);
}

TEST_F(SnapshotTest, RefusedSnapshotsChangeNothing) {
  MakeKnownSession();
  const std::vector<uint8_t> valid = Save();
  // The state is changed after the save, so a restore that partly applied before failing would
  // show up as a difference.
  ODSessionScreenSetBoundary(1, 1, 80, 25);
  ODSessionScreenDisplayString("changed since the save");
  ODSessionScreenPresent();
  ModelState before = ModelState::Take();

  using Change = std::function<void(std::vector<uint8_t> &, uint32_t &)>;
  struct Case {
    const char *what;
    Change change;
  } cases[] = {
      {"shorter than the header", [](auto &, uint32_t &size) { size = 47; }},
      {"magic", [](auto &b, uint32_t &) { b[3] = '2'; }},
      {"version 2", [](auto &b, uint32_t &) { PutDWord(b, kODSnapVersion, 2); }},
      {"version 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapVersion, 0); }},
      {"total one more", [](auto &b, uint32_t &) { PutDWord(b, kODSnapTotalSize, 4049); }},
      {"total one less", [](auto &b, uint32_t &) { PutDWord(b, kODSnapTotalSize, 4047); }},
      {"given size one short", [](auto &, uint32_t &size) { size = 4047; }},
      {"width 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapWidth, 0); }},
      {"height 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapHeight, 0); }},
      {"cells past 32 bits",
       [](auto &b, uint32_t &) {
         // 0x10000 * 0x10000 is 2^32 cells. 2 bytes per cell plus 48 wraps to 48 in 32 bits, which
         // is the total written here.
         PutDWord(b, kODSnapWidth, 0x10000);
         PutDWord(b, kODSnapHeight, 0x10000);
         PutDWord(b, kODSnapTotalSize, 48);
       }},
      // 16 x 0x0800007D cells: the total is 4048 again once it wraps at 32 bits.
      {"cells over the limit with a wrapped total",
       [](auto &b, uint32_t &) {
         // 16 * 0x0800007D = 0x800007D0 cells, whose 2 bytes each are 0x1_00000FA0. That wraps to
         // 4000, plus 48 gives 4048.
         PutDWord(b, kODSnapWidth, 16);
         PutDWord(b, kODSnapHeight, 0x0800007D);
       }},
      // 40 x 50 has the same cell count as 80 x 25.
      {"another shape of the same size",
       [](auto &b, uint32_t &) {
         PutDWord(b, kODSnapWidth, 40);
         PutDWord(b, kODSnapHeight, 50);
       }},
      {"left 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapLeft, 0); }},
      {"right beyond the width", [](auto &b, uint32_t &) { PutDWord(b, kODSnapRight, 81); }},
      {"left after right", [](auto &b, uint32_t &) { PutDWord(b, kODSnapLeft, 80); }},
      {"top 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapTop, 0); }},
      {"bottom beyond the height", [](auto &b, uint32_t &) { PutDWord(b, kODSnapBottom, 26); }},
      {"top after bottom", [](auto &b, uint32_t &) { PutDWord(b, kODSnapTop, 25); }},
      {"cursor column 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapCursorColumn, 0); }},
      {"cursor column beyond the window", [](auto &b, uint32_t &) { PutDWord(b, kODSnapCursorColumn, 79); }},
      {"cursor row 0", [](auto &b, uint32_t &) { PutDWord(b, kODSnapCursorRow, 0); }},
      {"cursor row beyond the window", [](auto &b, uint32_t &) { PutDWord(b, kODSnapCursorRow, 23); }},
      {"scrolling byte 2", [](auto &b, uint32_t &) { b[kODSnapScrolling] = 2; }},
      {"first reserved byte", [](auto &b, uint32_t &) { b[kODSnapReserved] = 1; }},
      {"second reserved byte", [](auto &b, uint32_t &) { b[kODSnapReserved + 1] = 0x80; }},
  };
  // Each case edits a fresh copy of the valid snapshot. Both the check and the restore must refuse
  // it, and the models must match the state taken before.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = valid;
    uint32_t size = (uint32_t)bytes.size();
    c.change(bytes, size);
    ODSnapshotHeader header = {};
    EXPECT_FALSE(ODSessionScreenRestoreCheck(bytes.data(), size, &header));
    EXPECT_FALSE(ODSessionScreenRestoreModel(bytes.data(), size));
    EXPECT_TRUE(ModelState::Take() == before);
  }
  EXPECT_FALSE(ODSessionScreenRestoreCheck(nullptr, 4048, nullptr));
  EXPECT_FALSE(ODSessionScreenRestoreModel(nullptr, 4048));

  // The untouched snapshot and its largest valid window and cursor pass.
  std::vector<uint8_t> edge = valid;
  // The window (2, 3)-(79, 24) is 78 x 22, so the window-relative cursor can reach (78, 22) but
  // not column 79 or row 23.
  PutDWord(edge, kODSnapCursorColumn, 78);
  PutDWord(edge, kODSnapCursorRow, 22);
  EXPECT_TRUE(ODSessionScreenRestoreCheck(edge.data(), (uint32_t)edge.size(), nullptr));
  // A given size larger than the header's total is accepted; only a shorter one is refused.
  EXPECT_TRUE(ODSessionScreenRestoreCheck(valid.data(), (uint32_t)valid.size() + 10, nullptr));
}

}  // namespace
