// Shared reservations between real processes: the file's header and slot
// bytes, attach and detach, first-come-first-served tickets, a holder killed
// with SIGKILL, the refusals and their last_error codes, and two sessions
// with the same identity. Each session other than the test's own runs in a
// forked child driven by one-line commands over pipes.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODLog.h"
#include "door/ODRsv.h"

namespace {

// ---- Child sessions ----

struct Session {
  // A pid or descriptor of -1 means not started; Spawn returns this default when a pipe cannot be
  // made.
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

// Reads one byte at a time up to the newline; end of file or an error ends the line, so a closed
// pipe yields what was read so far, often an empty string.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void WriteLine(int fd, const std::string &line) {
  // The write result is discarded; each line is sent in a single write call.
  std::string text = line + "\n";
  ssize_t written = write(fd, text.data(), text.size());
  (void)written;
}

std::string ReplyFor(const std::string &command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  // last_error is cleared first, so every reply carries only the error of this one command.
  od_control.last_error = 0;
  char reply[96];
  if (verb == "attach") {
    int result = ODReserveSessionInitialize();
    // The reply holds the result, last_error and the slot index; the tests expect 0 for the first
    // session in a file and 1 for the second.
    snprintf(reply, sizeof reply, "%d %d %u", result, od_control.last_error, (unsigned)dwODReserveRecord);
  } else if (verb == "request") {
    std::string name;
    in >> name;
    bool result = od_reserve_request(name.c_str());
    // Only the low 32 bits of the ticket are reported.
    snprintf(reply, sizeof reply, "%d %d %u", result, od_control.last_error, (unsigned)dwODReserveTicketLow);
  } else if (verb == "wait") {
    // The tests read 1 as granted, 0 as not yet and -1 as refused.
    int result = od_reserve_wait(0);
    snprintf(reply, sizeof reply, "%d %d", result, od_control.last_error);
  } else if (verb == "end") {
    bool result = od_reserve_end();
    snprintf(reply, sizeof reply, "%d %d", result, od_control.last_error);
  } else if (verb == "own") {
    // Writes this session's record as given and takes it as its request,
    // to set up ticket orders that the public calls reach only by timing.
    unsigned state = 0;
    unsigned long long ticket = 0;
    std::string name;
    in >> state >> ticket >> name;
    ODCopyField(szODReserveName, name.c_str());
    dwODReserveTicketHigh = (uint32_t)(ticket >> 32);
    dwODReserveTicketLow = (uint32_t)ticket;
    bODReserveRequested = 1;
    bODReserveAcquired = 0;
    // The reply is the raw result of the write; the tests expect 1.
    snprintf(reply, sizeof reply, "%d", ODReserveWriteOwn((uint8_t)state, szODReserveName, ticket));
  } else if (verb == "limit") {
    // Files may grow to this many bytes; a write past it kills the process.
    struct rlimit limit = {};
    in >> limit.rlim_cur;
    limit.rlim_max = RLIM_INFINITY;
    // setrlimit returns 0 on success, and that is the reply the test checks for.
    snprintf(reply, sizeof reply, "%d", setrlimit(RLIMIT_FSIZE, &limit));
  } else {
    // Any other verb, "shutdown" in practice, detaches the session; the child's loop then exits
    // after replying.
    ODReserveSessionShutdown();
    snprintf(reply, sizeof reply, "shut");
  }
  return reply;
}

// A session of the given identity in a child process; nothing happens until
// it is told to "attach".
Session Spawn(const std::string &path, bool local, uint16_t node) {
  int to_child[2], from_child[2];
  // Commands go down to_child and replies come back up from_child; each side closes the ends it
  // does not use, so that a side's exit shows as end of file to the other.
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
  Session session;
  session.pid = fork();
  if (session.pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    // The forked child inherits the parent's globals, so it marks itself not started before
    // configuring, since configure is accepted only before start-up, and only then marks itself
    // running.
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    od_reserve_configure(path.c_str());
    od_control.local_mode = local;
    od_control.node_number = node;
    od_control.log_disabled = 1;
    bODInitialized = 1;
    eODLifecycleState = kODStateRunning;
    for (;;) {
      std::string command = ReadLine(to_child[0]);
      // An empty line means the parent closed the pipe; _exit leaves out the parent's atexit
      // handlers and test-framework teardown in the child.
      if (command.empty()) _exit(0);
      WriteLine(from_child[1], ReplyFor(command));
      if (command == "shutdown") _exit(0);
    }
  }
  close(to_child[0]);
  close(from_child[1]);
  session.to_child = to_child[1];
  session.from_child = from_child[0];
  return session;
}

std::string Call(const Session &session, const std::string &command) {
  // Blocks until the child sends a reply line.
  WriteLine(session.to_child, command);
  return ReadLine(session.from_child);
}

void Kill(Session &session) {
  if (session.pid <= 0) return;
  // SIGKILL gives the child no chance to detach, and waitpid reaps it; this also reaps children
  // that had already exited after "shutdown".
  kill(session.pid, SIGKILL);
  waitpid(session.pid, nullptr, 0);
  close(session.to_child);
  close(session.from_child);
  session.pid = -1;
}

// ---- File contents ----

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint64_t Little(const std::vector<uint8_t> &bytes, size_t offset, int size) {
  uint64_t value = 0;
  // Little-endian decode, starting from the highest byte: the bytes 03 00 at an offset decode to
  // 3.
  for (int i = size - 1; i >= 0; i--) value = (value << 8) | bytes[offset + i];
  return value;
}

std::vector<uint8_t> ExpectedHeader() {
  // A 128-byte header, all zero except the byte at 1, the eight-byte magic at 2 and the record
  // size 128 at 10; the "wrong slot size" case below changes that last byte.
  std::vector<uint8_t> header(128, 0);
  header[1] = 0xA5;
  memcpy(header.data() + 2, "ODRSYNC1", 8);
  header[10] = 128;
  return header;
}

// Decoded fields of one 128-byte record; reserved_zero is true only when every byte outside the
// fields is zero.
struct Slot {
  uint8_t marker, kind;
  uint16_t node;
  uint8_t state;
  std::string name;
  uint64_t ticket;
  uint32_t pid, time;
  bool reserved_zero;
};

Slot ReadSlot(const std::vector<uint8_t> &file, uint32_t index) {
  // Records follow the header, with record i at 128 + 128 * i.
  size_t base = 128 + 128 * (size_t)index;
  Slot slot = {};
  slot.marker = file[base + 1];
  slot.kind = file[base + 2];
  slot.node = (uint16_t)Little(file, base + 3, 2);
  slot.state = file[base + 5];
  // The length byte at 6 is followed by the name at 7, so a name of at most 31 bytes ends by 38,
  // where the ticket starts.
  slot.name.assign((const char *)file.data() + base + 7, file[base + 6]);
  slot.ticket = Little(file, base + 38, 8);
  slot.pid = (uint32_t)Little(file, base + 46, 4);
  slot.time = (uint32_t)Little(file, base + 50, 4);
  slot.reserved_zero = file[base] == 0;
  // The bytes past the name up to the ticket, and every byte from 54 to the record's end, must be
  // zero.
  for (size_t i = base + 7 + file[base + 6]; i < base + 38; i++) slot.reserved_zero &= file[i] == 0;
  for (size_t i = base + 54; i < base + 128; i++) slot.reserved_zero &= file[i] == 0;
  return slot;
}

// Filled into od_control so that the log line in FailureDetachesWithALogLine can be formatted.
const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class ReservationTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string path;
  std::deque<Session> sessions;  // stable references while growing

  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so each test gets its own directory and reservation
    // file.
    std::string pattern = (std::filesystem::temp_directory_path() / "gourlo-rsv-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = (dir / "reserve.dat").string();
    // Resets globals that an earlier test may have left changed; the default session is remote
    // node 1.
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    od_control.last_error = 0;
    od_control.local_mode = 0;
    od_control.node_number = 1;
    od_control.log_disabled = 1;
  }

  void TearDown() override {
    // Children are killed before the shared state is reset and the directory is removed, so no
    // child is left holding the file.
    for (Session &session : sessions) Kill(session);
    ODReserveSessionShutdown();
    // The configured path is heap memory owned by the library state and released here with free.
    free(pszODReservePath);
    pszODReservePath = nullptr;
    bODReserveDetached = 0;
    // Only the logging test opens this file.
    if (logfile_pointer != nullptr) fclose(logfile_pointer);
    logfile_pointer = nullptr;
    pfLogWrite = nullptr;
    pfLogClose = nullptr;
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    nAPILevel = 0;
    std::filesystem::remove_all(dir);
  }

  Session &Start(bool local, uint16_t node) {
    sessions.push_back(Spawn(path, local, node));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_GT(sessions.back().pid, 0);
    return sessions.back();
  }

  // Makes the test process itself an attached session.
  void AttachHere() {
    // The path is configured while the lifecycle is still not started, then the state is set to
    // running, then the session attaches; configure refuses once the state is running.
    ASSERT_TRUE(od_reserve_configure(path.c_str()));
    bODInitialized = 1;
    eODLifecycleState = kODStateRunning;
    ASSERT_EQ(ODReserveSessionInitialize(), 0);
  }
};

TEST_F(ReservationTest, WithoutAPathNothingIsAttachedAndEveryCallRefuses) {
  bODInitialized = 1;
  eODLifecycleState = kODStateRunning;
  // With no path configured, initialize still returns 0, but nothing becomes active and no file is
  // created.
  EXPECT_EQ(ODReserveSessionInitialize(), 0);
  EXPECT_FALSE(bODReserveActive);
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  EXPECT_FALSE(od_reserve_request("DOOR"));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_EQ(od_reserve_wait(0), -1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_EQ(od_reserve_wait_until(0, 0), -1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_FALSE(od_reserve_end());
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
}

TEST_F(ReservationTest, ConfigureOnlyBeforeStartUp) {
  struct Case {
    const char *path;
    int32_t state;
    uint8_t initialized;
    bool accepted;
    int16_t error;
  } cases[] = {
      {nullptr, kODStateNotStarted, 0, false, ERR_PARAMETER},
      {"", kODStateNotStarted, 0, false, ERR_PARAMETER},
      {"/srv/bbs/first.dat", kODStateNotStarted, 0, true, 0},
      {"/srv/bbs/second.dat", kODStateNotStarted, 0, true, 0},
      {"/srv/bbs/late.dat", kODStateInitializing, 1, false, ERR_PARAMETER},
      {"/srv/bbs/late.dat", kODStateRunning, 1, false, ERR_PARAMETER},
      {"/srv/bbs/late.dat", kODStateEnded, 0, false, ERR_GENERALFAILURE},
  };
  // The detached flag is set to 1 before each case, so an accepted configure is seen to clear it
  // and a refused one to leave it; only the ended state is refused with ERR_GENERALFAILURE.
  for (const Case &c : cases) {
    eODLifecycleState = c.state;
    bODInitialized = c.initialized;
    bODReserveDetached = 1;
    od_control.last_error = 0;
    EXPECT_EQ(od_reserve_configure(c.path), c.accepted) << (c.path ? c.path : "null");
    EXPECT_EQ(od_control.last_error, c.error);
    EXPECT_EQ(bODReserveDetached, c.accepted ? 0 : 1);
  }
  // The second accepted path replaced the first.
  EXPECT_STREQ(pszODReservePath, "/srv/bbs/second.dat");
}

TEST_F(ReservationTest, FirstSessionCreatesHeaderAndItsSlot) {
  Session &a = Start(false, 3);
  uint32_t before = (uint32_t)time(nullptr);
  ASSERT_EQ(Call(a, "attach"), "0 0 0");
  uint32_t after = (uint32_t)time(nullptr);

  std::vector<uint8_t> file = ReadBytes(path);
  // The file holds the header plus one record.
  ASSERT_EQ(file.size(), 256u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 128), ExpectedHeader());
  Slot slot = ReadSlot(file, 0);
  EXPECT_EQ(slot.marker, 0xA5);
  // Kind 2 is a node session; the local console session in the next test gets kind 1.
  EXPECT_EQ(slot.kind, 2);
  EXPECT_EQ(slot.node, 3);
  EXPECT_EQ(slot.state, 1);
  EXPECT_EQ(slot.name, "");
  EXPECT_EQ(slot.ticket, 0u);
  EXPECT_EQ(slot.pid, (uint32_t)a.pid);
  EXPECT_GE(slot.time, before);
  EXPECT_LE(slot.time, after);
  EXPECT_TRUE(slot.reserved_zero);

  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Built under a temporary name and linked into place: nothing else is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // "1 0 1" means accepted, no error and ticket 1; the record keeps state 1 and gains the name and
  // ticket.
  ASSERT_EQ(Call(a, "request Dragon"), "1 0 1");
  slot = ReadSlot(ReadBytes(path), 0);
  EXPECT_EQ(slot.state, 1);
  EXPECT_EQ(slot.name, "Dragon");
  EXPECT_EQ(slot.ticket, 1u);
  EXPECT_TRUE(slot.reserved_zero);

  // Detaching clears the state, name and ticket but keeps the marker, so the record stays in the
  // file for a later session to take.
  ASSERT_EQ(Call(a, "shutdown"), "shut");
  slot = ReadSlot(ReadBytes(path), 0);
  EXPECT_EQ(slot.marker, 0xA5);
  EXPECT_EQ(slot.state, 0);
  EXPECT_EQ(slot.name, "");
  EXPECT_EQ(slot.ticket, 0u);
}

TEST_F(ReservationTest, SlotsAreAppendedPerIdentityAndTakenOverLater) {
  Session &a = Start(false, 1);
  ASSERT_EQ(Call(a, "attach"), "0 0 0");
  Session &b = Start(false, 2);
  ASSERT_EQ(Call(b, "attach"), "0 0 1");
  // The header plus two records.
  EXPECT_EQ(ReadBytes(path).size(), 384u);

  // A third session of node 1, once the first has ended, reuses its slot.
  ASSERT_EQ(Call(a, "shutdown"), "shut");
  Session &c = Start(false, 1);
  // Node 1 takes back slot 0 once a has ended, while the local console gets a new slot 2, so the
  // file ends at 512 bytes.
  ASSERT_EQ(Call(c, "attach"), "0 0 0");
  // The local console is an identity of its own.
  Session &d = Start(true, 9);
  ASSERT_EQ(Call(d, "attach"), "0 0 2");

  std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 512u);
  struct Expected {
    uint8_t kind;
    uint16_t node;
    pid_t pid;
  } expected[] = {{2, 1, c.pid}, {2, 2, b.pid}, {1, 0, d.pid}};
  for (uint32_t i = 0; i < 3; i++) {
    Slot slot = ReadSlot(file, i);
    EXPECT_EQ(slot.kind, expected[i].kind) << i;
    EXPECT_EQ(slot.node, expected[i].node) << i;
    EXPECT_EQ(slot.state, 1) << i;
    EXPECT_EQ(slot.pid, (uint32_t)expected[i].pid) << i;
  }

  // A session killed without detaching leaves its slot to the next session
  // of its identity.
  Kill(b);
  Session &e = Start(false, 2);
  // e takes the slot left by the killed b, and the file does not grow.
  EXPECT_EQ(Call(e, "attach"), "0 0 1");
  EXPECT_EQ(ReadBytes(path).size(), 512u);
}

TEST_F(ReservationTest, TicketsAreFirstComeFirstServed) {
  Session &a = Start(false, 1);
  Session &b = Start(false, 2);
  Session &c = Start(false, 3);
  Session &d = Start(false, 4);
  for (Session *session : {&a, &b, &c, &d}) ASSERT_EQ(Call(*session, "attach").substr(0, 4), "0 0 ");

  EXPECT_EQ(Call(a, "request DOOR"), "1 0 1");
  EXPECT_EQ(Call(a, "wait"), "1 0");
  // Each new ticket for a name comes after every live ticket for it: b gets 2 and c gets 3, and
  // both wait behind a's 1.
  EXPECT_EQ(Call(b, "request DOOR"), "1 0 2");
  EXPECT_EQ(Call(c, "request DOOR"), "1 0 3");
  EXPECT_EQ(Call(b, "wait"), "0 0");
  EXPECT_EQ(Call(c, "wait"), "0 0");
  // Another name queues on its own.
  EXPECT_EQ(Call(d, "request VAULT"), "1 0 1");
  EXPECT_EQ(Call(d, "wait"), "1 0");

  EXPECT_EQ(Call(a, "end"), "1 0");
  // With a's ticket gone, b's 2 is now the lowest.
  EXPECT_EQ(Call(b, "wait"), "1 0");
  EXPECT_EQ(Call(c, "wait"), "0 0");
  // A new request queues behind every live ticket for the name.
  EXPECT_EQ(Call(a, "request DOOR"), "1 0 4");
  EXPECT_EQ(Call(b, "end"), "1 0");
  EXPECT_EQ(Call(c, "wait"), "1 0");
  EXPECT_EQ(Call(a, "wait"), "0 0");
  EXPECT_EQ(Call(c, "end"), "1 0");
  EXPECT_EQ(Call(a, "wait"), "1 0");
}

TEST_F(ReservationTest, HolderKilledWithSigkillReleasesItsClaim) {
  Session &a = Start(false, 1);
  Session &b = Start(false, 2);
  ASSERT_EQ(Call(a, "attach"), "0 0 0");
  ASSERT_EQ(Call(b, "attach"), "0 0 1");
  ASSERT_EQ(Call(a, "request DOOR"), "1 0 1");
  ASSERT_EQ(Call(a, "wait"), "1 0");
  ASSERT_EQ(Call(b, "request DOOR"), "1 0 2");
  ASSERT_EQ(Call(b, "wait"), "0 0");

  Kill(a);
  // Its record still names DOOR with ticket 1, but nobody owns the slot.
  Slot dead = ReadSlot(ReadBytes(path), 0);
  EXPECT_EQ(dead.name, "DOOR");
  EXPECT_EQ(dead.ticket, 1u);
  // b's wait succeeds, although the dead record still names DOOR with a lower ticket.
  EXPECT_EQ(Call(b, "wait"), "1 0");
}

TEST_F(ReservationTest, EqualTicketsGoToTheLowerSlotAndDrawingBlocks) {
  Session &a = Start(false, 1);
  Session &b = Start(false, 2);
  ASSERT_EQ(Call(a, "attach"), "0 0 0");
  ASSERT_EQ(Call(b, "attach"), "0 0 1");

  // Both sessions hold ticket 5 for GATE; a is in slot 0 and b is in slot 1, so a goes first.
  ASSERT_EQ(Call(a, "own 1 5 GATE"), "1");
  ASSERT_EQ(Call(b, "own 1 5 GATE"), "1");
  EXPECT_EQ(Call(b, "wait"), "0 0");
  EXPECT_EQ(Call(a, "wait"), "1 0");
  EXPECT_EQ(Call(a, "end"), "1 0");
  EXPECT_EQ(Call(b, "wait"), "1 0");
  EXPECT_EQ(Call(b, "end"), "1 0");

  // A session still drawing its ticket holds everyone with that name back,
  // whatever their tickets; once drawn, the smaller ticket goes first.
  ASSERT_EQ(Call(a, "own 3 0 GATE"), "1");
  ASSERT_EQ(Call(b, "own 1 1 GATE"), "1");
  EXPECT_EQ(Call(b, "wait"), "0 0");
  ASSERT_EQ(Call(a, "own 1 9 GATE"), "1");
  EXPECT_EQ(Call(a, "wait"), "0 0");
  EXPECT_EQ(Call(b, "wait"), "1 0");
  // Tickets compare as 64-bit numbers.
  ASSERT_EQ(Call(b, "own 1 4294967296 GATE"), "1");
  EXPECT_EQ(Call(b, "wait"), "0 0");
  EXPECT_EQ(Call(a, "wait"), "1 0");
}

TEST_F(ReservationTest, NamesAndCallOrderAreChecked) {
  AttachHere();
  struct Case {
    const char *name;
    bool accepted;
  } cases[] = {
      {"A", true},
      {"0123456789012345678901234567890", true},
      {" ~ both ends printable", true},
      {"", false},
      {"01234567890123456789012345678901", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"caf\xe9", false},
      {nullptr, false},
  };
  // The longest accepted name has 31 characters and 32 is refused; space and tilde are accepted at
  // the ends, while tab, 0x7f and a byte above 0x7f are refused, as are an empty name and null.
  for (const Case &c : cases) {
    od_control.last_error = 0;
    EXPECT_EQ(od_reserve_request(c.name), c.accepted) << (c.name ? c.name : "null");
    EXPECT_EQ(od_control.last_error, c.accepted ? 0 : ERR_PARAMETER);
    if (c.accepted) {
      // A lone session is granted at once, and ending it lets the next case request again.
      EXPECT_EQ(od_reserve_wait(0), 1);
      EXPECT_TRUE(od_reserve_end());
    }
  }

  // No request pending.
  EXPECT_EQ(od_reserve_wait(0), -1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_FALSE(od_reserve_end());
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);

  ASSERT_TRUE(od_reserve_request("A"));
  od_control.last_error = 0;
  // A second request while one is pending is refused.
  EXPECT_FALSE(od_reserve_request("B"));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_EQ(od_reserve_wait_until(0, 1000), -1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  // A deadline already passed answers without looking at the file.
  od_control.last_error = 0;
  EXPECT_EQ(od_reserve_wait_until(0, 0), 0);
  EXPECT_EQ(od_control.last_error, 0);
  EXPECT_EQ(od_reserve_wait(1000), 1);
  // The request is still granted at once, as no other session is attached.
  EXPECT_EQ(od_reserve_wait_until(UINT32_MAX, 999), 1);
  EXPECT_TRUE(od_reserve_end());

  // Too late to configure, and refused outright once the exit has begun.
  od_control.last_error = 0;
  // Configure is refused while running, with ERR_PARAMETER.
  EXPECT_FALSE(od_reserve_configure(path.c_str()));
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  eODLifecycleState = kODStateExiting;
  od_control.last_error = 0;
  EXPECT_FALSE(od_reserve_request("A"));
  // Once the exit has begun, requests fail with ERR_GENERALFAILURE and not ERR_PARAMETER.
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  eODLifecycleState = kODStateRunning;
}

TEST_F(ReservationTest, FailureDetachesWithALogLine) {
  AttachHere();
  std::string log = (dir / "DOOR.LOG").string();
  od_control.log_disabled = 0;
  // The messages are cleared, defaults loaded and day and month names filled in, so the logger can
  // format the failure line into DOOR.LOG.
  for (const char *&message : od_control.log_messages) message = nullptr;
  ODLogSetDefaults();
  ODCopyField(od_control.log_file_name, log.c_str());
  for (int i = 0; i < 7; i++) od_control.day_names[i] = kDayNames[i];
  for (int i = 0; i < 12; i++) od_control.month_names[i] = kMonthNames[i];

  ASSERT_TRUE(od_reserve_request("DOOR"));
  // The descriptor now reads an empty file: the next wait step fails.
  int empty = open((dir / "empty").c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(empty, 0);
  // dup2 keeps the library's descriptor number but points it at an empty file opened read-only.
  ASSERT_EQ(dup2(empty, hODReserveFile), hODReserveFile);
  close(empty);

  // The failed step detaches the session: -1 with ERR_GENERALFAILURE, not active, descriptor reset
  // to -1, and a line in the log.
  EXPECT_EQ(od_reserve_wait(0), -1);
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  EXPECT_TRUE(bODReserveDetached);
  EXPECT_FALSE(bODReserveActive);
  EXPECT_EQ(hODReserveFile, -1);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("  Reservation synchronization failed; detached.\n"), std::string::npos) << text;

  od_control.last_error = 0;
  // After detaching, a request fails with ERR_GENERALFAILURE, while wait and end, with no request
  // pending, fail with ERR_PARAMETER.
  EXPECT_FALSE(od_reserve_request("DOOR"));
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  od_control.last_error = 0;
  EXPECT_EQ(od_reserve_wait(0), -1);
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
  od_control.last_error = 0;
  EXPECT_FALSE(od_reserve_end());
  EXPECT_EQ(od_control.last_error, ERR_PARAMETER);
}

TEST_F(ReservationTest, DescriptorIsNotInheritedByChildren) {
  // Once as the file's creator, once opening the existing file.
  for (int round = 0; round < 2; round++) {
    eODLifecycleState = kODStateNotStarted;
    bODInitialized = 0;
    AttachHere();
    // The shell's $$ is the forked child, so the check exits 0 only when that descriptor number is
    // absent after exec.
    std::string check = "[ ! -e /proc/$$/fd/" + std::to_string(hODReserveFile) + " ]";
    pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", check.c_str(), (char *)nullptr);
      // 127 signals that exec itself failed.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << round;
    // Detaching lets the second round attach again, this time to the file the first round left.
    ODReserveSessionShutdown();
  }
}

TEST_F(ReservationTest, DetachAtExitWaitsOutABusyRecord) {
  AttachHere();
  // Another process reads this session's record under a lock for a while.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t reader = fork();
  if (reader == 0) {
    // Takes a shared lock on bytes 129 to 255, all of record 0 except its first byte; F_SETLK does
    // not wait, so a failure exits with 1.
    int file = open(path.c_str(), O_RDONLY);
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 128 + 1;
    lock.l_len = 127;
    if (file < 0 || fcntl(file, F_SETLK, &lock) != 0) _exit(1);
    WriteLine(ready[1], "locked");
    usleep(300000);
    _exit(0);
  }
  // Shutdown starts only after the lock is known to be held.
  ASSERT_EQ(ReadLine(ready[0]), "locked");
  close(ready[0]);
  close(ready[1]);

  eODLifecycleState = kODStateExiting;
  od_control.last_error = 0;
  // Detaching during the exit waits until the reader lets go, then writes state 0, with no error.
  ODReserveSessionShutdown();
  EXPECT_EQ(od_control.last_error, 0);
  EXPECT_FALSE(bODReserveActive);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(ReadSlot(ReadBytes(path), 0).state, 0);
}

TEST_F(ReservationTest, SessionsCreatingTheFileTogetherAllAttach) {
  const int count = 8;
  for (int i = 0; i < count; i++) Start(false, (uint16_t)(10 + i));
  // Every child is told to attach before any reply is read, so they race to create the file; each
  // must get a distinct slot from 0 to 7 and a single header.
  for (Session &session : sessions) WriteLine(session.to_child, "attach");
  std::vector<bool> taken(count, false);
  for (Session &session : sessions) {
    // Start values that a valid reply cannot produce.
    unsigned result = 9, error = 9, slot = 99;
    ASSERT_EQ(sscanf(ReadLine(session.from_child).c_str(), "%u %u %u", &result, &error, &slot), 3);
    EXPECT_EQ(result, 0u);
    ASSERT_LT(slot, (unsigned)count);
    EXPECT_FALSE(taken[slot]);
    taken[slot] = true;
  }
  std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 128u + 128u * count);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 128), ExpectedHeader());
}

TEST_F(ReservationTest, CreatorKilledHalfWayLeavesNoIncompleteFile) {
  // The creator dies in the middle of writing the header (SIGXFSZ at 100
  // bytes). The file must not appear half-written under its name, or every
  // later session would wait for a header that never comes and fail.
  Session &creator = Start(false, 1);
  // A limit of 100 bytes makes the creator die with SIGXFSZ before the 128-byte header is
  // complete.
  ASSERT_EQ(Call(creator, "limit 100"), "0");
  WriteLine(creator.to_child, "attach");
  int status = 0;
  ASSERT_EQ(waitpid(creator.pid, &status, 0), creator.pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  close(creator.to_child);
  close(creator.from_child);
  // The child was already reaped, so TearDown's Kill skips it.
  creator.pid = -1;
  EXPECT_FALSE(std::filesystem::exists(path));

  Session &next = Start(false, 2);
  // The next session creates the file afresh in slot 0.
  EXPECT_EQ(Call(next, "attach"), "0 0 0");
  std::vector<uint8_t> file = ReadBytes(path);
  ASSERT_EQ(file.size(), 256u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 128), ExpectedHeader());
}

TEST_F(ReservationTest, FilesWithInvalidContentAreRefused) {
  // Each case runs in its own child, all at once: the incomplete header is
  // waited for 20 s before it is refused.
  struct Case {
    const char *what;
    size_t offset;
    uint8_t value;
    int16_t error;
  } cases[] = {
      {"wrong magic", 2, 'X', ERR_FILEREAD},
      {"wrong slot size", 10, 64, ERR_FILEREAD},
      {"record of unknown kind", 128 + 2, 7, ERR_FILEREAD},
      {"record with a state above 3", 128 + 5, 4, ERR_FILEREAD},
      {"record with a name of 32", 128 + 6, 32, ERR_FILEREAD},
      {"header never completed", 1, 0, ERR_FILEREAD},
  };
  for (const Case &c : cases) {
    std::string file = (dir / c.what).string();
    // Each case changes one byte of an otherwise valid file of a header and one record for node 5;
    // the last case clears the header byte at 1.
    std::vector<uint8_t> bytes = ExpectedHeader();
    bytes.resize(256, 0);
    bytes[128 + 1] = 0xA5;
    bytes[128 + 2] = 2;
    bytes[128 + 3] = 5;
    bytes[128 + 5] = 0;
    bytes[c.offset] = c.value;
    std::ofstream(file, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    // Every child is started before any reply is read, so the waits run side by side.
    sessions.push_back(Spawn(file, false, 1));
    WriteLine(sessions.back().to_child, "attach");
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    // A refused attach replies with 9, the case's error and slot 0.
    EXPECT_EQ(ReadLine(sessions[i].from_child), "9 " + std::to_string(cases[i].error) + " 0") << cases[i].what;
  }
}

TEST_F(ReservationTest, TwoSessionsWithTheSameIdentity) {
  // The second of each pair gives up after 20 s, holding its file's header
  // lock meanwhile; the pairs use a file each so that they run side by side.
  std::string console_path = (dir / "console.dat").string();
  Session &node = Start(false, 5);
  sessions.push_back(Spawn(console_path, true, 0));
  Session &console = sessions.back();
  ASSERT_EQ(Call(node, "attach"), "0 0 0");
  ASSERT_EQ(Call(console, "attach"), "0 0 0");
  Session &node_again = Start(false, 5);
  // A local session with node 3 still matches the first console, so it is refused like the second
  // node 5 session.
  sessions.push_back(Spawn(console_path, true, 3));  // the node does not count
  Session &console_again = sessions.back();
  WriteLine(node_again.to_child, "attach");
  WriteLine(console_again.to_child, "attach");
  // Both repeated identities are refused with result 9 and error 8.
  EXPECT_EQ(ReadLine(node_again.from_child), "9 8 0");
  EXPECT_EQ(ReadLine(console_again.from_child), "9 8 0");

  // The first sessions are untouched and keep working.
  EXPECT_EQ(Call(node, "request DOOR"), "1 0 1");
  EXPECT_EQ(Call(node, "wait"), "1 0");
  // The refused sessions added no record to either file.
  EXPECT_EQ(ReadBytes(path).size(), 256u);
  EXPECT_EQ(ReadBytes(console_path).size(), 256u);
}

}  // namespace
