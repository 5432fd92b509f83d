// The input-side public calls built on od_get_key and the output calls: the
// line editor, the wait for one of a set of answer keys, the sysop page with
// its paging hours, the pause prompt of a paged listing, and the two calls
// that test or clear the keys waiting in the input event queue.
#include <cassert>
#include <cctype>
#include <cstring>
#include <ctime>

#include "ODCom.h"
#include "ODCore.h"
#include "ODInQue.h"
#include "ODKrnl.h"
#include "ODLog.h"
#include "ODPlat.h"
#include "ODScrn.h"

const char szBackspaceWithDelete[] = "\b \b";

// The reason line of the sysop page: the longest reason and its frame.
static const int kODPageReasonMax = 77;
static const uint8_t kODPageLineGraphic = 196;  // CP437 horizontal line
static const uint32_t kODPageRingInterval = 1000;

// Whether the session still runs. A wait that finds it stopped must return:
// once the exit has begun every input call is refused at once, so waiting
// for another key would spin until the process ends.
static bool ODCoreSessionRunning(void) { return bODInitialized && eODLifecycleState == kODStateRunning; }

static bool ODCoreSameKey(char a, char b) {
  return tolower((unsigned char)a) == tolower((unsigned char)b);
}

// The minute of the local day, or -1 when the local time cannot be read.
static int ODCoreLocalMinute(void) {
  time_t now = time(nullptr);
  struct tm local;
  if (now == (time_t)-1 || localtime_r(&now, &local) == nullptr) return -1;
  return local.tm_hour * 60 + local.tm_min;
}

// ---- Line input ----

void od_input_str(char *buffer, int max_length, uint8_t lowest, uint8_t highest) {
  if (!ODSyncFullGate()) return;
  if (buffer == nullptr || max_length <= 0 || lowest > highest) {
    od_control.last_error = ERR_PARAMETER;
    ODSyncAPIExit();
    return;
  }
  int taken = 0;
  for (;;) {
    uint8_t key = (uint8_t)od_get_key(true);
    if (!ODCoreSessionRunning()) break;
    if (key == '\r' || key == '\n') {
      buffer[taken] = '\0';
      od_disp_str("\r\n");
      ODSyncAPIExit();
      return;
    }
    if (key == '\b') {
      if (taken > 0) {
        taken--;
        od_disp_str(szBackspaceWithDelete);
      }
    } else if (key >= lowest && key <= highest && taken < max_length) {
      od_putch(key);
      buffer[taken++] = (char)key;
    }
  }
  buffer[taken] = '\0';
  ODSyncAPIExit();
}

char od_get_answer(const char *answers) {
  if (!ODSyncFullGate()) return 0;
  if (answers == nullptr) {
    od_control.last_error = ERR_PARAMETER;
    ODSyncAPIExit();
    return 0;
  }
  for (;;) {
    char key = od_get_key(true);
    if (!ODCoreSessionRunning()) break;
    // Walk the characters themselves: a NUL key never meets the terminator.
    for (const char *answer = answers; *answer != '\0'; answer++) {
      if (ODCoreSameKey(key, *answer)) {
        ODSyncAPIExit();
        return *answer;
      }
    }
  }
  ODSyncAPIExit();
  return 0;
}

// ---- Sysop page ----

bool ODPageAllowed(int minute) {
  if (od_control.page_mode == 0) return false;
  if (od_control.page_mode == 1) return true;
  if (minute < 0) return false;
  int start = od_control.page_start_minute;
  int end = od_control.page_end_minute;
  if (start < end) return minute >= start && minute < end;
  if (start == end) return true;
  return minute >= start || minute < end;
}

// Waits for Enter after press_enter_text.
static void ODPageWaitForEnter(void) {
  od_disp_str(od_control.press_enter_text);
  od_get_answer("\r\n");
}

// Rings for page_duration seconds, a dot and a bell a second, and tells
// whether a sysop chat took place meanwhile.
static bool ODPageRing(void) {
  for (int second = 0; second < od_control.page_duration; second++) {
    ODMsTimer ring;
    ODTimerStart(&ring, kODPageRingInterval);
    od_putch('.');
    if (bChatted) return true;
    od_putch('\a');
    if (bChatted) return true;
    while (!ODTimerElapsed(&ring)) {
      od_kernel();
      if (!ODCoreSessionRunning()) return false;
    }
  }
  return false;
}

void od_page(void) {
  if (!ODSyncFullGate()) return;
  int16_t original_attrib = od_control.current_attrib;

  od_clr_scr();
  od_set_attrib(od_control.chat_sysop_colour);
  od_disp_str(od_control.page_reason_prompt);
  od_set_attrib(od_control.chat_user_colour);
  od_disp_str("[");
  bool graphics = od_control.avatar_mode || od_control.ansi_mode;
  od_repeat(graphics ? (char)kODPageLineGraphic : '-', (uint8_t)kODPageReasonMax);
  od_disp_str("]\r\n ");
  od_input_str(od_control.chat_reason, kODPageReasonMax, ' ', 255);

  if (od_control.chat_reason[0] != '\0' && ODCoreSessionRunning()) {
    od_control.user_wants_chat = 1;
    if (!ODPageAllowed(ODCoreLocalMinute())) {
      od_disp_str("\r\n");
      od_disp_str(od_control.page_unavailable_text);
      ODPageWaitForEnter();
    } else {
      bForceStatusUpdate = 1;
      od_kernel();
      if (pfLogWrite != nullptr) pfLogWrite(kODLogUserPaging);
      od_set_attrib(od_control.chat_sysop_colour);
      od_disp_str(od_control.paging_text);
      bChatted = 0;
      od_control.page_count++;
      if (!ODPageRing() && ODCoreSessionRunning()) {
        od_disp_str(od_control.page_no_response_text);
        ODPageWaitForEnter();
        od_disp_str("\r\n\r\n");
      }
    }
  }

  od_set_attrib(original_attrib);
  ODSyncAPIExit();
}

// ---- Pause prompt of a paged listing ----

bool ODPagePrompt(bool *pausing) {
  assert(pausing != nullptr);
  if (!*pausing) return false;

  ODScrnTextInfo entry;
  ODScrnGetTextInfo(&entry);
  od_set_attrib(od_control.continue_prompt_colour);
  od_disp_str(od_control.continue_prompt);
  od_set_attrib(entry.btAttribute);

  bool stop = false;
  for (;;) {
    char key = od_get_key(true);
    if (!ODCoreSessionRunning()) return true;
    if (ODCoreSameKey(key, od_control.continue_yes_key) || key == ' ' || key == '\r') break;
    if (ODCoreSameKey(key, od_control.continue_nonstop_key)) {
      *pausing = false;
      break;
    }
    if (ODCoreSameKey(key, od_control.continue_no_key) ||
        memchr(kODStopKeys, key, sizeof kODStopKeys) != nullptr) {
      stop = true;
      break;
    }
  }

  for (size_t i = strlen(od_control.continue_prompt); i > 0; i--) od_disp_str(szBackspaceWithDelete);
  return stop;
}

// ---- Key buffer ----

void od_clear_keybuffer(void) {
  if (!ODSyncFullGate()) return;
  od_kernel();
  ODInQueueEmpty(hODInputQueue);
  if (od_control.baud != 0) ODComClearInbound(hSerialPort);
  ODSyncAPIExit();
}

bool od_key_pending(void) {
  if (!ODSyncPublicCallAllowed()) return false;
  if (!ODSyncFullGate()) return false;
  od_kernel();
  bool pending = ODInQueueWaiting(hODInputQueue);
  ODSyncAPIExit();
  return pending;
}
