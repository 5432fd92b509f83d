// Fuzz target of the telnet input filter: the caller's bytes arrive on a real
// socket that the channel adopted as a telnet socket, and are read back in
// buffers of a size the first byte chooses, as the kernel's reads take them.
// The filter never hands out more bytes than came, passes plain text through
// unchanged, and is back in its data state at the end of the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODInQue.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // What one socket buffer surely holds, so the write below cannot block.
  if (size < 1 || size > 65536) return 0;
  int32_t chunk = 1 + data[0] % 16;
  std::string sent((const char *)data + 1, size - 1);

  int pair[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
  ODComPort *port = nullptr;
  FUZZ_CHECK(ODComAlloc(&port) == kODRCSuccess);
  ODComSetPreferredMethod(port, kODComMethodTelnet);
  FUZZ_CHECK(ODComOpenFromExistingHandle(port, (uint64_t)pair[0]) == kODRCSuccess);
  FUZZ_CHECK(write(pair[1], sent.data(), sent.size()) == (ssize_t)sent.size());
  shutdown(pair[1], SHUT_WR);

  ODMaxMSToWait = 1;
  std::string received;
  uint8_t buffer[16];
  for (;;) {
    int32_t count = 0;
    FUZZ_CHECK(ODComGetBuffer(port, buffer, chunk, &count) == kODRCSuccess);
    FUZZ_CHECK(count >= 0 && count <= chunk);
    if (count == 0) break;
    received.append((const char *)buffer, (size_t)count);
    FUZZ_CHECK(received.size() <= sent.size());
  }
  FUZZ_CHECK(port->telnet_state == 0);
  if (sent.find_first_of("\r\xFF") == std::string::npos) FUZZ_CHECK(received == sent);

  ODComClose(port);
  ODComFree(port);
  close(pair[1]);
  return 0;
}
