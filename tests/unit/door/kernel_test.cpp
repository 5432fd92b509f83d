// Kernel passes that do not end the session: the input pump with its
// reservations, the raw key trace after telnet filtering, the minute count
// and its warnings, the inactivity warning, and the guards that keep a pass
// from nesting or from counting minutes before the kernel is started. The
// exits are in door_kernel/exit_test.cpp, against a stand-in od_exit.
#include <fstream>
#include <sstream>

#include "door/ODScrn.h"
#include "kernel_session.h"

namespace {

using Kernel = KernelSession;

std::string ReadTrace() {
  std::ifstream trace("gourlo-raw-enter.log", std::ios::binary);
  std::stringstream text;
  text << trace.rdbuf();
  return text.str();
}

TEST_F(Kernel, OnePassQueuesEverythingReceivedInOrder) {
  CallerSends("0123456789");
  od_kernel();
  EXPECT_EQ(Queued(), "0123456789");
  EXPECT_EQ(ODMaxMSToWait, 0u);  // later reads of the call do not wait
  EXPECT_EQ(hODInputQueue->reserved, 0);
}

TEST_F(Kernel, AFullQueueLeavesTheRestInTheConnection) {
  Close();
  Open(kODComMethodSocket, 4);
  CallerSends("0123456789");
  od_kernel();
  EXPECT_EQ(Unread(), 7);
  EXPECT_EQ(hODInputQueue->reserved, 0);
  EXPECT_EQ(Queued(), "012");
  od_kernel();
  EXPECT_EQ(Queued(), "345");
}

TEST_F(Kernel, KeyboardOffDropsTheBytesWithoutActivity) {
  od_control.user_keyboard_on = 0;
  hODInputQueue->last_activity = 1000;
  CallerSends("abc\r");
  od_kernel();
  EXPECT_EQ(Unread(), 0);
  EXPECT_EQ(Queued(), "");
  EXPECT_EQ(hODInputQueue->last_activity, 1000);
  EXPECT_EQ(ReadTrace(), "");
}

// One record per CR or LF as the program receives it: on a telnet socket the
// filter has already turned CR LF and CR NUL into one CR.
TEST_F(Kernel, RawKeyTraceRecordsCarriageReturnsAndLineFeeds) {
  struct Case {
    int32_t method;
    std::string sent;
    const char *keys;
    const char *trace;
  } cases[] = {
      {kODComMethodSocket, "x\r\n", "x\r\n", "raw incoming key=13\nraw incoming key=10\n"},
      {kODComMethodTelnet, "x\r\n", "x\r", "raw incoming key=13\n"},
      {kODComMethodTelnet, std::string("a\r\0b\n", 5), "a\rb\n", "raw incoming key=13\nraw incoming key=10\n"},
  };
  for (const Case &c : cases) {
    Close();
    Open(c.method, 256);
    CallerSends(c.sent);
    od_kernel();
    EXPECT_EQ(Queued(), c.keys) << c.method << " " << c.sent;
    EXPECT_EQ(ReadTrace(), c.trace) << c.method << " " << c.sent;
  }
}

// Start-up may run a pass before the kernel is started (a RIP screen clear
// before ODKrnlInitialize). Without a start the next deduction time is 0, and
// counting from there would deduct every minute since 1970.
TEST_F(Kernel, NoMinuteIsCountedBeforeTheKernelIsStarted) {
  od_control.time_warning_format = "%d left";
  od_control.disable_flags = DIS_TIMEOUT;  // so a fault shows here instead of ending the session
  od_control.minutes_left = 30;
  od_kernel();
  od_kernel();
  EXPECT_EQ(od_control.minutes_left, 30);
  EXPECT_TRUE(gShown.empty());
  EXPECT_EQ(nNextTimeDeductTime, 0);
}

// A pass that comes 125 s after a deduction fell due takes the three minutes
// due at 0, 60 and 120 s, each with its own warning.
TEST_F(Kernel, ALatePassDeductsEveryMinuteDueWithItsWarning) {
  od_control.time_warning_format = "%d minute(s) left.";
  od_control.time_expired_text = "expired";
  od_control.minutes_left = 4;
  bKernelStarted = 1;
  int64_t due = (int64_t)time(nullptr) - 125;
  nNextTimeDeductTime = due;
  od_kernel();
  EXPECT_EQ(od_control.minutes_left, 1);
  EXPECT_EQ(nNextTimeDeductTime, due + 180);
  EXPECT_EQ(gShown, (std::vector<std::string>{"3 minute(s) left.", "2 minute(s) left.", "1 minute(s) left."}));
  EXPECT_EQ(bForceStatusUpdate, 1);

  od_kernel();  // nothing more is due yet
  EXPECT_EQ(od_control.minutes_left, 1);
  EXPECT_EQ(gShown.size(), 3u);
}

// No time limit (a TALVEN.DRP session without a deadline): the minutes still
// count down, past 0, without warnings or an end.
TEST_F(Kernel, WithoutATimeLimitMinutesGoBelowZeroSilently) {
  od_control.disable_flags = DIS_TIMEOUT;
  od_control.time_warning_format = "%d left";
  od_control.time_expired_text = "expired";
  od_control.minutes_left = 2;
  bKernelStarted = 1;
  nNextTimeDeductTime = (int64_t)time(nullptr) - 245;
  od_kernel();
  EXPECT_EQ(od_control.minutes_left, -3);
  EXPECT_TRUE(gShown.empty());
  EXPECT_EQ(eODLifecycleState, kODStateRunning);
}

// During sysop chat no minute is taken, and the next one comes a full minute
// after the last pass of the chat.
TEST_F(Kernel, SysopChatHoldsTheMinuteCount) {
  od_control.minutes_left = 10;
  bKernelStarted = 1;
  nNextTimeDeductTime = (int64_t)time(nullptr) - 300;
  od_control.chat_active = 1;
  od_kernel();
  EXPECT_EQ(od_control.minutes_left, 10);
  EXPECT_GE(nNextTimeDeductTime, (int64_t)time(nullptr) + 59);
  od_control.chat_active = 0;
  od_kernel();
  EXPECT_EQ(od_control.minutes_left, 10);
}

// With the defaults 200 and 10 the warning comes once more than 190 s have
// passed since the last key; a key clears it, so it can come again.
TEST_F(Kernel, InactivityWarningComesOnceAndAKeyClearsIt) {
  od_control.inactivity_seconds = 200;
  od_control.inactivity_warning_seconds = 10;
  od_control.inactivity_warning_text = "warning";
  od_kernel();  // the first pass sees the setting change from 0
  IdleFor(191);
  od_kernel();
  od_kernel();
  EXPECT_EQ(gShown, std::vector<std::string>{"warning"});

  CallerSends("k");
  od_kernel();
  EXPECT_EQ(bWarnedAboutInactivity, 0);
  IdleFor(195);
  od_kernel();
  EXPECT_EQ(gShown.size(), 2u);
}

// Switching the check on after an hour of silence counts from that pass.
TEST_F(Kernel, InactivityCheckSwitchedOnCountsFromNow) {
  od_control.inactivity_warning_text = "warning";
  od_kernel();
  IdleFor(3600);
  od_control.inactivity_seconds = 200;
  od_control.inactivity_warning_seconds = 10;
  od_kernel();
  EXPECT_GE(hODInputQueue->last_activity, (int64_t)time(nullptr) - 1);
  EXPECT_TRUE(gShown.empty());

  od_control.inactivity_suspended = 1;  // the sysop's toggle
  IdleFor(195);
  od_kernel();
  EXPECT_TRUE(gShown.empty());
}

// A text output made inside a pass runs no nested pass; a kernel_callback
// runs only while the runtime is running, not during start-up.
TEST_F(Kernel, PassesNeverNestAndTheCallbackWaitsForStartUp) {
  static int callbacks;
  callbacks = 0;
  od_control.kernel_callback = [] {
    callbacks++;
    od_kernel();
  };
  od_kernel();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(nAPILevel, 0);
  EXPECT_EQ(bKernelActive, 0);

  eODLifecycleState = kODStateInitializing;
  CallerSends("a");
  od_kernel();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(Queued(), "a");  // everything else runs
}

// A callback that ends the runtime ends the pass: nothing more is read and
// the output timer is not restarted.
TEST_F(Kernel, ACallbackThatEndsTheRuntimeEndsThePass) {
  od_control.kernel_callback = [] { bODInitialized = 0; };
  ODTimerStart(&RunKernelTimer, 0);
  CallerSends("a");
  od_kernel();
  EXPECT_EQ(Unread(), 1);
  EXPECT_EQ(RunKernelTimer.duration, 0u);
  bODInitialized = 1;
}

// Without a hook the kernel's texts go to the caller with od_disp_str, whose
// own kernel timer finds the pass already running.
TEST_F(Kernel, WithoutAHookTheTextsGoToTheCaller) {
  ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
  od_control.text_output_hook = nullptr;
  od_control.inactivity_seconds = 200;
  od_control.inactivity_warning_seconds = 10;
  od_control.inactivity_warning_text = "\r\nWARNING: press a key\r\n";
  od_kernel();
  IdleFor(191);
  EXPECT_EQ(CallerReceivesDuring(od_kernel), "\r\nWARNING: press a key\r\n");
  EXPECT_EQ(nAPILevel, 0);
  ODScrnShutdown();
}

// Sysop chat driven from the local keyboard: the colour follows the side
// that typed, a word that runs past column 74 moves to the next line, the
// caller's Esc is ignored and the sysop's ends the chat.
TEST_F(Kernel, SysopChat) {
  ASSERT_EQ(ODScrnInitialize(), kODRCSuccess);
  od_control.avatar_mode = 1;
  od_control.current_attrib = 7;
  od_control.chat_sysop_colour = 12;
  od_control.chat_user_colour = 15;
  od_control.chat_start_text = "<start>";
  od_control.chat_end_text = "<end>";
  static std::string line;
  line.clear();
  for (int i = 0; i < 14; i++) line += "abcd ";
  CallerSends("\x1b");
  od_control.before_chat_callback = [] {
    EXPECT_EQ(bShellChatActive, 1);
    for (char key : line + "wxyzuv\x1b") ODKrnlHandleLocalKey((uint8_t)key);
  };
  EXPECT_EQ(CallerReceivesDuring(od_chat), "\x16\x01\x0c<start>\x16\x01\x0f\x16\x01\x0c" + line +
                                  "wxyzuv\b\b\b\b\b\b      \r\nwxyzuv<end>\x16\x01\x07");
  EXPECT_EQ(od_control.chat_active, 0);
  EXPECT_EQ(bChatted, 1);
  EXPECT_EQ(nAPILevel, 0);
  ODScrnShutdown();
}

}  // namespace
