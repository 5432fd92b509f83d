// A door program for the end-to-end tests: it starts a session from its
// command line, environment and drop file as gourlo does, reports what
// start-up made of the session on the caller's screen and in a facts file,
// then echoes the caller's keys until "q" (leave) or "h" (leave and hang up);
// "f" sends a flood of 200 kB in one od_disp first.
//
// Environment read by this program (the runtime reads its own):
//   SESSION_DOOR_FACTS       file to write the facts into, one "name=value" a line
//   SESSION_DOOR_CHDIR       directory to change to after start-up, as gourlo
//                            changes to its game directory
//   SESSION_DOOR_EARLY_INACTIVITY  inactivity limit set before start-up
//   SESSION_DOOR_RESERVATIONS      shared reservation file configured before start-up
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "door/od.h"

static int env_number(const char *name, int fallback) {
  const char *value = getenv(name);
  return value != nullptr && value[0] != '\0' ? atoi(value) : fallback;
}

// What start-up decided, as "name=value" lines.
static void write_facts(FILE *out) {
  const tODControl &c = od_control;
  fprintf(out, "user_id=%s\n", od_get_user_id());
  fprintf(out, "drop_file_type=%u\n", c.drop_file_type);
  fprintf(out, "baud=%u\n", c.baud);
  fprintf(out, "connect_speed=%u\n", c.connect_speed);
  fprintf(out, "channel_method=%u\n", c.channel_method);
  fprintf(out, "node_number=%u\n", c.node_number);
  fprintf(out, "minutes_left=%d\n", c.minutes_left);
  fprintf(out, "maxtime_withheld=%u\n", c.maxtime_withheld);
  fprintf(out, "time_limit_off=%d\n", (c.disable_flags & DIS_TIMEOUT) != 0);
  fprintf(out, "ansi_mode=%u\n", c.ansi_mode);
  fprintf(out, "rip_mode=%u\n", c.rip_mode);
  fprintf(out, "cp437_to_utf8=%u\n", c.cp437_to_utf8);
  fprintf(out, "user_name=%s\n", c.user_name);
  fprintf(out, "user_alias=%s\n", c.user_alias);
  fprintf(out, "user_location=%s\n", c.user_location);
  fprintf(out, "system_name=%s\n", c.system_name);
  fprintf(out, "sysop_name=%s\n", c.sysop_name);
  fprintf(out, "inactivity_seconds=%d\n", c.inactivity_seconds);
  fprintf(out, "current_attrib=%d\n", c.current_attrib);
  fprintf(out, "kernel_ready=%u\n", c.kernel_ready);
}

int main(int argc, char *argv[]) {
  int early = env_number("SESSION_DOOR_EARLY_INACTIVITY", 0);
  if (early != 0) od_control.inactivity_seconds = (int16_t)early;
  const char *reservations = getenv("SESSION_DOOR_RESERVATIONS");
  if (reservations != nullptr) od_reserve_configure(reservations);
  od_parse_cmd_line(argc, argv);
  od_init();

  const char *facts_path = getenv("SESSION_DOOR_FACTS");
  if (facts_path != nullptr) {
    FILE *facts = fopen(facts_path, "w");
    if (facts != nullptr) {
      write_facts(facts);
      fclose(facts);
    }
  }
  const char *directory = getenv("SESSION_DOOR_CHDIR");
  if (directory != nullptr && chdir(directory) != 0) od_exit(2, false);

  od_clr_scr();
  od_set_color(0x0E, 0x01);
  od_disp_str("SESSION DOOR");
  od_set_color(0x07, 0x00);
  od_disp_str("\r\n\xC9\xCD\xCD\xBB box\r\n");
  char line[160];
  snprintf(line, sizeof line, "id=[%s] minutes=%d\r\n", od_get_user_id(), od_control.minutes_left);
  od_disp_str(line);
  od_disp_str("READY\r\n");

  for (;;) {
    char key = od_get_key(true);
    snprintf(line, sizeof line, "key=%d\r\n", (unsigned char)key);
    od_disp_str(line);
    if (key == 'q') od_exit(0, false);
    if (key == 'h') od_exit(0, true);
    if (key == 'f') {
      static char flood[200 * 1024];
      memset(flood, '#', sizeof flood);
      od_disp(flood, (int)sizeof flood, true);
      od_disp_str("FLOOD SENT\r\n");
    }
  }
}
