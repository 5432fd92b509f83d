// A door program for the end-to-end tests of line input, answer keys, the
// sysop page, the pause prompt and the key buffer. After start-up it shows
// "READY" and reads one command key at a time:
//   l  reads a line of at most 8 characters from "a" to "z"   -> "LINE=[...]"
//   a  waits for Y or N                                         -> "ANSWER=Y"
//   p  pages the sysop         -> "PAGED count=1 wants=1 reason=[...]"
//   m  shows the pause prompt with pausing on   -> "MORE=stop pausing=1"
//   k  tests, clears and tests the key buffer   -> "PENDING=1 AFTER=0"
//   q  ends the session
// A call that returns because the session ended is reported on standard
// error instead ("RETURNED LINE=[...]"), since the caller can no longer see it.
//
// Environment read by this program (the runtime reads its own):
//   LINEINPUT_DOOR_PAGE_DURATION  seconds a page rings
//   LINEINPUT_DOOR_PAGE_HOURS     paging hours "start-end" in minutes of the day
//   (both set after start-up, which sets their defaults)
//   LINEINPUT_DOOR_NO_EXIT        set: od_exit returns instead of ending the
//                                 process (no_exit)
#include <cstdio>
#include <cstdlib>

#include "door/ODCore.h"
#include "door/od.h"

static void show(const char *line) {
  od_disp_str(line);
  od_disp_str("\r\n");
  if (eODLifecycleState != kODStateRunning) fprintf(stderr, "RETURNED %s\n", line);
}

int main(int argc, char *argv[]) {
  if (getenv("LINEINPUT_DOOR_NO_EXIT") != nullptr) od_control.no_exit = 1;
  od_parse_cmd_line(argc, argv);
  od_init();

  const char *duration = getenv("LINEINPUT_DOOR_PAGE_DURATION");
  if (duration != nullptr) od_control.page_duration = (uint8_t)atoi(duration);
  int start, end;
  const char *hours = getenv("LINEINPUT_DOOR_PAGE_HOURS");
  if (hours != nullptr && sscanf(hours, "%d-%d", &start, &end) == 2) {
    od_control.page_start_minute = (int16_t)start;
    od_control.page_end_minute = (int16_t)end;
  }

  od_disp_str("READY\r\n");
  char line[200];
  while (eODLifecycleState == kODStateRunning) {
    char command = od_get_key(true);
    if (command == 'l') {
      char text[9];
      od_input_str(text, 8, 'a', 'z');
      snprintf(line, sizeof line, "LINE=[%s]", text);
      show(line);
    } else if (command == 'a') {
      snprintf(line, sizeof line, "ANSWER=%c", od_get_answer("YN"));
      show(line);
    } else if (command == 'p') {
      od_page();
      snprintf(line, sizeof line, "PAGED count=%u wants=%u reason=[%s]", od_control.page_count,
               od_control.user_wants_chat, od_control.chat_reason);
      show(line);
    } else if (command == 'm') {
      bool pausing = true;
      bool stop = ODPagePrompt(&pausing);
      snprintf(line, sizeof line, "MORE=%s pausing=%d", stop ? "stop" : "go", pausing);
      show(line);
    } else if (command == 'k') {
      bool pending = od_key_pending();
      od_clear_keybuffer();
      snprintf(line, sizeof line, "PENDING=%d AFTER=%d", pending, od_key_pending());
      show(line);
    } else if (command == 'q') {
      od_exit(0, false);
    }
  }
  return 0;
}
