// Communication channel against real descriptors: telnet filtering and
// escaping, CP437-to-UTF-8 conversion, carrier detection on sockets and on
// standard input/output, raw mode on a pty, hang-up, SIGPIPE and descriptor
// numbers above 1024.
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCom.h"
#include "door/ODCore.h"
#include "door/ODInQue.h"

namespace {

// Fixture that marks the runtime as initialized and running before each test, and resets the
// conversion switch and last error. A test that turns on od_control.cp437_to_utf8 partway through
// therefore cannot pass it on to the next test.
struct ChannelTest : ::testing::Test {
  void SetUp() override {
    bODInitialized = 1;
    eODLifecycleState = kODStateRunning;
    od_control.cp437_to_utf8 = 0;
    od_control.last_error = 0;
    ODMaxMSToWait = 1;
  }
  void TearDown() override {
    bODInitialized = 0;
    eODLifecycleState = kODStateNotStarted;
    od_control.cp437_to_utf8 = 0;
  }
};

// A port adopting one end of a socket pair; the test plays the caller on `peer`.
struct SocketLink {
  ODComPort *port;
  // Set to -1 by a test that closes the peer itself, so CloseSocketLink does not close that number
  // a second time.
  int peer;
};

// Connects an AF_UNIX stream pair and gives fds[0] to a newly allocated port through
// ODComOpenFromExistingHandle, keeping fds[1] as the caller. The method is chosen before adoption
// because AdoptionAndOpenRefusals shows adoption refuses a port with no method. EXPECT is used
// instead of ASSERT because ASSERT cannot return a value from a non-void function.
SocketLink OpenSocketLink(int32_t method) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ODComPort *port = nullptr;
  EXPECT_EQ(ODComAlloc(&port), kODRCSuccess);
  ODComSetPreferredMethod(port, method);
  EXPECT_EQ(ODComOpenFromExistingHandle(port, (uint64_t)fds[0]), kODRCSuccess);
  return {port, fds[1]};
}

// The port is closed before it is freed. The peer is closed only if the test has not already
// closed it.
void CloseSocketLink(SocketLink &link) {
  ODComClose(link.port);
  ODComFree(link.port);
  if (link.peer >= 0) close(link.peer);
}

// A port adopting the write end (to_caller) or read end of a pipe as
// standard input/output; the test holds the other end.
struct PipeLink {
  ODComPort *port;
  int other;
};

// With to_caller true the port gets the write end and the test reads from `other`. With false the
// port reads and the test writes.
PipeLink OpenPipeLink(bool to_caller) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  ODComSetPreferredMethod(port, kODComMethodStdIO);
  int mine = to_caller ? fds[1] : fds[0];
  EXPECT_EQ(ODComOpenFromExistingHandle(port, (uint64_t)mine), kODRCSuccess);
  return {port, to_caller ? fds[0] : fds[1]};
}

// The adopted descriptor belongs to the caller of the runtime: closed here.
void ClosePipeLink(PipeLink &link) {
  // The number is read before ODComFree releases the port. ODComClose leaves an adopted pipe end
  // open, as EachKindOfOutputLeavesTheHostsFlagsAlone checks, so it is closed here.
  int mine = link.port->descriptor;
  ODComClose(link.port);
  ODComFree(link.port);
  close(mine);
  if (link.other >= 0) close(link.other);
}

void Send(int fd, const std::string &bytes) {
  // ASSERT in a void helper returns only from Send. A short write still fails the test.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
}

// Every byte the port hands out without waiting.
std::string ReadAvailable(ODComPort *port) {
  std::string out;
  // ODComGetByte with `false` does not wait, so the loop ends at the first result other than
  // kODRCSuccess. An empty string means the port has held back or dropped everything received so
  // far.
  uint8_t byte;
  while (ODComGetByte(port, &byte, false) == kODRCSuccess) out += (char)byte;
  return out;
}

// Every byte waiting on a descriptor, without blocking.
std::string Drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    // A zero timeout makes this a non-blocking check. The loop stops as soon as nothing more is
    // ready.
    if (poll(&ready, 1, 0) <= 0) break;
    ssize_t count = read(fd, buffer, sizeof buffer);
    // A peer that has hung up makes poll report readiness while read returns 0. Breaking here
    // returns what was buffered instead of looping forever.
    if (count <= 0) break;
    out.append(buffer, (size_t)count);
  }
  return out;
}

int SendString(ODComPort *port, const std::string &bytes) {
  // Used for strings. SizeLimits calls ODComSendBuffer directly because its lengths are counted in
  // mebibytes.
  return ODComSendBuffer(port, (const uint8_t *)bytes.data(), (int32_t)bytes.size());
}

bool Carrier(ODComPort *port) {
  bool carrier = false;
  // A failed query fails the test and the function returns false.
  EXPECT_EQ(ODComCarrier(port, &carrier), kODRCSuccess);
  return carrier;
}

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  // This sees SIGPIPE only if it was blocked and raised. With SIGPIPE unblocked and at its default
  // action, a write to a closed reader would have ended the process before this check ran.
  return sigismember(&pending, SIGPIPE);
}

// A read-only view of `mebibytes` MiB that all hold `byte`, backed by a
// single MiB of memory mapped again and again.
const uint8_t *MapRepeatedByte(uint8_t byte, size_t mebibytes) {
  const size_t chunk = 1u << 20;
  int fd = memfd_create("repeated", 0);
  std::vector<uint8_t> fill(chunk, byte);
  EXPECT_EQ(write(fd, fill.data(), chunk), (ssize_t)chunk);
  // Reserves one contiguous range with no access and no memory committed, so the fixed mappings
  // below sit side by side.
  uint8_t *base = (uint8_t *)mmap(nullptr, chunk * mebibytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  EXPECT_NE(base, MAP_FAILED);
  for (size_t i = 0; i < mebibytes; i++) {
    // Each slot maps offset 0 of the same memfd, so every MiB shows the same bytes. For example,
    // 683 slots use 1 MiB of memory, not 683 MiB.
    EXPECT_NE(mmap(base + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  }
  // The mappings keep the memfd's pages alive after its descriptor is closed.
  close(fd);
  return base;
}

TEST_F(ChannelTest, TelnetInputFilter) {
  struct Case {
    const char *name;
    int32_t method;
    std::vector<std::string> chunks;   // written by the caller one after another
    std::vector<std::string> reads;    // what the port hands out after each chunk
  } cases[] = {
      {"option negotiation removed", kODComMethodTelnet, {"A\xFF\xFB\x01" "B"}, {"AB"}},
      {"IAC IAC is one 0xFF", kODComMethodTelnet, {"\xFF\xFF"}, {"\xFF"}},
      {"subnegotiation removed", kODComMethodTelnet,
       {std::string("\xFF\xFA\x18\x00\xFF\xFF\x41\xFF\xF0x", 10)}, {"x"}},
      {"other command removed", kODComMethodTelnet, {"\xFF\xF1q"}, {"q"}},
      {"CR NUL becomes CR", kODComMethodTelnet, {std::string("\r\0a", 3)}, {"\ra"}},
      {"CR LF becomes CR", kODComMethodTelnet, {"\r\n"}, {"\r"}},
      {"CR then a byte", kODComMethodTelnet, {"\rb"}, {"\rb"}},
      {"lone CR at a buffer end delivered at once", kODComMethodTelnet, {"a\r", "b"}, {"a\r", "b"}},
      {"LF after a CR in a later read dropped", kODComMethodTelnet, {"\r", "\n", "x"}, {"\r", "", "x"}},
      {"NUL after a CR in a later read dropped", kODComMethodTelnet, {"\r", std::string("\0a", 2)}, {"\r", "a"}},
      {"CR CR is two CRs", kODComMethodTelnet, {"\r\r", "\n", "x"}, {"\r\r", "", "x"}},
      {"only the first LF after a CR dropped", kODComMethodTelnet, {"\r\n\n"}, {"\r\n"}},
      {"byte after CR starts a command", kODComMethodTelnet, {"\r\xFF\xFF"}, {"\r\xFF"}},
      {"command after CR", kODComMethodTelnet, {"\r\xFF\xFB\x01\n"}, {"\r\n"}},
      {"command split across reads", kODComMethodTelnet, {"\xFF", "\xFD", "\x01z"}, {"", "", "z"}},
      {"plain socket passes everything", kODComMethodSocket,
       {std::string("\xFF\xFB\x01\r\0\r\n", 7)}, {std::string("\xFF\xFB\x01\r\0\r\n", 7)}},
  };
  // Each case opens a fresh link, so the filter starts with no state. After each chunk the test
  // reads everything available, showing what the filter delivers at each buffer boundary. For
  // {"\r", "\n", "x"} the reads are "\r", "" and "x": the CR is delivered at once, and an LF
  // arriving in a later read is still dropped.
  for (const Case &c : cases) {
    SocketLink link = OpenSocketLink(c.method);
    for (size_t i = 0; i < c.chunks.size(); i++) {
      Send(link.peer, c.chunks[i]);
      EXPECT_EQ(ReadAvailable(link.port), c.reads[i]) << c.name << ", after chunk " << i;
    }
    CloseSocketLink(link);
  }
}

// Once the peer has closed, the next non-waiting read must report kODRCNothingWaiting, set
// telnet_state back to 0 and drop carrier, whatever sequence was half read. A partial command
// delivers nothing, and a trailing CR was already delivered before the close.
TEST_F(ChannelTest, TelnetStateResetAtEndOfStream) {
  struct Case {
    const char *name;
    std::string before_close;
    std::string delivered;
  } cases[] = {
      {"inside a command", "\xFF", ""},
      {"inside a subnegotiation", "\xFF\xFA\x18", ""},
      {"after a CR", "\r", "\r"},
  };
  for (const Case &c : cases) {
    SocketLink link = OpenSocketLink(kODComMethodTelnet);
    Send(link.peer, c.before_close);
    EXPECT_EQ(ReadAvailable(link.port), c.delivered) << c.name;
    close(link.peer);
    link.peer = -1;
    uint8_t byte;
    EXPECT_EQ(ODComGetByte(link.port, &byte, false), kODRCNothingWaiting) << c.name;
    EXPECT_EQ(link.port->telnet_state, 0) << c.name;
    EXPECT_FALSE(Carrier(link.port)) << c.name;
    CloseSocketLink(link);
  }
}

// After a CR, telnet_state is nonzero. Choosing telnet again on an open port must clear that
// state. The port's method stays kODComMethodSocket with the separate telnet flag set, and
// choosing the socket method clears the flag.
TEST_F(ChannelTest, ChoosingTheMethodResetsTheFilter) {
  SocketLink link = OpenSocketLink(kODComMethodTelnet);
  Send(link.peer, "\r");
  uint8_t byte;
  ASSERT_EQ(ODComGetByte(link.port, &byte, false), kODRCSuccess);
  ASSERT_NE(link.port->telnet_state, 0);  // an LF next would be dropped
  ODComSetPreferredMethod(link.port, kODComMethodTelnet);
  EXPECT_EQ(link.port->method, kODComMethodSocket);
  EXPECT_EQ(link.port->telnet, 1);
  EXPECT_EQ(link.port->telnet_state, 0);
  ODComSetPreferredMethod(link.port, kODComMethodSocket);
  EXPECT_EQ(link.port->telnet, 0);
  CloseSocketLink(link);
}

TEST_F(ChannelTest, SendingConvertsThenEscapes) {
  struct Case {
    const char *name;
    int32_t method;
    bool utf8;
    std::vector<std::string> sends;
    std::string wire;
  } cases[] = {
      {"telnet escaping", kODComMethodTelnet, false, {"\r\n\xFFx\r"}, std::string("\r\n\xFF\xFFx\r\0", 7)},
      {"CR pairs only inside one buffer", kODComMethodTelnet, false, {"\r", "\n"}, std::string("\r\0\n", 3)},
      {"CR before another byte", kODComMethodTelnet, false, {"\ra"}, std::string("\r\0a", 3)},
      {"plain socket sends as given", kODComMethodSocket, false, {"\xFF\r"}, "\xFF\r"},
      {"CP437 to UTF-8", kODComMethodSocket, true, {"\xB0\x41\xDB"}, "\xE2\x96\x91\x41\xE2\x96\x88"},
      {"line ends and controls unchanged", kODComMethodSocket, true, {"\r\n\x01\x1B"}, "\r\n\x01\x1B"},
      {"converted before escaping", kODComMethodTelnet, true, {"\xFF\r\x80"}, std::string("\xC2\xA0\r\0\xC3\x87", 6)},
      {"empty send", kODComMethodTelnet, true, {""}, ""},
  };
  // Conversion happens before escaping. In "converted before escaping", 0xFF becomes a two-byte
  // sequence with no 0xFF in it, so nothing is doubled. A CR gets a NUL after it unless an LF
  // follows in the same buffer, which is why "\r" and "\n" sent separately arrive as "\r\0\n".
  for (const Case &c : cases) {
    od_control.cp437_to_utf8 = c.utf8;
    SocketLink link = OpenSocketLink(c.method);
    for (const std::string &bytes : c.sends) EXPECT_EQ(SendString(link.port, bytes), kODRCSuccess) << c.name;
    EXPECT_EQ(Drain(link.peer), c.wire) << c.name;
    CloseSocketLink(link);
  }
}

TEST_F(ChannelTest, SendingOneByte) {
  struct Case {
    const char *name;
    int32_t method;
    bool utf8;
    uint8_t byte;
    std::string wire;
  } cases[] = {
      {"telnet IAC", kODComMethodTelnet, false, 0xFF, "\xFF\xFF"},
      {"telnet CR", kODComMethodTelnet, false, '\r', std::string("\r\0", 2)},
      {"plain socket", kODComMethodSocket, false, 0xFF, "\xFF"},
      {"converted", kODComMethodSocket, true, 0xDB, "\xE2\x96\x88"},
  };
  // The one-byte send path follows the same rules as the buffer path: IAC is doubled and CR is
  // followed by NUL on telnet, with conversion when it is enabled.
  for (const Case &c : cases) {
    od_control.cp437_to_utf8 = c.utf8;
    SocketLink link = OpenSocketLink(c.method);
    EXPECT_EQ(ODComSendByte(link.port, c.byte), kODRCSuccess) << c.name;
    EXPECT_EQ(Drain(link.peer), c.wire) << c.name;
    CloseSocketLink(link);
  }

  // A standard input/output port converts but does not escape, so 0xFF becomes two bytes and CR
  // goes out alone. TearDown resets the switch set here.
  od_control.cp437_to_utf8 = 1;
  PipeLink pipe_link = OpenPipeLink(true);
  EXPECT_EQ(ODComSendByte(pipe_link.port, 0xB0), kODRCSuccess);
  EXPECT_EQ(SendString(pipe_link.port, "\xFF\r"), kODRCSuccess);  // no telnet escaping here
  EXPECT_EQ(Drain(pipe_link.other), "\xE2\x96\x91\xC2\xA0\r");
  ClosePipeLink(pipe_link);
}

TEST_F(ChannelTest, SizeLimits) {
  // A negative length, or a null buffer with a positive length, must yield nullptr and set
  // ERR_LIMIT. The length-only helper must return false for a negative length.
  int32_t length = -1;
  uint8_t byte = 'a';
  EXPECT_EQ(ODComCP437ToUnicode(&byte, &length), nullptr);
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  length = 1;
  od_control.last_error = 0;
  EXPECT_EQ(ODComCP437ToUnicode(nullptr, &length), nullptr);
  EXPECT_EQ(od_control.last_error, ERR_LIMIT);
  size_t size = 0;
  EXPECT_FALSE(ODComCP437ToUnicodeLen(&byte, -1, &size));

  length = 0;
  // A zero length still returns a non-null buffer. The caller owns it and releases it with free.
  uint8_t *empty = ODComCP437ToUnicode(&byte, &length);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(length, 0);
  free(empty);

  // 683 MiB of a 3-byte character converts to more than 2,147,483,647 bytes;
  // 1 GiB of IAC escapes to 2^31 bytes. Both are refused before anything is
  // sent.
  struct Case {
    const char *name;
    bool utf8;
    uint8_t byte;
    size_t mebibytes;
  } cases[] = {
      {"converted size", true, 0xDB, 683},
      {"escaped size", false, 0xFF, 1024},
  };
  // Worked sizes: 683 × 1,048,576 = 716,177,408 bytes, times 3 is 2,148,532,224, which exceeds
  // 2,147,483,647; 682 MiB would give 2,145,386,496, which fits. 1024 MiB is 1,073,741,824 bytes,
  // which fits in int32_t as input, but doubling every IAC gives 2,147,483,648. Each send must
  // fail with ERR_LIMIT and put nothing on the wire.
  for (const Case &c : cases) {
    const uint8_t *bytes = MapRepeatedByte(c.byte, c.mebibytes);
    od_control.cp437_to_utf8 = c.utf8;
    od_control.last_error = 0;
    SocketLink link = OpenSocketLink(kODComMethodTelnet);
    EXPECT_EQ(ODComSendBuffer(link.port, bytes, (int32_t)(c.mebibytes << 20)), kODRCGeneralFailure) << c.name;
    EXPECT_EQ(od_control.last_error, ERR_LIMIT) << c.name;
    EXPECT_EQ(Drain(link.peer), "") << c.name;
    CloseSocketLink(link);
    // Unmaps the whole reserved range, covering every fixed mapping inside it.
    munmap((void *)bytes, c.mebibytes << 20);
  }
}

// Converts all 256 byte values at once and compares them with the system iconv IBM437 converter.
// The 1024-byte output buffer covers 256 bytes at up to three UTF-8 bytes each, which is 768
// bytes.
TEST_F(ChannelTest, CP437TableMatchesTheSystemConverter) {
  std::string all;
  for (int byte = 0; byte < 256; byte++) all += (char)byte;
  int32_t length = (int32_t)all.size();
  uint8_t *ours = ODComCP437ToUnicode((const uint8_t *)all.data(), &length);
  ASSERT_NE(ours, nullptr);

  iconv_t converter = iconv_open("UTF-8", "IBM437");
  ASSERT_NE(converter, (iconv_t)-1);
  char theirs[1024];
  // iconv takes non-const char pointers, and std::string::data() is non-const here.
  char *in = all.data(), *out = theirs;
  size_t in_left = all.size(), out_left = sizeof theirs;
  ASSERT_NE(iconv(converter, &in, &in_left, &out, &out_left), (size_t)-1);
  iconv_close(converter);

  EXPECT_EQ(std::string((char *)ours, (size_t)length), std::string(theirs, (size_t)(out - theirs)));
  free(ours);
}

TEST_F(ChannelTest, SocketCarrier) {
  struct Case {
    const char *name;
    const char *data;  // sent by the caller first
    int end;           // then 0 nothing, 1 shutdown of its sending side, 2 close
    bool carrier;
  } cases[] = {
      {"connected and quiet", "", 0, true},
      {"data pending", "k", 0, true},
      {"peer closed", "", 2, false},
      {"peer shut down its side", "", 1, false},
      {"data pending then closed", "k", 2, true},
  };
  // "data pending then closed" stays true because unread bytes keep the caller present. A shutdown
  // of only the peer's sending side already counts as a loss. Each case asks twice to show the
  // query neither consumes data nor changes its answer.
  for (const Case &c : cases) {
    SocketLink link = OpenSocketLink(kODComMethodSocket);
    Send(link.peer, c.data);
    if (c.end == 1) shutdown(link.peer, SHUT_WR);
    if (c.end == 2) {
      close(link.peer);
      link.peer = -1;
    }
    EXPECT_EQ(Carrier(link.port), c.carrier) << c.name;
    EXPECT_EQ(Carrier(link.port), c.carrier) << c.name << " (asked again)";
    CloseSocketLink(link);
  }

  // Pending data keeps the caller present until it has been read.
  SocketLink link = OpenSocketLink(kODComMethodSocket);
  Send(link.peer, "k");
  close(link.peer);
  link.peer = -1;
  EXPECT_TRUE(Carrier(link.port));
  EXPECT_EQ(ReadAvailable(link.port), "k");
  // Once the last pending byte has been read, the closed peer is seen and carrier drops.
  EXPECT_FALSE(Carrier(link.port));
  CloseSocketLink(link);
}

TEST_F(ChannelTest, HangUpClosesTheSocketOnce) {
  SocketLink link = OpenSocketLink(kODComMethodSocket);
  // Raising DTR is unsupported on a socket. Lowering it hangs up: the port closes its socket and
  // the peer reads end of stream.
  EXPECT_EQ(ODComSetDTR(link.port, true), kODRCUnsupported);
  EXPECT_TRUE(Carrier(link.port));
  int number = link.port->descriptor;
  EXPECT_EQ(ODComSetDTR(link.port, false), kODRCSuccess);
  EXPECT_FALSE(Carrier(link.port));
  EXPECT_EQ(Drain(link.peer), "");  // the caller sees the end of the stream
  char byte;
  EXPECT_EQ(read(link.peer, &byte, 1), 0);

  // The number is reused by something else; closing the port leaves it alone.
  int reused = dup(link.peer);
  ASSERT_EQ(reused, number);
  ODComClose(link.port);
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  close(reused);
  ODComFree(link.port);
  close(link.peer);

  PipeLink pipe_link = OpenPipeLink(true);
  // Hang-up by DTR is unsupported on a standard input/output pipe.
  EXPECT_EQ(ODComSetDTR(pipe_link.port, false), kODRCUnsupported);
  ClosePipeLink(pipe_link);
}

TEST_F(ChannelTest, StdIOCarrierIsThePendingHangUpSignal) {
  sigset_t hangup, saved;
  sigemptyset(&hangup);
  sigaddset(&hangup, SIGHUP);
  // SIGHUP is blocked so that raise leaves it pending instead of running the default action, which
  // would end the process.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &hangup, &saved), 0);

  PipeLink link = OpenPipeLink(false);
  EXPECT_TRUE(Carrier(link.port));

  // End of file on the caller's input is not a loss of the caller.
  close(link.other);
  link.other = -1;
  uint8_t byte;
  // End of file makes the read fail, but carrier stays true. Only a pending SIGHUP counts as
  // losing the caller.
  EXPECT_EQ(ODComGetByte(link.port, &byte, false), kODRCGeneralFailure);
  EXPECT_TRUE(Carrier(link.port));

  raise(SIGHUP);
  EXPECT_FALSE(Carrier(link.port));
  EXPECT_FALSE(Carrier(link.port));  // the signal stays pending
  sigset_t pending;
  sigpending(&pending);
  // The carrier query does not consume the signal.
  EXPECT_TRUE(sigismember(&pending, SIGHUP));

  struct timespec no_wait = {0, 0};
  // The signal is taken with a zero timeout before the old mask is restored. Otherwise unblocking
  // would deliver it and end the process.
  sigtimedwait(&hangup, nullptr, &no_wait);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ClosePipeLink(link);
}

TEST_F(ChannelTest, StdIOReadsFromAnAdoptedDescriptor) {
  PipeLink link = OpenPipeLink(false);
  Send(link.other, "\xFF\r\n");
  EXPECT_EQ(ReadAvailable(link.port), "\xFF\r\n");  // no telnet processing
  ClosePipeLink(link);
}

// Replaces a standard descriptor for the length of a test.
struct StandardSwap {
  int number;
  int saved;
};

StandardSwap SwapStandard(int number, int replacement) {
  // Flushes first so output already buffered by stdio goes to the real stdout and not into the
  // test's pipe. The saved duplicate is what RestoreStandard puts back.
  fflush(stdout);
  StandardSwap swap = {number, dup(number)};
  dup2(replacement, number);
  return swap;
}

void RestoreStandard(StandardSwap &swap) {
  dup2(swap.saved, swap.number);
  close(swap.saved);
}

TEST_F(ChannelTest, RawModeOnATerminalAndBackAfterClose) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  // Turns on flags that raw mode must clear. The attributes are then read back, because the
  // terminal may not keep every requested setting, and `cooked` must hold what it actually has.
  cooked.c_iflag |= BRKINT | ICRNL | IXON | ISTRIP | INLCR | PARMRK;
  cooked.c_oflag |= OPOST;
  cooked.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  cooked.c_cflag = (cooked.c_cflag & ~(tcflag_t)CSIZE) | CS7 | PARENB;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);

  StandardSwap input = SwapStandard(STDIN_FILENO, slave);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  // With no adopted handle, ODComOpen uses standard input, which is the pty slave here. The
  // results are collected while stdin is swapped and checked only after it is restored.
  int open_result = ODComOpen(port);
  struct termios raw;
  tcgetattr(STDIN_FILENO, &raw);
  ODComClose(port);
  struct termios after;
  tcgetattr(STDIN_FILENO, &after);
  RestoreStandard(input);

  EXPECT_EQ(open_result, kODRCSuccess);
  EXPECT_EQ(port->method, kODComMethodStdIO);
  // Raw mode expects no input translation or flow control, no output processing, 8 data bits
  // without parity, no echo, no canonical input, no signals, and reads that return after one byte
  // with no timer.
  EXPECT_EQ(raw.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), (tcflag_t)CS8);
  EXPECT_EQ(raw.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  // After close, every flag and control character must match the cooked settings again.
  EXPECT_EQ(after.c_iflag, cooked.c_iflag);
  EXPECT_EQ(after.c_oflag, cooked.c_oflag);
  EXPECT_EQ(after.c_cflag, cooked.c_cflag);
  EXPECT_EQ(after.c_lflag, cooked.c_lflag);
  EXPECT_EQ(memcmp(after.c_cc, cooked.c_cc, sizeof cooked.c_cc), 0);

  ODComFree(port);
  close(slave);
  close(master);
}

TEST_F(ChannelTest, StandardOutputReachesTheCallerAtOnce) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  StandardSwap in = SwapStandard(STDIN_FILENO, input[0]);
  StandardSwap out = SwapStandard(STDOUT_FILENO, output[1]);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  int open_result = ODComOpen(port);
  int send_result = SendString(port, "hello");
  // Drained before close: the bytes must already be in the pipe when the send returns, not held in
  // a buffer.
  std::string wire = Drain(output[0]);
  ODComClose(port);
  RestoreStandard(out);
  RestoreStandard(in);

  EXPECT_EQ(open_result, kODRCSuccess);
  EXPECT_EQ(send_result, kODRCSuccess);
  EXPECT_EQ(wire, "hello");
  ODComFree(port);
  for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
}

TEST_F(ChannelTest, ACallerWhoHasGoneMakesTheSendFailNotTheProcess) {
  // Socket.
  SocketLink socket_link = OpenSocketLink(kODComMethodTelnet);
  close(socket_link.peer);
  socket_link.peer = -1;
  // A send to a peer that has closed must fail, and carrier must then read false.
  EXPECT_EQ(SendString(socket_link.port, "bye"), kODRCGeneralFailure);
  EXPECT_FALSE(Carrier(socket_link.port));
  CloseSocketLink(socket_link);

  // Adopted pipe.
  PipeLink pipe_link = OpenPipeLink(true);
  close(pipe_link.other);
  pipe_link.other = -1;
  EXPECT_EQ(SendString(pipe_link.port, "bye"), kODRCGeneralFailure);
  EXPECT_EQ(ODComSendByte(pipe_link.port, 'x'), kODRCGeneralFailure);
  ClosePipeLink(pipe_link);

  // Standard output on a pipe.
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  StandardSwap in = SwapStandard(STDIN_FILENO, input[0]);
  StandardSwap out = SwapStandard(STDOUT_FILENO, output[1]);
  // The read end is closed before opening, so standard output has no reader at all.
  close(output[0]);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  ODComOpen(port);
  int send_result = SendString(port, "bye");
  ODComClose(port);
  RestoreStandard(out);
  RestoreStandard(in);
  ODComFree(port);
  for (int fd : {input[0], input[1], output[1]}) close(fd);
  EXPECT_EQ(send_result, kODRCGeneralFailure);

  // Reaching this line shows the process survived the three failed sends, and no SIGPIPE is left
  // pending either.
  EXPECT_FALSE(SigpipePending());
}

TEST_F(ChannelTest, ACallerWhoStopsReadingFailsTheSendInsteadOfStallingIt) {
  SocketLink link = OpenSocketLink(kODComMethodSocket);
  // 4 MiB is more than the socket pair buffers while the peer never reads. The send must fail
  // instead of blocking.
  std::string large(4u << 20, 'x');
  // SIGALRM's default action ends the process if the send never returns.
  alarm(30);  // a send that blocked for good would end the test program
  EXPECT_EQ(SendString(link.port, large), kODRCGeneralFailure);
  alarm(0);
  CloseSocketLink(link);
}

// An adopted descriptor whose reader has stopped: the send ends after its
// ten 1-second waits instead of blocking in the write, the caller then counts
// as gone and later sends fail at once. The descriptor is left blocking, as
// it was handed over.
TEST_F(ChannelTest, AStalledStandardOutputFailsTheSendAndDropsTheCaller) {
  PipeLink link = OpenPipeLink(true);
  // 200 KiB is more than a Linux pipe holds by default (64 KiB), so the write cannot complete
  // while nobody reads.
  std::string large(200 * 1024, 'x');
  alarm(60);  // a send that blocked for good would end the test program
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(SendString(link.port, large), kODRCGeneralFailure);
  auto waited = std::chrono::steady_clock::now() - started;
  alarm(0);
  // The send must take at least ten seconds, covering its waits. The later sends must fail in
  // under a second, and the host's descriptor must still be blocking.
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_FALSE(Carrier(link.port));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(SendString(link.port, "more"), kODRCGeneralFailure);
  EXPECT_EQ(ODComSendByte(link.port, 'x'), kODRCGeneralFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(fcntl(link.port->descriptor, F_GETFL) & O_NONBLOCK, 0);
  ClosePipeLink(link);
}

// The door's way to each kind of descriptor the host may share with it, as
// standard output or adopted. A pipe or a terminal gets a description of its
// own, non-blocking and closed with the channel; a socket, a regular file and
// anything else are written through the host's own, and a read-only end is
// not opened for writing. None is left with a changed flag, and the file
// keeps the host's offset and O_APPEND.
TEST_F(ChannelTest, EachKindOfOutputLeavesTheHostsFlagsAlone) {
  // mkstemp creates the file. It is reopened below with O_APPEND, as a host would share it.
  char file_name[] = "/tmp/channel-output-XXXXXX";
  int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  close(file);

  struct Case {
    const char *name;
    int kind;
    // For the character device, `other` stays -1, so the "" is never compared.
    const char *wire;  // what the other side then holds; nullptr: nothing is sent
  } cases[] = {
      {"pipe", kODComOutputPrivate, "door"},
      {"terminal", kODComOutputPrivate, "door"},
      {"socket", kODComOutputSocket, "door"},
      {"regular file", kODComOutputFile, "host:door"},
      {"character device", kODComOutputShared, ""},
      {"read end of a pipe", kODComOutputShared, nullptr},
  };
  for (const Case &c : cases) {
    std::string name = c.name;
    int shared = -1, other = -1, fds[2];
    if (name == "pipe" || name == "read end of a pipe") {
      ASSERT_EQ(pipe(fds), 0);
      shared = name == "pipe" ? fds[1] : fds[0];
      other = name == "pipe" ? fds[0] : fds[1];
    } else if (name == "terminal") {
      ASSERT_EQ(openpty(&other, &shared, nullptr, nullptr, nullptr), 0);
    } else if (name == "socket") {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      shared = fds[0];
      other = fds[1];
    } else if (name == "regular file") {
      shared = open(file_name, O_WRONLY | O_APPEND);
      Send(shared, "host:");
      other = open(file_name, O_RDONLY);
    } else {
      shared = open("/dev/null", O_WRONLY);
    }
    ASSERT_GE(shared, 0) << c.name;
    // The flags are captured before adoption, so any change made by the port shows up later.
    int flags = fcntl(shared, F_GETFL);

    ODComPort *port = nullptr;
    ODComAlloc(&port);
    ODComSetPreferredMethod(port, kODComMethodStdIO);
    ASSERT_EQ(ODComOpenFromExistingHandle(port, (uint64_t)shared), kODRCSuccess) << c.name;
    EXPECT_EQ(port->output_kind, c.kind) << c.name;
    int output = port->output_descriptor;
    // A private output must be a different number for the same inode, and must be non-blocking and
    // close-on-exec. Every other kind writes through the host's own number.
    if (c.kind == kODComOutputPrivate) {
      struct stat mine, theirs;
      ASSERT_EQ(fstat(output, &mine), 0) << c.name;
      ASSERT_EQ(fstat(shared, &theirs), 0) << c.name;
      EXPECT_NE(output, shared) << c.name;
      EXPECT_EQ(mine.st_ino, theirs.st_ino) << c.name;
      EXPECT_NE(fcntl(output, F_GETFL) & O_NONBLOCK, 0) << c.name;
      EXPECT_NE(fcntl(output, F_GETFD) & FD_CLOEXEC, 0) << c.name;
    } else {
      EXPECT_EQ(output, shared) << c.name;
    }

    if (c.wire != nullptr) {
      EXPECT_EQ(SendString(port, "door"), kODRCSuccess) << c.name;
      if (other >= 0) {
        EXPECT_EQ(Drain(other), c.wire) << c.name;
      }
    }
    EXPECT_EQ(fcntl(shared, F_GETFL), flags) << c.name;
    if (name == "regular file") {
      // 5 bytes of "host:" plus 4 of "door" give offset 9 through the shared, appending
      // description.
      EXPECT_EQ(lseek(shared, 0, SEEK_CUR), 9) << c.name;
    }

    ODComClose(port);
    ODComFree(port);
    if (c.kind == kODComOutputPrivate) {
      // The private description is closed with the channel. The host's number stays open for it to
      // close.
      EXPECT_EQ(fcntl(output, F_GETFD), -1) << c.name << ": closed with the channel";
    }
    EXPECT_NE(fcntl(shared, F_GETFD), -1) << c.name << ": the host's descriptor stays open";
    close(shared);
    if (other >= 0) close(other);
  }
  unlink(file_name);
}

TEST_F(ChannelTest, DescriptorsAbove1024) {
  struct rlimit limit;
  // Using descriptors 1500, 1600 and 1601 needs a limit of at least 1602, one above the highest
  // number. The soft limit is raised as far as the hard limit allows, and the test is skipped if
  // that is not enough.
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 1602) {
    limit.rlim_cur = limit.rlim_max < 1602 ? limit.rlim_max : 1602;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1602) GTEST_SKIP() << "descriptor limit too low";

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The socket is moved to 1500 so the telnet port reads, writes and checks carrier on a number
  // above 1024.
  ASSERT_EQ(dup2(fds[0], 1500), 1500);
  close(fds[0]);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  ODComSetPreferredMethod(port, kODComMethodTelnet);
  ASSERT_EQ(ODComOpenFromExistingHandle(port, 1500), kODRCSuccess);
  Send(fds[1], "hi");
  EXPECT_EQ(ReadAvailable(port), "hi");
  EXPECT_EQ(SendString(port, "yo"), kODRCSuccess);
  EXPECT_EQ(Drain(fds[1]), "yo");
  EXPECT_TRUE(Carrier(port));
  ODComClose(port);
  ODComFree(port);
  close(fds[1]);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe moved to 1600 and 1601 covers the standard input/output path above 1024 in both
  // directions.
  ASSERT_EQ(dup2(pipe_fds[0], 1600), 1600);
  ASSERT_EQ(dup2(pipe_fds[1], 1601), 1601);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  ODComPort *reader = nullptr, *writer = nullptr;
  ODComAlloc(&reader);
  ODComAlloc(&writer);
  ODComSetPreferredMethod(reader, kODComMethodStdIO);
  ODComSetPreferredMethod(writer, kODComMethodStdIO);
  ASSERT_EQ(ODComOpenFromExistingHandle(reader, 1600), kODRCSuccess);
  ASSERT_EQ(ODComOpenFromExistingHandle(writer, 1601), kODRCSuccess);
  EXPECT_EQ(SendString(writer, "ok"), kODRCSuccess);
  EXPECT_EQ(ReadAvailable(reader), "ok");
  ODComClose(reader);
  ODComClose(writer);
  ODComFree(reader);
  ODComFree(writer);
  close(1600);
  close(1601);
}

TEST_F(ChannelTest, AdoptionAndOpenRefusals) {
  struct Case {
    const char *name;
    int32_t method;
    uint64_t descriptor;
    int result;
  } cases[] = {
      {"number above 2147483647", kODComMethodSocket, 2147483648ull, kODRCInvalidCall},
      {"largest 64-bit number", kODComMethodStdIO, UINT64_MAX, kODRCInvalidCall},
      {"no method chosen", kODComMethodNone, 0, kODRCInvalidCall},
      {"serial method", 2, 0, kODRCInvalidCall},
      {"largest number kept", kODComMethodStdIO, 2147483647ull, kODRCSuccess},
  };
  // Refused adoptions leave the port closed with descriptor -1 and the chosen method kept. Numbers
  // above 2,147,483,647, no method, and method 2 are refused. 2,147,483,647 itself is accepted
  // without being an open descriptor.
  for (const Case &c : cases) {
    ODComPort *port = nullptr;
    ODComAlloc(&port);
    ODComSetPreferredMethod(port, c.method);
    EXPECT_EQ(ODComOpenFromExistingHandle(port, c.descriptor), c.result) << c.name;
    EXPECT_EQ(port->open, c.result == kODRCSuccess) << c.name;
    EXPECT_EQ(port->method, c.method) << c.name;
    if (c.result != kODRCSuccess) {
      EXPECT_EQ(port->descriptor, -1) << c.name;
    }
    ODComFree(port);
  }

  // ODComOpen must refuse the socket, telnet and value-3 methods and leave the port closed.
  for (int32_t method : {(int32_t)kODComMethodSocket, (int32_t)kODComMethodTelnet, 3}) {
    ODComPort *port = nullptr;
    ODComAlloc(&port);
    ODComSetPreferredMethod(port, method);
    EXPECT_EQ(ODComOpen(port), kODRCGeneralFailure) << method;
    EXPECT_EQ(port->open, 0);
    ODComFree(port);
  }
}

TEST_F(ChannelTest, SocketAdoptionTurnsNagleOnAndCloseRestoresIt) {
  // Binding port 0 on loopback lets the system choose a port, which getsockname then reads back
  // for connect.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, (struct sockaddr *)&address, sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(listener, (struct sockaddr *)&address, &size);
  listen(listener, 1);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, (struct sockaddr *)&address, sizeof address), 0);
  int server = accept(listener, nullptr, nullptr);

  int on = 1;
  // TCP_NODELAY is set first. The dup keeps the same socket reachable after the port closes
  // `server`.
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int same_socket = dup(server);
  ODComPort *port = nullptr;
  ODComAlloc(&port);
  ODComSetPreferredMethod(port, kODComMethodSocket);
  ASSERT_EQ(ODComOpenFromExistingHandle(port, (uint64_t)server), kODRCSuccess);

  int nodelay = -1;
  socklen_t option_size = sizeof nodelay;
  getsockopt(same_socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &option_size);
  // While adopted, TCP_NODELAY must read 0. After ODComClose it must be on again, and `server`
  // must be closed.
  EXPECT_EQ(nodelay, 0);
  ODComClose(port);
  EXPECT_EQ(fcntl(server, F_GETFD), -1);  // the port closed its socket
  getsockopt(same_socket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &option_size);
  EXPECT_NE(nodelay, 0);

  ODComFree(port);
  for (int fd : {same_socket, client, listener}) close(fd);
}

TEST_F(ChannelTest, BufferCallsAndCounts) {
  SocketLink link = OpenSocketLink(kODComMethodSocket);
  Send(link.peer, "abcdef");
  int32_t count = -1;
  // Six bytes are counted as waiting. ODComGetBuffer then takes at most the four asked for.
  EXPECT_EQ(ODComInbound(link.port, &count), kODRCSuccess);
  EXPECT_EQ(count, 6);
  uint8_t buffer[4];
  EXPECT_EQ(ODComGetBuffer(link.port, buffer, 4, &count), kODRCSuccess);
  EXPECT_EQ(std::string((char *)buffer, (size_t)count), "abcd");
  // The outbound count is unsupported and still sets count to 0. Both clear calls are unsupported
  // and leave the inbound bytes in place.
  EXPECT_EQ(ODComOutbound(link.port, &count), kODRCUnsupported);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ODComClearInbound(link.port), kODRCUnsupported);
  EXPECT_EQ(ODComClearOutbound(link.port), kODRCUnsupported);
  EXPECT_EQ(ReadAvailable(link.port), "ef");  // nothing was discarded
  CloseSocketLink(link);

  SocketLink telnet = OpenSocketLink(kODComMethodTelnet);
  Send(telnet.peer, "a\xFF\xFB\x01" "bc");
  // ODComGetBuffer also filters telnet. Of the six bytes sent, the three-byte command is removed
  // and "abc" is returned.
  EXPECT_EQ(ODComGetBuffer(telnet.port, buffer, 4, &count), kODRCSuccess);
  EXPECT_EQ(std::string((char *)buffer, (size_t)count), "abc");
  CloseSocketLink(telnet);
}

}  // namespace
