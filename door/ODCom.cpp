// The communication channel: the door runtime's only path to the caller's
// bytes. Telnet filtering and escaping, CP437-to-UTF-8 conversion, raw mode
// on a terminal, carrier detection and hang-up all happen here and nowhere
// else. Every wait on a descriptor uses poll, so adopted descriptors may have
// any number.
#include "ODCom.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ODCore.h"
#include "ODInQue.h"

ODComPort *hSerialPort = nullptr;
struct termios sio_tio_default;

// Standard input was a terminal at open and sio_tio_default holds its settings.
static bool bODComTerminalSaved = false;

// What the console's signal handler needs, kept where a handler may read it:
// the output of the standard input/output channel last opened (-1: none)
// and how sends reach it (kODComOutput...), and, while a write has made a
// shared description non-blocking, that description's descriptor (else -1)
// and its flags before the write.
static volatile sig_atomic_t nODComSignalOutput = -1;
static volatile sig_atomic_t nODComSignalOutputKind = kODComOutputShared;
static volatile sig_atomic_t nODComSwitchedDescriptor = -1;
static volatile sig_atomic_t nODComSwitchedFlags = 0;

// The longest buffer the channel hands to the system in one send.
constexpr size_t kODComMaxSendSize = INT32_MAX;

// clang-format off
const uint16_t cp437_unicode_table[128] = {
  // Accented letters and currency signs (0x80 to 0x9F).
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
  0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
  0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
  0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
  // Accented letters, punctuation and fractions (0xA0 to 0xAF).
  0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
  0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
  // Shades, box drawing and blocks (0xB0 to 0xDF).
  0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
  0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
  0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
  0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
  0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
  0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
  // Greek letters and mathematical signs (0xE0 to 0xFF).
  0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
  0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
  0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// ---- Telnet ----

// Telnet command bytes.
enum {
  kTelnetSE = 0xF0,    // end of subnegotiation
  kTelnetSB = 0xFA,    // start of subnegotiation
  kTelnetWILL = 0xFB,  // WILL, WONT, DO and DONT are 0xFB to 0xFE
  kTelnetDONT = 0xFE,
  kTelnetIAC = 0xFF,
};

// States of the telnet input filter (`telnet_state`).
enum {
  kTelnetData = 0,
  kTelnetCommand = 1,     // after IAC
  kTelnetOption = 2,      // after WILL, WONT, DO or DONT
  kTelnetSub = 3,         // inside a subnegotiation
  kTelnetSubCommand = 4,  // after IAC inside a subnegotiation
  kTelnetCR = 5,          // a carriage return has just been delivered
};

enum tODTelnetAction {
  kTelnetDeliver,  // the byte reaches the program
  kTelnetSwallow,  // the byte is dropped
  kTelnetAsData,   // the byte is handled as in the data state
};

struct ODTelnetRule {
  int32_t state;
  uint8_t first, last;  // byte range the rule applies to
  tODTelnetAction action;
  int32_t next;
};

// The telnet input filter. Rules are tried in order; the first one whose state
// and byte range match applies. Option negotiation is ignored: nothing is
// ever sent back to the peer. A CR is delivered as soon as it comes (a caller
// whose client sends Enter as a lone CR must not wait for the next key); the
// NUL or LF that may follow it, in the same read or a later one, is dropped.
static const ODTelnetRule aTelnetRules[] = {
  // Data.
  {kTelnetData, kTelnetIAC, kTelnetIAC, kTelnetSwallow, kTelnetCommand},
  {kTelnetData, '\r', '\r', kTelnetDeliver, kTelnetCR},
  {kTelnetData, 0x00, 0xFF, kTelnetDeliver, kTelnetData},
  // After IAC: IAC IAC is a data byte 0xFF.
  {kTelnetCommand, kTelnetIAC, kTelnetIAC, kTelnetDeliver, kTelnetData},
  {kTelnetCommand, kTelnetWILL, kTelnetDONT, kTelnetSwallow, kTelnetOption},
  {kTelnetCommand, kTelnetSB, kTelnetSB, kTelnetSwallow, kTelnetSub},
  {kTelnetCommand, 0x00, 0xFF, kTelnetSwallow, kTelnetData},
  // The option byte of WILL, WONT, DO or DONT.
  {kTelnetOption, 0x00, 0xFF, kTelnetSwallow, kTelnetData},
  // Subnegotiation, up to IAC SE.
  {kTelnetSub, kTelnetIAC, kTelnetIAC, kTelnetSwallow, kTelnetSubCommand},
  {kTelnetSub, 0x00, 0xFF, kTelnetSwallow, kTelnetSub},
  {kTelnetSubCommand, kTelnetSE, kTelnetSE, kTelnetSwallow, kTelnetData},
  {kTelnetSubCommand, 0x00, 0xFF, kTelnetSwallow, kTelnetSub},
  // After a delivered CR: CR NUL and CR LF are one CR.
  {kTelnetCR, 0x00, 0x00, kTelnetSwallow, kTelnetData},
  {kTelnetCR, '\n', '\n', kTelnetSwallow, kTelnetData},
  {kTelnetCR, 0x00, 0xFF, kTelnetAsData, kTelnetData},
};

static const ODTelnetRule *ODComTelnetRule(int32_t state, uint8_t byte);
static bool ODComTelnetFilter(ODComPort *port, uint8_t byte, uint8_t *delivered);
static void ODComTelnetReset(ODComPort *port);
static bool ODComTelnetLoneCR(const uint8_t *bytes, int32_t i, int32_t length);
static uint8_t *ODComTelnetEscape(const uint8_t *bytes, int32_t *length);
static int ODComReadWaitMs(bool wait);
static int ODComSocketReceive(ODComPort *port, uint8_t *byte, bool wait, bool *end_of_stream);
static int ODComSocketGetByte(ODComPort *port, uint8_t *byte, bool wait);
static int ODComStdIOGetByte(ODComPort *port, uint8_t *byte, bool wait);
static int ODComSocketSend(ODComPort *port, const uint8_t *bytes, size_t length, uint32_t busy_pause_ms);
static int ODComStdIOSend(ODComPort *port, const uint8_t *bytes, size_t length, int timeout_limit);
static void ODComChooseOutput(ODComPort *port, int fd);
static ssize_t ODComWriteNow(ODComPort *port, const uint8_t *bytes, size_t length);
static size_t ODComUTF8Size(uint8_t byte);

// The first rule for the state and byte; every state ends with a rule for any byte.
static const ODTelnetRule *ODComTelnetRule(int32_t state, uint8_t byte) {
  for (const ODTelnetRule &rule : aTelnetRules) {
    if (rule.state == state && byte >= rule.first && byte <= rule.last) return &rule;
  }
  assert(!"every filter state has a rule for any byte");
  return &aTelnetRules[0];
}

// Runs one byte through the filter; true when a byte reaches the program.
static bool ODComTelnetFilter(ODComPort *port, uint8_t byte, uint8_t *delivered) {
  const ODTelnetRule *rule = ODComTelnetRule(port->telnet_state, byte);
  port->telnet_state = rule->next;
  if (rule->action == kTelnetAsData) {
    rule = ODComTelnetRule(kTelnetData, byte);
    port->telnet_state = rule->next;
  }
  *delivered = byte;
  return rule->action == kTelnetDeliver;
}

static void ODComTelnetReset(ODComPort *port) { port->telnet_state = kTelnetData; }

// A CR that is not followed by LF within the buffer goes out as CR NUL.
static bool ODComTelnetLoneCR(const uint8_t *bytes, int32_t i, int32_t length) {
  return bytes[i] == '\r' && (i + 1 == length || bytes[i + 1] != '\n');
}

// Escapes a buffer for a telnet peer: IAC doubled, and a CR not followed by
// LF within this buffer sent as CR NUL. Returns a new buffer and its length.
static uint8_t *ODComTelnetEscape(const uint8_t *bytes, int32_t *length) {
  size_t size = 0;
  for (int32_t i = 0; i < *length; i++) {
    bool paired = bytes[i] == kTelnetIAC || ODComTelnetLoneCR(bytes, i, *length);
    if (!ODSizeAdd(size, paired ? 2 : 1, &size)) {
      od_control.last_error = ERR_LIMIT;
      return nullptr;
    }
  }
  if (size > kODComMaxSendSize) {
    od_control.last_error = ERR_LIMIT;
    return nullptr;
  }
  uint8_t *escaped = (uint8_t *)malloc(size);
  if (escaped == nullptr) {
    od_control.last_error = ERR_MEMORY;
    return nullptr;
  }
  size_t out = 0;
  for (int32_t i = 0; i < *length; i++) {
    escaped[out++] = bytes[i];
    if (bytes[i] == kTelnetIAC) {
      escaped[out++] = kTelnetIAC;
    } else if (ODComTelnetLoneCR(bytes, i, *length)) {
      escaped[out++] = '\0';
    }
  }
  *length = (int32_t)size;
  return escaped;
}

// ---- Creation and settings ----

int ODComAlloc(ODComPort **handle) {
  ODComPort *port = (ODComPort *)calloc(1, sizeof(ODComPort));
  *handle = port;
  if (port == nullptr) return kODRCNoMemory;
  port->flow_control = 0x80;
  port->word_format = 3;
  port->receive_buffer_size = 1024;
  port->transmit_buffer_size = 1024;
  port->fifo = 0x81;
  port->method = kODComMethodNone;
  port->descriptor = -1;
  port->output_descriptor = -1;
  return kODRCSuccess;
}

int ODComFree(ODComPort *port) {
  free(port);
  return kODRCSuccess;
}

int ODComSetPreferredMethod(ODComPort *port, int32_t method) {
  if (method == kODComMethodTelnet) {
    port->method = kODComMethodSocket;
    port->telnet = 1;
  } else {
    port->method = method;
    port->telnet = 0;
  }
  ODComTelnetReset(port);
  return kODRCSuccess;
}

int ODComGetMethod(ODComPort *port, int32_t *method) {
  *method = port->method;
  return kODRCSuccess;
}

// The serial settings are only stored: there is no serial transport.
int ODComSetFlowControl(ODComPort *port, uint8_t flow_control) {
  port->flow_control = flow_control;
  return kODRCSuccess;
}

int ODComSetSpeed(ODComPort *port, uint64_t speed) {
  port->speed = speed;
  return kODRCSuccess;
}

int ODComSetPort(ODComPort *port, uint8_t number) {
  port->port = number;
  return kODRCSuccess;
}

int ODComSetPortAddress(ODComPort *port, uint32_t address) {
  port->port_address = address;
  return kODRCSuccess;
}

int ODComSetIRQ(ODComPort *port, uint8_t irq) {
  port->irq = irq;
  return kODRCSuccess;
}

int ODComSetWordFormat(ODComPort *port, uint8_t word_format) {
  port->word_format = word_format;
  return kODRCSuccess;
}

int ODComSetRXBuf(ODComPort *port, uint32_t size) {
  port->receive_buffer_size = size;
  return kODRCSuccess;
}

int ODComSetTXBuf(ODComPort *port, uint32_t size) {
  port->transmit_buffer_size = size;
  return kODRCSuccess;
}

int ODComSetFIFO(ODComPort *port, uint8_t fifo) {
  port->fifo = fifo;
  return kODRCSuccess;
}

int ODComSetIdleFunction(ODComPort *port, void (*idle_function)(void)) {
  port->idle_function = idle_function;
  return kODRCSuccess;
}

// ---- Opening and closing ----

// Opens standard input/output; a terminal on standard input goes to raw mode.
int ODComOpen(ODComPort *port) {
  if (port->method != kODComMethodNone && port->method != kODComMethodStdIO) return kODRCGeneralFailure;

  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &sio_tio_default) == 0) {
    bODComTerminalSaved = true;
    struct termios raw = sio_tio_default;
    raw.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~(tcflag_t)OPOST;
    raw.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  ODComChooseOutput(port, STDOUT_FILENO);

  port->open = 1;
  port->method = kODComMethodStdIO;
  return kODRCSuccess;
}

int ODComOpenFromExistingHandle(ODComPort *port, uint64_t descriptor) {
  if (descriptor > (uint64_t)INT32_MAX) return kODRCInvalidCall;
  int fd = (int)descriptor;

  if (port->method == kODComMethodSocket) {
    port->descriptor = fd;
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size) == 0) port->saved_nodelay = nodelay;
    int off = 0;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
    ODComTelnetReset(port);
    port->open = 1;
    return kODRCSuccess;
  }
  if (port->method == kODComMethodStdIO) {
    port->open = 1;
    port->callers_handle = 1;
    port->descriptor = fd;
    ODComChooseOutput(port, fd);
    return kODRCSuccess;
  }
  return kODRCInvalidCall;
}

// Chooses how sends on standard input/output reach the descriptor that the
// host shares with the door, so that no write changes the shared
// description's flags. A pipe or a terminal gets a description of its own
// through /proc, which stays non-blocking; a socket and a regular file need
// no flag; anything else, and a pipe or terminal that cannot be opened again
// that way, keeps the shared one, switched for the moment of each write. A
// regular file must not be opened again: a new description would lose the
// host's offset and O_APPEND and write over the file.
static void ODComChooseOutput(ODComPort *port, int fd) {
  port->output_descriptor = fd;
  port->output_kind = kODComOutputShared;
  struct stat shared;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && fstat(fd, &shared) == 0) {
    if (S_ISSOCK(shared.st_mode)) {
      port->output_kind = kODComOutputSocket;
    } else if (S_ISREG(shared.st_mode)) {
      port->output_kind = kODComOutputFile;
    } else if ((flags & O_ACCMODE) != O_RDONLY && (S_ISFIFO(shared.st_mode) || isatty(fd))) {
      char path[32];
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      struct stat reopened;
      if (own >= 0 && fstat(own, &reopened) == 0 && reopened.st_dev == shared.st_dev &&
          reopened.st_ino == shared.st_ino) {
        port->output_descriptor = own;
        port->output_kind = kODComOutputPrivate;
      } else if (own >= 0) {
        close(own);
      }
    }
  }
  nODComSignalOutputKind = port->output_kind;
  nODComSignalOutput = port->output_descriptor;
}

int ODComClose(ODComPort *port) {
  ODComTelnetReset(port);
  if (port->output_descriptor >= 0 && nODComSignalOutput == port->output_descriptor) {
    nODComSignalOutput = -1;
    nODComSignalOutputKind = kODComOutputShared;
  }
  if (port->output_kind == kODComOutputPrivate) close(port->output_descriptor);
  port->output_descriptor = -1;
  port->output_kind = kODComOutputShared;
  if (!port->callers_handle) {
    if (port->method == kODComMethodSocket) {
      // A hang-up has already closed the socket; its number may be reused.
      if (port->descriptor >= 0) {
        int nodelay = port->saved_nodelay;
        setsockopt(port->descriptor, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        close(port->descriptor);
        port->descriptor = -1;
      }
    } else if (port->method == kODComMethodStdIO) {
      ODComRestoreTerminal();
      bODComTerminalSaved = false;
    }
  }
  port->open = 0;
  return kODRCSuccess;
}

void ODComRestoreTerminal(void) {
  int switched = nODComSwitchedDescriptor;
  if (switched >= 0) fcntl(switched, F_SETFL, (int)nODComSwitchedFlags);
  if (bODComTerminalSaved && isatty(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &sio_tio_default);
}

// ---- Connection state ----

// A socket caller is gone at end of stream, an error or a hang-up without
// input. On standard input/output a pending SIGHUP (blocked by the kernel, so
// it stays pending) or a failed send counts; end of file does not.
int ODComCarrier(ODComPort *port, bool *carrier) {
  *carrier = false;
  if (port->method == kODComMethodSocket) {
    if (port->descriptor < 0) return kODRCSuccess;
    struct pollfd wait = {port->descriptor, POLLIN, 0};
    int ready = poll(&wait, 1, 0);
    if (ready == 0) {
      *carrier = true;
    } else if (ready > 0 && (wait.revents & POLLIN) != 0) {
      uint8_t peek;
      *carrier = recv(port->descriptor, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }
  } else if (port->method == kODComMethodStdIO) {
    sigset_t pending;
    sigemptyset(&pending);
    *carrier = !port->send_failed && (sigpending(&pending) != 0 || !sigismember(&pending, SIGHUP));
  }
  return kODRCSuccess;
}

// Dropping DTR on a socket closes it: the hang-up.
int ODComSetDTR(ODComPort *port, bool high) {
  if (port->method != kODComMethodSocket || high) return kODRCUnsupported;
  if (port->descriptor >= 0) {
    close(port->descriptor);
    port->descriptor = -1;
  }
  return kODRCSuccess;
}

// These transports keep no output buffer of their own.
int ODComOutbound(ODComPort *port, int32_t *count) {
  (void)port;
  *count = 0;
  return kODRCUnsupported;
}

int ODComClearOutbound(ODComPort *port) {
  (void)port;
  return kODRCUnsupported;
}

int ODComClearInbound(ODComPort *port) {
  (void)port;
  return kODRCUnsupported;
}

int ODComInbound(ODComPort *port, int32_t *count) {
  int fd = port->method == kODComMethodSocket || port->callers_handle ? port->descriptor : STDIN_FILENO;
  int waiting = 0;
  *count = fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
  return kODRCSuccess;
}

// ---- Reading ----

// How long a read waits for its byte: without limit, or what the kernel
// allows for this pass but never more than 200 ms.
static int ODComReadWaitMs(bool wait) {
  if (wait) return -1;
  return (int)(ODMaxMSToWait < 200 ? ODMaxMSToWait : 200);
}

// Waits for and receives one raw byte from the socket.
static int ODComSocketReceive(ODComPort *port, uint8_t *byte, bool wait, bool *end_of_stream) {
  *end_of_stream = false;
  if (port->descriptor < 0) return kODRCGeneralFailure;
  struct pollfd ready = {port->descriptor, POLLIN, 0};
  int waited = poll(&ready, 1, ODComReadWaitMs(wait));
  if (waited == 0) return kODRCNothingWaiting;
  if (waited < 0 || (ready.revents & POLLIN) == 0) return kODRCGeneralFailure;

  for (;;) {
    ssize_t received = recv(port->descriptor, byte, 1, MSG_DONTWAIT);
    if (received == 1) return kODRCSuccess;
    if (received == 0) {
      // The carrier test reports the loss.
      *end_of_stream = true;
      return kODRCNothingWaiting;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kODRCGeneralFailure;
    if (!wait) return kODRCNothingWaiting;
    od_sleep(50);
  }
}

static int ODComSocketGetByte(ODComPort *port, uint8_t *byte, bool wait) {
  for (;;) {
    uint8_t received;
    bool end_of_stream;
    int result = ODComSocketReceive(port, &received, wait, &end_of_stream);
    if (result != kODRCSuccess) {
      if (port->telnet && (result == kODRCGeneralFailure || end_of_stream)) ODComTelnetReset(port);
      return result;
    }
    if (!port->telnet) {
      *byte = received;
      return kODRCSuccess;
    }
    if (ODComTelnetFilter(port, received, byte)) return kODRCSuccess;
  }
}

static int ODComStdIOGetByte(ODComPort *port, uint8_t *byte, bool wait) {
  int fd = port->callers_handle ? port->descriptor : STDIN_FILENO;
  struct pollfd ready = {fd, POLLIN, 0};
  int waited;
  do {
    waited = poll(&ready, 1, ODComReadWaitMs(wait));
  } while (waited < 0 && errno == EINTR);
  if (waited == 0) return kODRCNothingWaiting;
  if (waited < 0) return kODRCGeneralFailure;
  return read(fd, byte, 1) == 1 ? kODRCSuccess : kODRCGeneralFailure;
}

int ODComGetByte(ODComPort *port, uint8_t *byte, bool wait) {
  if (port->method == kODComMethodSocket) return ODComSocketGetByte(port, byte, wait);
  if (port->method == kODComMethodStdIO) return ODComStdIOGetByte(port, byte, wait);
  return kODRCGeneralFailure;
}

int ODComGetBuffer(ODComPort *port, uint8_t *buffer, int32_t size, int32_t *count) {
  *count = 0;
  if (port->method == kODComMethodSocket && !port->telnet) {
    struct pollfd ready = {port->descriptor, POLLIN, 0};
    poll(&ready, 1, 1);
    *count = (int32_t)recv(port->descriptor, buffer, (size_t)size, MSG_DONTWAIT);
    return kODRCSuccess;
  }
  while (*count < size && ODComGetByte(port, &buffer[*count], false) == kODRCSuccess) (*count)++;
  return kODRCSuccess;
}

// ---- Sending ----

// Sends on the socket, waiting up to 1 s at a time for it to take more. The
// send never blocks, so a caller who stops reading cannot stall the door for
// longer than the writability wait.
static int ODComSocketSend(ODComPort *port, const uint8_t *bytes, size_t length, uint32_t busy_pause_ms) {
  if (port->descriptor < 0) return kODRCGeneralFailure;
  size_t sent = 0;
  while (sent < length) {
    struct pollfd ready = {port->descriptor, POLLOUT, 0};
    int waited = poll(&ready, 1, 1000);
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0 || (ready.revents & POLLOUT) == 0) return kODRCGeneralFailure;

    ssize_t count = send(port->descriptor, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += (size_t)count;
    } else if (count == 0) {
      return kODRCGeneralFailure;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      od_sleep(busy_pause_ms);
    } else if (errno != EINTR) {
      return kODRCGeneralFailure;
    }
  }
  return kODRCSuccess;
}

// Writes what the channel's output takes at once, without blocking: a host
// that has stopped reading must not hold the door inside one write, where no
// kernel pass can run. A socket is told so on the send, and a regular file
// never blocks; a private description is non-blocking for good, and a shared
// one only for the moment of the write (recorded, so that the console's
// signal handler can put its flags back if the process ends in between). A
// reader who has gone raises SIGPIPE, which would end the process before the
// carrier test could end the session; the signal is held back around the
// write and one raised by it is taken off again, so the write just fails.
static ssize_t ODComWriteNow(ODComPort *port, const uint8_t *bytes, size_t length) {
  int fd = port->output_descriptor;
  if (port->output_kind == kODComOutputSocket) return send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (port->output_kind == kODComOutputFile) return write(fd, bytes, length);

  sigset_t sigpipe_only, saved_mask, pending;
  sigemptyset(&sigpipe_only);
  sigaddset(&sigpipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe_only, &saved_mask);
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  int flags = port->output_kind == kODComOutputShared ? fcntl(fd, F_GETFL) : -1;
  bool switched = false;
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    nODComSwitchedFlags = flags;
    nODComSwitchedDescriptor = fd;
    switched = fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  }

  ssize_t written = write(fd, bytes, length);
  int saved_errno = errno;

  if (switched) fcntl(fd, F_SETFL, flags);
  nODComSwitchedDescriptor = -1;
  if (!was_pending) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec no_wait = {0, 0};
      sigtimedwait(&sigpipe_only, nullptr, &no_wait);
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  errno = saved_errno;
  return written;
}

// Never waits: a host that has stopped reading must not keep a signalled
// door alive. A shared description is made non-blocking for this one write
// and given its flags back, as a send does; a write that a send had switched
// already finds it non-blocking, and the handler's restore puts back the
// flags from before that send.
void ODComSignalSend(const uint8_t *bytes, size_t length) {
  int fd = nODComSignalOutput >= 0 ? (int)nODComSignalOutput : STDOUT_FILENO;
  int kind = nODComSignalOutput >= 0 ? (int)nODComSignalOutputKind : kODComOutputShared;
  if (kind == kODComOutputSocket) {
    (void)send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return;
  }
  int flags = kind == kODComOutputShared ? fcntl(fd, F_GETFL) : -1;
  bool switched = flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  (void)write(fd, bytes, length);  // an output that takes nothing more is left as it is
  if (switched) fcntl(fd, F_SETFL, flags);
}

// Sends on standard output or the adopted descriptor, waiting up to 1 s at a
// time for it to take more; the timeout_limit-th time-out of one send fails
// it. A failed send means the caller's side no longer takes output: the
// carrier test then reports the caller gone, and later sends fail at once.
static int ODComStdIOSend(ODComPort *port, const uint8_t *bytes, size_t length, int timeout_limit) {
  if (port->send_failed || port->output_descriptor < 0) return kODRCGeneralFailure;
  int fd = port->output_descriptor;
  int timeouts = 0;
  size_t sent = 0;
  while (sent < length) {
    struct pollfd ready = {fd, POLLOUT, 0};
    int waited = poll(&ready, 1, 1000);
    if (waited == 0 && ++timeouts < timeout_limit) continue;
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0 || (ready.revents & POLLOUT) == 0) break;

    ssize_t count = ODComWriteNow(port, bytes + sent, length - sent);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (count <= 0) break;
    sent += (size_t)count;
    if (sent < length) od_sleep(1);
  }
  if (sent < length) port->send_failed = 1;
  return sent < length ? kODRCGeneralFailure : kODRCSuccess;
}

// Sends a buffer, converting CP437 to UTF-8 first when convert is set and
// the conversion is on.
static int ODComSend(ODComPort *port, const uint8_t *bytes, int32_t length, bool convert) {
  if (length == 0) return kODRCSuccess;
  if (bytes == nullptr || length < 0) return kODRCGeneralFailure;

  const uint8_t *out = bytes;
  int32_t out_length = length;
  uint8_t *converted = nullptr;
  uint8_t *escaped = nullptr;
  int result = kODRCGeneralFailure;

  if (convert && od_control.cp437_to_utf8) {
    converted = ODComCP437ToUnicode(out, &out_length);
    if (converted == nullptr) return kODRCGeneralFailure;
    out = converted;
  }
  if (port->telnet) {
    escaped = ODComTelnetEscape(out, &out_length);
    out = escaped;
  }
  if (out != nullptr && port->method == kODComMethodSocket) {
    result = ODComSocketSend(port, out, (size_t)out_length, 25);
  } else if (out != nullptr && port->method == kODComMethodStdIO) {
    result = ODComStdIOSend(port, out, (size_t)out_length, 11);
  }

  free(escaped);
  free(converted);
  return result;
}

int ODComSendBuffer(ODComPort *port, const uint8_t *bytes, int32_t length) {
  return ODComSend(port, bytes, length, true);
}

int ODComSendBufferUnconverted(ODComPort *port, const uint8_t *bytes, int32_t length) {
  return ODComSend(port, bytes, length, false);
}

int ODComSendByte(ODComPort *port, uint8_t byte) {
  if (od_control.cp437_to_utf8 || port->telnet) return ODComSendBuffer(port, &byte, 1);
  if (port->method == kODComMethodSocket) return ODComSocketSend(port, &byte, 1, 50);
  if (port->method == kODComMethodStdIO) return ODComStdIOSend(port, &byte, 1, 10);
  return kODRCGeneralFailure;
}

// ---- CP437 to UTF-8 ----

static size_t ODComUTF8Size(uint8_t byte) {
  if (byte < 0x80) return 1;
  return cp437_unicode_table[byte - 0x80] <= 0x7FF ? 2 : 3;
}

bool ODComCP437ToUnicodeLen(const uint8_t *bytes, int32_t length, size_t *size) {
  if (bytes == nullptr || size == nullptr || length < 0) return false;
  size_t total = 0;
  for (int32_t i = 0; i < length; i++) {
    if (!ODSizeAdd(total, ODComUTF8Size(bytes[i]), &total)) return false;
  }
  *size = total;
  return true;
}

// Bytes below 0x80 are copied; control characters are not mapped to pictures.
uint8_t *ODComCP437ToUnicode(const uint8_t *bytes, int32_t *length) {
  size_t size;
  if (length == nullptr || !ODComCP437ToUnicodeLen(bytes, *length, &size) || size > kODComMaxSendSize) {
    od_control.last_error = ERR_LIMIT;
    return nullptr;
  }
  uint8_t *utf8 = (uint8_t *)malloc(size > 0 ? size : 1);
  if (utf8 == nullptr) {
    od_control.last_error = ERR_MEMORY;
    return nullptr;
  }
  size_t out = 0;
  for (int32_t i = 0; i < *length; i++) {
    uint8_t byte = bytes[i];
    if (byte < 0x80) {
      utf8[out++] = byte;
      continue;
    }
    uint16_t code_point = cp437_unicode_table[byte - 0x80];
    if (code_point <= 0x7FF) {
      utf8[out++] = (uint8_t)(0xC0 | (code_point >> 6));
    } else {
      utf8[out++] = (uint8_t)(0xE0 | (code_point >> 12));
      utf8[out++] = (uint8_t)(0x80 | ((code_point >> 6) & 0x3F));
    }
    utf8[out++] = (uint8_t)(0x80 | (code_point & 0x3F));
  }
  *length = (int32_t)size;
  return utf8;
}
