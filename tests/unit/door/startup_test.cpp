// Session start-up steps that work on od_control alone: the caller identity
// of every drop-file type, the time limits set at start-up (maxtime and the
// TALVEN.DRP deadline), terminal speed codes, the operating-system account of
// a local session and the forced port. The whole start-up runs end to end in
// tests/e2e/test_session_*.py.
#include <pwd.h>
#include <termios.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "door/ODCmdLn.h"
#include "door/ODCore.h"
#include "door/ODInEx.h"
#include "door/ODInEx2.h"
#include "door/ODKrnl.h"

namespace {

// Each test starts from a zeroed od_control and a not-started runtime. Teardown resets the
// lifecycle state, the initialized flag, the TALVEN user id and the forced port, because other
// tests read these globals too; od_control itself is only cleared at the start of each test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&od_control, 0, sizeof od_control);
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    pszTalvenUserID = nullptr;
    nForcedPort = -1;
  }
  void TearDown() override {
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    pszTalvenUserID = nullptr;
    nForcedPort = -1;
  }
};

// One row: a drop file type, the caller fields to load into od_control, and the exact string
// od_get_user_id must return for them.
struct IdentityCase {
  int drop_file_type;
  uint16_t user_number;
  const char *user_name;
  const char *user_alias;
  const char *expected;
};

// The table shows that numbered types give "number:name" even for user number 0 or 65535. When the
// name is empty the alias stands in, so CHAINTXT gives "0:ace". The name wins when both are set.
// Type 50, outside the named types, falls with the unnumbered ones to ":Sam".
TEST_F(StartupTest, CallerIdentityOfEveryDropFileType) {
  const IdentityCase cases[] = {
      // Drop files that carry a user number.
      {DROP_EXITINFO_BASIC, 7, "Sam", "", "7:Sam"},
      {DROP_EXITINFO_EXTENDED, 7, "Sam", "", "7:Sam"},
      {DROP_CHAINTXT, 0, "", "ace", "0:ace"},
      {DROP_SFDOORSDAT, 65535, "Sam", "Ace", "65535:Sam"},
      {DROP_DOORSYS, 42, "SAM", "", "42:SAM"},
      {DROP_EXITINFO_LONG, 7, "Sam", "", "7:Sam"},
      {DROP_DOORSYS_LONG, 42, "Sam", "", "42:Sam"},
      {DROP_EXITINFO_RA2, 7, "Sam", "", "7:Sam"},
      {DROP_TRIBBSSYS, 3, "", "", "3:"},
      {DROP_DOOR32SYS, 12, "", "Ace", "12:Ace"},
      // Preset by the program: numbered only with a user number.
      {DROP_PRESET, 5, "Sam", "", "5:Sam"},
      {DROP_PRESET, 0, "Sam", "", ":Sam"},
      // No user number: a colon and the name, nothing without a name.
      {DROP_DORINFO, 9, "Sam", "", ":Sam"},
      {DROP_DORINFO, 0, "", "", ""},
      {DROP_CALLINFO, 9, "", "Ace", ":Ace"},
      {DROP_DOORSYS_NOCOM, 0, "Sam", "Ace", ":Sam"},
      {DROP_NONE, 0, "Sam Spade", "", ":Sam Spade"},
      {50, 4, "Sam", "", ":Sam"},
  };
  // Every row overwrites all four fields, so no row inherits anything from the one before.
  for (const IdentityCase &c : cases) {
    od_control.drop_file_type = (uint8_t)c.drop_file_type;
    od_control.user_number = c.user_number;
    ODCopyField(od_control.user_name, c.user_name);
    ODCopyField(od_control.user_alias, c.user_alias);
    EXPECT_STREQ(od_get_user_id(), c.expected) << "type " << c.drop_file_type;
  }
}

// Before pszTalvenUserID is set the result is empty, even with a number and a name. Afterwards
// EXPECT_EQ compares pointers, so the 200-byte id comes back as the same pointer rather than a
// copy built from number and name.
TEST_F(StartupTest, CallerIdentityOfTalvenIsItsUserIdWhole) {
  od_control.drop_file_type = DROP_TALVENDRP;
  od_control.user_number = 42;
  ODCopyField(od_control.user_name, "Sam");
  EXPECT_STREQ(od_get_user_id(), "");
  std::string id(200, 'i');
  pszTalvenUserID = id.c_str();
  EXPECT_EQ(od_get_user_id(), pszTalvenUserID);
}

// Once the lifecycle is ended, a valid type and name still give an empty identity, and last_error
// records a general failure.
TEST_F(StartupTest, CallerIdentityIsEmptyOnceTheRuntimeHasEnded) {
  od_control.drop_file_type = DROP_DOORSYS;
  ODCopyField(od_control.user_name, "Sam");
  eODLifecycleState = kODStateEnded;
  EXPECT_STREQ(od_get_user_id(), "");
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
}

// Trace: maxtime 30 with 45 minutes left cuts the time to 30 and withholds 15. With 32767 minutes
// and maxtime 60 it withholds 32707. Maxtime 0 or 2000, and negative minutes, leave the time
// alone. nInitialRemaining always keeps the minutes from before the cut.
TEST_F(StartupTest, MaxtimeWithholdsMinutesOnlyWithinItsRange) {
  struct {
    uint16_t maxtime;
    int16_t minutes;
    int16_t left;
    uint16_t withheld;
  } cases[] = {
      {30, 45, 30, 15}, {30, 30, 30, 0}, {30, 10, 10, 0}, {1440, 1500, 1440, 60},
      {2000, 45, 45, 0}, {0, 45, 45, 0},   {30, -5, -5, 0},
      {60, 32767, 60, 32707},  // a time left held at the largest the field takes
  };
  for (const auto &c : cases) {
    od_control.maxtime = c.maxtime;
    od_control.minutes_left = c.minutes;
    // The withheld count is cleared on every row so a value left by the previous row cannot
    // satisfy the check.
    od_control.maxtime_withheld = 0;
    ODInitApplyMaxTime();
    EXPECT_EQ(od_control.minutes_left, c.left) << c.maxtime << " " << c.minutes;
    EXPECT_EQ(od_control.maxtime_withheld, c.withheld) << c.maxtime << " " << c.minutes;
    EXPECT_EQ(nInitialRemaining, c.minutes);
  }
}

// Trace: 90 seconds to the deadline gives 2 minutes, rounded up, with the first deduction after
// the 30-second remainder. Exactly 60 gives 1 minute and a deduction in 60; 61 gives 2 and a
// deduction in 1. A deadline now or past gives 0 and 0. Beyond 32767 minutes the count is held
// there, and the extra 600 seconds move the deduction to 660.
TEST_F(StartupTest, TalvenDeadlineGivesMinutesAndTheNextDeduction) {
  const int64_t now = 1700000000;
  struct {
    int64_t seconds_to_deadline;
    int16_t minutes;
    int64_t next_deduction;  // from now
  } cases[] = {
      {90, 2, 30},   {60, 1, 60}, {61, 2, 1},  {1, 1, 1}, {0, 0, 0}, {-3600, 0, 0},
      {32767LL * 60, 32767, 60}, {32767LL * 60 + 600, 32767, 660},
  };
  for (const auto &c : cases) {
    nTalvenDeadline = now + c.seconds_to_deadline;
    // DIS_TIMEOUT is set beforehand to show the call clears that bit while keeping
    // DIS_CARRIER_DETECT.
    od_control.disable_flags = DIS_TIMEOUT | DIS_CARRIER_DETECT;
    ODInitApplyTalvenDeadline(now);
    EXPECT_EQ(od_control.minutes_left, c.minutes) << c.seconds_to_deadline;
    EXPECT_EQ(nInitialRemaining, c.minutes);
    EXPECT_EQ(nNextTimeDeductTime - now, c.next_deduction) << c.seconds_to_deadline;
    EXPECT_EQ(od_control.disable_flags, DIS_CARRIER_DETECT);
  }
}

// Known speed codes map to their bits per second, including B0 to 0; an unknown code such as
// 0xFFFF also gives 0. Selection takes the first code, falls back to the second when the first is
// B0, and uses 19200 when both are B0.
TEST_F(StartupTest, TerminalSpeedCodes) {
  const struct {
    speed_t code;
    uint32_t bps;
  } speeds[] = {{B0, 0},          {B50, 50},         {B134, 134},         {B9600, 9600},
                {B38400, 38400},  {B57600, 57600},   {B460800, 460800},   {B4000000, 4000000},
                {(speed_t)0xFFFF, 0}};
  for (const auto &s : speeds) EXPECT_EQ(ODInitTerminalSpeedToBaud(s.code), s.bps) << s.code;

  EXPECT_EQ(ODInitSelectTerminalBaud(B38400, B9600), 38400u);
  EXPECT_EQ(ODInitSelectTerminalBaud(B0, B9600), 9600u);
  EXPECT_EQ(ODInitSelectTerminalBaud(B0, B0), 19200u);
}

// The account name becomes the alias, and the comment field becomes the name cut to 35 bytes: 50
// 'c' give 35. An empty comment field gives an empty name.
TEST_F(StartupTest, AccountNameAndCommentFieldBecomeAliasAndName) {
  std::string long_comment(50, 'c');
  struct passwd account = {};
  account.pw_name = const_cast<char *>("mary");
  account.pw_gecos = long_comment.data();
  ODInitApplyUserInfo(&account);
  EXPECT_STREQ(od_control.user_alias, "mary");
  EXPECT_EQ(std::string(od_control.user_name), std::string(35, 'c'));

  account.pw_gecos = const_cast<char *>("");
  ODInitApplyUserInfo(&account);
  EXPECT_STREQ(od_control.user_name, "");
}

// Port 256 is refused with ERR_PARAMETER and leaves nForcedPort at -1. Port 255 is accepted into
// both nForcedPort and com_port. After start-up any port is refused and the forced 255 stays.
TEST_F(StartupTest, PortCanBeForcedOnlyBeforeStartUp) {
  EXPECT_FALSE(od_set_port(256));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(nForcedPort, -1);

  EXPECT_TRUE(od_set_port(255));
  EXPECT_EQ(nForcedPort, 255);
  EXPECT_EQ(od_control.com_port, 255);

  // last_error is cleared so the later check proves that the refusal after start-up sets it again.
  od_control.last_error = 0;
  bODInitialized = 1;
  EXPECT_FALSE(od_set_port(2));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  EXPECT_EQ(nForcedPort, 255);
}

}  // namespace
