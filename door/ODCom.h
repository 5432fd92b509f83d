// The communication channel: the port object through which the door runtime
// reaches the caller, over an inherited (telnet) socket or over standard
// input/output or an inherited descriptor used the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

// Channel methods. Methods 1 to 4 (serial access) exist only as numbers.
enum {
  kODComMethodNone = 0,    // not chosen: open uses standard input/output
  kODComMethodSocket = 5,
  kODComMethodStdIO = 6,
  kODComMethodTelnet = 7,  // asked for only; stored as 5 with `telnet` on
};

struct ODComPort {
  uint8_t open;
  uint8_t callers_handle;  // the adopted descriptor is never closed or reconfigured
  uint8_t flow_control;
  uint64_t speed;
  uint8_t port;
  uint32_t port_address;
  uint8_t irq;
  uint8_t word_format;
  uint32_t receive_buffer_size;
  uint32_t transmit_buffer_size;
  uint8_t fifo;
  int32_t method;
  void (*idle_function)(void);
  int32_t descriptor;      // -1 once a hang-up has closed the socket
  int32_t saved_nodelay;
  uint8_t telnet;
  int32_t telnet_state;
  uint8_t send_failed;  // a send on standard input/output failed: the caller counts as gone
  int32_t output_descriptor;  // where sends on standard input/output go; -1 when not open
  uint8_t output_kind;        // how they go there (kODComOutput...)
};

// How sends on standard input/output reach the caller (`output_kind`). The
// description behind standard output, or behind an adopted descriptor, is
// shared with the host or the sysop's shell: a status flag changed there
// and left behind by a killed door would break their reads and writes.
enum {
  kODComOutputShared = 0,   // the shared description, non-blocking only for the moment of a write
  kODComOutputPrivate = 1,  // a description of the same pipe or terminal of our own, non-blocking for good
  kODComOutputSocket = 2,   // a socket, told on each send not to wait and not to raise SIGPIPE
  kODComOutputFile = 3,     // a regular file, which never holds a write back
};

extern ODComPort *hSerialPort;
// Terminal settings of standard input, saved at open and put back at close.
extern struct termios sio_tio_default;
// Unicode code points of the CP437 bytes 0x80 to 0xFF.
extern const uint16_t cp437_unicode_table[128];

// ---- Creation and settings ----
int ODComAlloc(ODComPort **handle);
int ODComFree(ODComPort *port);
int ODComSetPreferredMethod(ODComPort *port, int32_t method);
int ODComGetMethod(ODComPort *port, int32_t *method);
int ODComSetFlowControl(ODComPort *port, uint8_t flow_control);
int ODComSetSpeed(ODComPort *port, uint64_t speed);
int ODComSetPort(ODComPort *port, uint8_t number);
int ODComSetPortAddress(ODComPort *port, uint32_t address);
int ODComSetIRQ(ODComPort *port, uint8_t irq);
int ODComSetWordFormat(ODComPort *port, uint8_t word_format);
int ODComSetRXBuf(ODComPort *port, uint32_t size);
int ODComSetTXBuf(ODComPort *port, uint32_t size);
int ODComSetFIFO(ODComPort *port, uint8_t fifo);
int ODComSetIdleFunction(ODComPort *port, void (*idle_function)(void));

// ---- Opening and closing ----
int ODComOpen(ODComPort *port);
// Adopts an inherited descriptor (0 to 2147483647) with the stored method.
int ODComOpenFromExistingHandle(ODComPort *port, uint64_t descriptor);
int ODComClose(ODComPort *port);
// Puts back the status flags of a shared description that a write in progress
// has made non-blocking, and the terminal settings that open saved from
// standard input, if it saved any. Only system calls a signal handler may make.
void ODComRestoreTerminal(void);
// Writes bytes once to the output of the standard input/output channel last
// opened (standard output when none is open), for the console's signal
// handler: only system calls a handler may make, and, but on a shared
// description, none that waits. What the output does not take is dropped.
void ODComSignalSend(const uint8_t *bytes, size_t length);

// ---- Connection state ----
int ODComCarrier(ODComPort *port, bool *carrier);
int ODComSetDTR(ODComPort *port, bool high);
int ODComOutbound(ODComPort *port, int32_t *count);
int ODComClearOutbound(ODComPort *port);
int ODComClearInbound(ODComPort *port);
int ODComInbound(ODComPort *port, int32_t *count);

// ---- Reading and sending ----
int ODComGetByte(ODComPort *port, uint8_t *byte, bool wait);
int ODComGetBuffer(ODComPort *port, uint8_t *buffer, int32_t size, int32_t *count);
int ODComSendBuffer(ODComPort *port, const uint8_t *bytes, int32_t length);
// As ODComSendBuffer, but the bytes never go through the CP437-to-UTF-8
// conversion: for control sequences whose parameter bytes are not text.
int ODComSendBufferUnconverted(ODComPort *port, const uint8_t *bytes, int32_t length);
int ODComSendByte(ODComPort *port, uint8_t byte);
// Newly allocated UTF-8 form of CP437 bytes; the caller frees it.
uint8_t *ODComCP437ToUnicode(const uint8_t *bytes, int32_t *length);
bool ODComCP437ToUnicodeLen(const uint8_t *bytes, int32_t length, size_t *size);
