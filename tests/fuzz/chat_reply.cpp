// Fuzz target of the chat client's handling of an exchange reply: the first
// byte gives the caller's screen width, the rest is the reply body as the hub
// sent it. A reply the reader takes fills the counts and the line ring; every
// ring line holds only printable bytes and fits the display width.
#include <cstdint>
#include <cstring>
#include <string>

#include "chat/chat_session.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (size_t)chat_reply_limit) return 0;
  std::string reply((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
  static cj_json parsed;
  if (!cj_parse(&parsed, reply.c_str())) return 0;

  chat.display_width = chat_text_width(data[0]);
  chat.line_count = 0;
  chat.generation = 0;
  take_reply(&parsed);
  FUZZ_CHECK(chat.online == 1 && chat.generation >= 1);
  FUZZ_CHECK(chat.line_count >= 0 && chat.line_count <= chat_ring_lines);
  for (int i = 0; i < chat.line_count; i++) {
    size_t length = strnlen(chat.lines[i], chat_line_size);
    FUZZ_CHECK(length <= (size_t)chat.display_width);
    for (size_t j = 0; j < length; j++) {
      unsigned char byte = (unsigned char)chat.lines[i][j];
      FUZZ_CHECK(byte >= 0x20 && byte <= 0x7E && byte != '`');
    }
  }
  return 0;
}
