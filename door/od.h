// Public interface of the door runtime: the door-control record `od_control`
// and every `od_` call a door program may make. Everything the program and
// the runtime exchange about a session passes through `od_control`; the calls
// are grouped below by the runtime area (source file) that implements them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Kept values of an EXITINFO.BBS record: copied from the record when it is
// read and written back unchanged; nothing else in the runtime reads them.
// Each member is named after the record and the byte where it starts
// (door/ODExitInfo.cpp maps them). A session reads one record form only, so
// the stretches that sit at the same place in the basic and RA2 records
// (`rec_`) and the 8-character string slots are shared between the forms.
struct ODExitInfoFields {
  // Same place in the basic and RA2 records.
  uint32_t rec_2;
  char rec_6[36];
  char rec_170[9];
  uint16_t rec_179[24];
  uint16_t rec_227[7];

  // Basic record (forms 1, 2 and 8).
  uint8_t basic_361[4];
  uint16_t basic_365[2];
  uint16_t basic_371;
  uint8_t basic_391;
  uint8_t basic_392;
  uint8_t basic_393;
  uint16_t basic_394;
  uint8_t basic_399;
  uint8_t basic_406[3];
  char basic_409[9];
  uint16_t basic_418;
  char basic_426[9];
  uint32_t basic_437[2];
  uint16_t basic_447;
  uint16_t basic_451;

  // Short tail of the basic record (forms 1 and 2).
  char tail_453[6];
  char tail_459[16];

  // Long tail (form 8): how many of its strings are in use (at most 20).
  uint8_t tail_string_count;

  // Extended record (form 2); offsets count from its own first byte.
  uint16_t ext_0;
  uint8_t ext_452;
  char ext_570[9];
  uint8_t ext_579[25];
  uint8_t ext_625[2];
  char ext_627[36];
  uint8_t ext_708;
  char ext_709[5][41];
  uint16_t ext_914;
  uint8_t ext_916;

  // RA2 record (form 11).
  char ra2_42[36];
  char ra2_303[4][51];
  uint32_t ra2_624;
  uint8_t ra2_676;
  uint8_t ra2_677[14];
  uint32_t ra2_693;
  uint8_t ra2_725;
  uint16_t ra2_726;
  uint16_t ra2_728[100];
  char ra2_1128[9];
  uint8_t ra2_1156[2];
  char ra2_1158[36];
  uint8_t ra2_1198[4];
  uint8_t ra2_1204[5];
  uint8_t ra2_1209;
  uint8_t ra2_1257;
  uint16_t ra2_1264;
  uint8_t ra2_1266;
  char ra2_1267[9];
  uint16_t ra2_1276;
  char ra2_1284[9];
  uint16_t ra2_1295[2];
  uint16_t ra2_1301;
  uint16_t ra2_1305;
  char ra2_1307[6];
  uint32_t ra2_1313;
  uint16_t ra2_1318;
  uint8_t ra2_1770;
  uint8_t ra2_1973;
  char ra2_1974[5][41];
  uint16_t ra2_2179;
  uint8_t ra2_2181;
  char ra2_2264[9];
  uint16_t ra2_2273;
  uint8_t ra2_2277;

  // 8-character strings of the long tail, the extended and the RA2 records.
  char slots[50][9];
};

// Two 16-bit values passed through from SFDOORS.DAT lines 22 and 23 (and the
// matching bytes of the extended and RA2 EXITINFO.BBS records).
struct ODSfdoorsFields {
  uint16_t value[2];
};

struct ODInputEvent;

// The door-control record. One global instance, zero-filled at process start.
// A "text N" is a fixed array of N bytes holding at most N-1 characters.
struct tODControl {
  // ---- Connection and line ----
  char drop_file_path[60];
  uint32_t baud;
  uint32_t connect_speed;
  uint16_t com_port_address;
  uint8_t port_irq;
  uint8_t channel_method;
  uint8_t com_flow_control;
  uint16_t rx_buffer_size;
  uint16_t tx_buffer_size;
  uint8_t fifo_trigger;
  uint8_t no_fifo;
  uint8_t no_fossil;
  uint8_t socket_flag;
  int16_t com_port;
  uint64_t com_handle;
  uint8_t cp437_to_utf8;

  // ---- BBS and caller facts ----
  char system_name[40];
  char sysop_name[40];
  ODExitInfoFields exitinfo_fields;
  char user_name[36];
  char user_location[26];
  char user_password[16];
  char user_data_phone[16];
  char user_home_phone[16];
  char user_last_call_time[6];
  char user_last_call_date[9];
  uint8_t user_attribute;
  uint16_t user_messages;
  uint16_t user_security;
  uint32_t user_calls;
  uint32_t user_uploads;
  uint32_t user_downloads;
  uint32_t user_upload_kb;
  uint32_t user_download_kb;
  uint32_t user_download_kb_today;
  uint16_t time_credit;
  uint16_t screen_length;
  char event_time[6];
  char user_call_time[6];
  int16_t minutes_left;
  uint16_t user_number;
  uint16_t page_count;
  uint8_t user_wants_chat;
  uint8_t ansi_mode;
  char user_alias[36];
  char user_comment[80];
  char user_birthday[9];
  char user_expiry_date[9];
  uint8_t screen_width;
  uint8_t error_free_connection;
  uint8_t sysop_next;
  char chat_reason[78];
  char user_callsign[13];
  ODSfdoorsFields sfdoors_fields;
  uint8_t user_sex;
  uint8_t avatar_mode;
  uint8_t rip_mode;
  uint8_t user_tribbs_flag;

  // ---- Session state ----
  uint8_t drop_file_type;
  uint8_t exitinfo_present;
  uint16_t node_number;
  uint8_t exitinfo_extended;
  uint8_t clear_screen_allowed;
  uint8_t local_mode;
  uint8_t chat_active;
  int16_t last_error;
  uint8_t last_key_local;
  uint8_t log_disabled;
  char log_file_name[80];
  uint16_t maxtime;
  uint16_t maxtime_withheld;
  uint8_t page_mode;
  int16_t page_start_minute;
  int16_t page_end_minute;
  uint8_t page_pausing;
  uint8_t user_keyboard_on;
  int16_t current_attrib;
  uint8_t box_chars[6];

  // ---- Keyword tables, colours and switches ----
  char config_keywords[49][33];
  char custom_line_keywords[25][33];
  void (*config_reader)(void);
  const char *config_file_name;
  uint8_t colour_char;
  uint8_t colour_delimiter;
  char colour_names[12][33];
  uint8_t clear_on_exit;
  bool (*option_filter)(const char *option_word);
  void (*option_handler)(const char *option_word, const char *value);
  void (*help_function)(void);
  uint8_t rip_no_window_reset;
  uint16_t disable_flags;
  char disable_dtr_string[20];
  uint8_t inactivity_suspended;
  uint8_t custom_errorlevels;
  uint8_t errorlevels[7];
  uint8_t full_colour;
  uint8_t redraw_whole_block;
  uint16_t input_queue_size;
  int16_t inactivity_seconds;
  int16_t inactivity_warning_seconds;
  uint8_t reserved_switch_1;
  uint8_t reserved_switch_2;
  void (*log_open_hook)(void);
  const char *log_messages[14];
  uint8_t no_exit;
  uint8_t reserved_switch_3;
  uint8_t page_duration;
  char program_name[40];
  char program_version[80];
  uint8_t silent_mode;
  uint8_t kernel_ready;

  // ---- Hooks ----
  void (*no_drop_file_hook)(void);
  void (*before_exit_callback)(void);
  void (*before_chat_callback)(void);
  void (*after_chat_callback)(void);
  void (*kernel_callback)(void);
  void (*text_output_hook)(const char *text);

  // ---- Texts (set at start-up; the program may change them afterwards) ----
  const char *chat_end_text;
  const char *wait_over_text;
  const char *chat_start_text;
  const char *wait_text;
  const char *page_reason_prompt;
  const char *continue_prompt;
  char continue_yes_key;
  char continue_no_key;
  char continue_nonstop_key;
  const char *day_names[7];
  const char *hangup_message;
  const char *exiting_message;
  const char *status_help_text;
  const char *banner_text;
  const char *inactivity_exit_text;
  const char *inactivity_warning_text;
  const char *month_names[12];
  const char *status_keyboard_text;
  const char *page_unavailable_text;
  const char *page_no_response_text;
  const char *time_expired_text;
  const char *status_offline_text;
  const char *paging_text;
  const char *press_enter_text;
  const char *rip_sending_text;
  const char *status_node_text;
  const char *status_connection_format;
  const char *status_security_text;
  const char *status_sysop_next_text;
  const char *status_minutes_format;
  const char *time_warning_format;
  const char *status_want_chat_text;
  const char *help_text;

  // ---- Colours ----
  uint8_t chat_sysop_colour;
  uint8_t chat_user_colour;
  uint8_t file_list_colours[5];
  uint8_t message_colour;
  uint8_t continue_prompt_colour;
  uint8_t popup_menu_colours[6];
};

extern tODControl od_control;

// Values of od_control.drop_file_type.
enum {
  DROP_DORINFO = 0,
  DROP_EXITINFO_BASIC = 1,
  DROP_EXITINFO_EXTENDED = 2,
  DROP_CHAINTXT = 3,
  DROP_SFDOORSDAT = 4,
  DROP_CALLINFO = 5,
  DROP_DOORSYS = 6,
  DROP_DOORSYS_NOCOM = 7,
  DROP_EXITINFO_LONG = 8,
  DROP_PRESET = 9,
  DROP_DOORSYS_LONG = 10,
  DROP_EXITINFO_RA2 = 11,
  DROP_TRIBBSSYS = 12,
  DROP_DOOR32SYS = 13,
  DROP_TALVENDRP = 14,
  DROP_NONE = 100,
};

// Bits of od_control.disable_flags.
enum {
  DIS_NO_DROP_FILE = 0x0001,
  DIS_CARRIER_DETECT = 0x0002,
  DIS_TIMEOUT = 0x0004,
  DIS_BPS_SETTING_OVERRIDE = 0x0008,
  DIS_BPS_SETTING = 0x0010,
  DIS_LOCAL_KEYBOARD = 0x0020,
  DIS_LOCAL_ACCOUNT = 0x0100,
};

// Values of od_control.last_error.
enum {
  ERR_MEMORY = 1,
  ERR_NOGRAPHICS = 2,
  ERR_PARAMETER = 3,
  ERR_FILEOPEN = 4,
  ERR_LIMIT = 5,
  ERR_FILEREAD = 6,
  ERR_NOREMOTE = 7,
  ERR_GENERALFAILURE = 8,
  ERR_UNSUPPORTED = 11,
};

// ---- Runtime core (ODCore, ODStr) ----
tODControl *od_control_get(void);
char *od_strlwr(char *text);
char *od_strupr(char *text);

// ---- Session start-up (ODInEx1) ----
// Starts the door session once: drop file or local session, connection,
// screens and kernel. Every failure that stops it ends the process.
void od_init(void);
// The caller identity: "number:name" for drop files that carry a user
// number, ":name" otherwise, the TALVEN.DRP user id as it stands; replaced by
// the next call.
const char *od_get_user_id(void);
// Forces the serial port number (0 to 255) before start-up.
bool od_set_port(unsigned port);
// The caller's terminal takes 8-bit characters (set by the drop-file readers).
bool od_set_user_8bit(bool eight_bit);
bool od_get_user_8bit(void);

// ---- Command line (ODCmdLn) ----
void od_parse_cmd_line(int argc, char *argv[]);
char **od_split_cmd_line(const char *line, int *count);
void od_free_split_cmd_line(char **argv);

// ---- Input queue, timers and platform services (ODInQue, ODPlat) ----

// One input event as od_get_input hands it out: 8 bytes.
struct ODInputEvent {
  uint32_t event_type;  // EVENT_CHARACTER or EVENT_EXTENDED_KEY
  uint8_t from_remote;  // 1: from the caller's connection, 0: local keyboard
  uint8_t key_code;     // the character byte, or the PC scan code of the key
  uint8_t spare[2];
};
static_assert(sizeof(ODInputEvent) == 8, "an input event is 8 bytes");

// Values of ODInputEvent.event_type.
enum {
  EVENT_CHARACTER = 0,
  EVENT_EXTENDED_KEY = 1,
};

// PC scan codes carried by extended-key events.
enum {
  // Cursor keys.
  OD_KEY_UP = 0x48,
  OD_KEY_DOWN = 0x50,
  OD_KEY_LEFT = 0x4B,
  OD_KEY_RIGHT = 0x4D,
  // Editing and paging keys.
  OD_KEY_HOME = 0x47,
  OD_KEY_END = 0x4F,
  OD_KEY_PGUP = 0x49,
  OD_KEY_PGDN = 0x51,
  OD_KEY_INSERT = 0x52,
  OD_KEY_DELETE = 0x53,
  // Function keys: F1 to F10 follow each other.
  OD_KEY_F1 = 0x3B,
  OD_KEY_F2 = 0x3C,
  OD_KEY_F3 = 0x3D,
  OD_KEY_F4 = 0x3E,
  OD_KEY_F5 = 0x3F,
  OD_KEY_F6 = 0x40,
  OD_KEY_F7 = 0x41,
  OD_KEY_F8 = 0x42,
  OD_KEY_F9 = 0x43,
  OD_KEY_F10 = 0x44,
  OD_KEY_F11 = 0x85,
  OD_KEY_F12 = 0x86,
  // A control sequence the key table does not know (a modified cursor key,
  // a keypad key, a cursor position report): one key that means nothing.
  OD_KEY_UNKNOWN = 0x00,
};

// Sleeps ms milliseconds (0: 100 microseconds), resuming after signals.
void od_sleep(uint32_t ms);
// Time since the session started; either output may be null.
void od_get_time(uint32_t *seconds, uint16_t *milliseconds);

// ---- Communication channel (ODCom) ----

// ---- Kernel (ODKrnl) ----
// One housekeeping pass: carrier, received bytes, inactivity, time left.
void od_kernel(void);
// Line chat between the local sysop and the caller, until chat_active clears.
void od_chat(void);

// ---- Input calls (ODGetIn) ----
// Flags of od_get_input and od_get_input_until.
enum {
  GETIN_RAW = 0x01,              // no sequence matching: every byte is a character
  GETIN_NO_CONTROL_KEYS = 0x02,  // control keys (Ctrl-E, Ctrl-X ...) stay characters
};

// Timeout of od_get_input that waits without limit.
constexpr uint32_t OD_NO_TIMEOUT = 0xFFFFFFFFu;

// The next byte the caller typed, line feeds skipped; 0 when none (no wait)
// or when the session ends while waiting.
char od_get_key(bool wait);
// Whether the caller is still connected; false with last_error 7 when the
// session has no remote connection (baud 0).
bool od_carrier(void);
// The next input event with terminal key sequences decoded into extended
// keys. timeout bounds only the wait for the first byte (0 polls).
bool od_get_input(ODInputEvent *event, uint32_t timeout, uint16_t flags);
// The same, waiting no later than a session-clock deadline.
bool od_get_input_until(ODInputEvent *event, uint32_t deadline_seconds, uint16_t deadline_milliseconds,
                        uint16_t flags);

// ---- Output and colour calls (ODGraph, ODPrntf) ----
// Each sends to the caller when the session has a connection and mirrors the
// effect in the screen model. Positions are 1-based, row first.
void od_disp(const char *buffer, int length, bool echo);
void od_disp_str(const char *text);
void od_putch(int character);
void od_repeat(char character, uint8_t count);
// -1 leaves the colour unchanged.
void od_set_attrib(int attribute);
void od_set_color(int foreground, int background);
void od_clr_scr(void);
void od_clr_line(void);
void od_set_cursor(int row, int column);
void od_get_cursor(int *row, int *column);
// Attribute of a colour description such as "bright white blue"; 0 when refused.
uint8_t od_color_config(const char *description);
// printf formatting; text between two colour_delimiter characters is a
// colour description, and the byte after colour_char is a raw attribute.
void od_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void od_set_dtr(bool high);
// There is no status line: always fails with ERR_UNSUPPORTED.
void od_set_statusline(int setting);

// ---- Screen models (ODScrn) ----

// ---- Block text calls (ODBlock) ----
// Rectangles are 1-based and inclusive, relative to the current window; a
// block holds 2 bytes a cell (character, attribute), row after row.
bool od_puttext(int left, int top, int right, int bottom, const void *block);
bool od_gettext(int left, int top, int right, int bottom, void *block);
// Up for a positive distance, down for a negative one.
bool od_scroll(int left, int top, int right, int bottom, int distance, uint16_t flags);
// Flags of od_scroll.
enum {
  SCROLL_NO_CLEAR = 0x0001,  // leave the vacated rows as they are (ANSI only)
};
// The 80-column save: cursor column, cursor row, attribute, row count, then
// 160 bytes a row; room for 4 + 160 x rows bytes (4,004 for 25 rows).
bool od_save_screen(void *buffer);
bool od_restore_screen(const void *buffer);
// Screen snapshots of the whole session screen.
uint32_t od_save_screen_size(void);
bool od_save_screen_ex(void *buffer, uint32_t capacity);
bool od_restore_screen_ex(const void *buffer, uint32_t size);

// ---- Exit sequence (ODInEx2) ----
void od_exit(int32_t errorlevel, bool term_call);

// ---- Log file (ODLog) ----
// Both give true when the line was written or the log is open, and also while
// log_disabled is set. The text of od_log_write is written as it is.
bool od_log_open(void);
bool od_log_write(const char *text);

// ---- Shared reservations (ODRsv) ----
// Sessions on different nodes queue first-come-first-served for a named
// reservation through one shared file, configured before start-up.
bool od_reserve_configure(const char *path);
bool od_reserve_request(const char *name);
// 1 held, 0 time ran out, -1 failure. 0xFFFFFFFF waits without limit.
int od_reserve_wait(uint32_t timeout_ms);
// As od_reserve_wait, until the session clock reaches seconds.milliseconds.
int od_reserve_wait_until(uint32_t seconds, uint16_t milliseconds);
bool od_reserve_end(void);

// ---- Line input and sysop page (ODCore) ----
// Reads a line of at most max_length characters from lowest to highest into
// buffer (max_length + 1 bytes); Backspace edits, Enter ends it.
void od_input_str(char *buffer, int max_length, uint8_t lowest, uint8_t highest);
// Waits for one of the answer characters, in either case; returns it as
// written in answers, or 0 when the session ends first.
char od_get_answer(const char *answers);
// Asks the caller for a reason and pages the system operator, within the
// paging hours.
void od_page(void);
// Drops every key received so far.
void od_clear_keybuffer(void);
// Whether a key or input event is waiting.
bool od_key_pending(void);
