"""A BBS host for the end-to-end tests.

It does what a real host does when a caller opens a door: it writes a drop
file into a short node directory, starts the door program there with the
caller's connection, and reads the drop file back after the door has ended.
The caller's side of the connection is a terminal program: an independent
emulator (pyte) that decodes the door's bytes as CP437 or UTF-8 and keeps the
screen with its colours.

Connections, each the way hosts hand them over:
    "pipe"        standard input and output are pipes
    "pty"         standard input and output are a pseudo-terminal, which is
                  also the door's controlling terminal
    "socket"      an inherited TCP socket (DOOR.SYS "COM0:SOCKETn",
                  DOOR32.SYS comm type 1 with the SOCKET option, TALVEN.DRP "socket")
    "telnet"      the same, speaking telnet (DOOR32.SYS comm type 2)
    "telnet-stdio"  a telnet socket that is the door's standard input and
                  output (DOOR32.SYS comm type 2 with handle 0)
    "descriptor"  an inherited pseudo-terminal in raw mode, used like
                  standard input and output (TALVEN.DRP "serial")

Typical use:
    host = BbsHost()
    conn = host.connection("socket")
    host.write_drop_file("door.sys", drop.door_sys(com=f"COM0:SOCKET{conn.fd}"))
    session = host.start(door, conn)
    session.wait_for("READY")
    session.send(b"q")
    assert session.wait_exit() == 0
    host.read_drop_file("door.sys")
"""
import codecs
import contextlib
import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import threading
import time
import tty
from pathlib import Path

import pyte

SCREEN_COLUMNS = 80
SCREEN_ROWS = 25

FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"

# Telnet bytes the caller's side must take out of the door's output.
IAC, SB, SE, WILL, WONT, DO, DONT = 0xFF, 0xFA, 0xF0, 0xFB, 0xFC, 0xFD, 0xFE


class Connection:
    """The caller's end of one connection and the door's end to hand over."""

    kind = None

    def __init__(self):
        self.fd = None            # descriptor number the door inherits, if any
        self.host_fd = None       # the caller's end, read and written by the host
        self.child_stdin = subprocess.DEVNULL
        self.child_stdout = subprocess.DEVNULL
        self.pass_fds = ()
        self.controlling_terminal = False

    def after_start(self):
        """Closes the host's copies of what now belongs to the door."""

    def write(self, data):
        os.write(self.host_fd, data)

    def drop(self, process, how):
        raise NotImplementedError

    def close(self):
        if self.host_fd is not None:
            try:
                os.close(self.host_fd)
            except OSError:
                pass
            self.host_fd = None


class PipeConnection(Connection):
    kind = "pipe"

    def __init__(self):
        super().__init__()
        self._door_in, self._keys = os.pipe()
        self._screen, self._door_out = os.pipe()
        self.child_stdin, self.child_stdout = self._door_in, self._door_out
        self.host_fd = self._screen

    def after_start(self):
        os.close(self._door_in)
        os.close(self._door_out)

    def write(self, data):
        os.write(self._keys, data)

    def drop(self, process, how):
        process.send_signal(signal.SIGHUP)

    def close(self):
        super().close()
        if self._keys is not None:
            os.close(self._keys)
            self._keys = None


class PtyConnection(Connection):
    """A terminal line; the door's controlling terminal unless passed as a descriptor."""

    def __init__(self, as_descriptor, speed):
        super().__init__()
        self.host_fd, self.slave = pty.openpty()
        if speed is not None:
            attributes = termios.tcgetattr(self.slave)
            attributes[4] = attributes[5] = speed
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.kind = "descriptor" if as_descriptor else "pty"
        if as_descriptor:
            # A host configures its line before handing it over.
            tty.setraw(self.slave)
            self.fd = self.slave
            self.pass_fds = (self.slave,)
        else:
            self.child_stdin = self.child_stdout = self.slave
            self.controlling_terminal = True
        self.original_settings = termios.tcgetattr(self.slave)

    def terminal_settings(self):
        return termios.tcgetattr(self.slave)

    def drop(self, process, how):
        if how == "signal" or self.kind == "descriptor":
            process.send_signal(signal.SIGHUP)
        else:
            self.close()  # the line goes down: the kernel hangs up the terminal

    def close(self):
        super().close()
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None


class SocketConnection(Connection):
    """A TCP connection on 127.0.0.1, or with pair a socketpair, as hosts
    that hand the door one end of their own; with on_stdio the door gets it
    as its standard input and output."""

    def __init__(self, telnet, pair=False, on_stdio=False):
        super().__init__()
        self.kind = "telnet" if telnet else "socket"
        if pair:
            self.caller, self.door_socket = socket.socketpair()
        else:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                self.caller = socket.create_connection(listener.getsockname(), timeout=10)
                self.door_socket, _ = listener.accept()
        self.caller.settimeout(None)
        if on_stdio:
            self.fd = 0
            self.child_stdin = self.child_stdout = self.door_socket.fileno()
        else:
            self.fd = self.door_socket.fileno()
            self.pass_fds = (self.fd,)
        self.host_fd = self.caller.fileno()

    def after_start(self):
        self.door_socket.close()

    def write(self, data):
        self.caller.sendall(data)

    def drop(self, process, how):
        if how == "shutdown":
            self.caller.shutdown(socket.SHUT_RDWR)
        else:
            self.close()

    def close(self):
        if self.host_fd is not None:
            self.caller.close()
            self.host_fd = None


class TelnetDecoder:
    """Takes the telnet escaping and commands out of what the door sends."""

    def __init__(self):
        self.state = "data"

    def decode(self, data):
        out = bytearray()
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                elif byte == 0x0D:
                    self.state = "cr"
                else:
                    out.append(byte)
            elif self.state == "cr":
                out.append(0x0D)
                self.state = "data"
                if byte == IAC:
                    self.state = "iac"
                elif byte == 0x0D:
                    self.state = "cr"
                elif byte != 0x00:
                    out.append(byte)
            elif self.state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self.state = "option"
                elif byte == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if byte == SE else "sb"
        return bytes(out)


class Session:
    """One running door process and the caller's terminal watching it."""

    def __init__(self, process, connection, charset, facts_path, stderr_path):
        self.process = process
        self.connection = connection
        self.facts_path = facts_path
        self._stderr_path = stderr_path
        self._screen = pyte.Screen(SCREEN_COLUMNS, SCREEN_ROWS)
        self._stream = pyte.Stream(self._screen)
        self._decoder = codecs.getincrementaldecoder(charset)(errors="replace")
        self._telnet = TelnetDecoder() if connection.kind == "telnet" else None
        self._raw = bytearray()
        self._last_data = time.monotonic()
        self._changed = threading.Condition()
        self._stop = threading.Event()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.status = None

    def _read(self):
        while not self._stop.is_set():
            fd = self.connection.host_fd
            if fd is None:
                return
            try:
                ready, _, _ = select.select([fd], [], [], 0.05)
                if not ready:
                    continue
                data = os.read(fd, 4096)
            except (OSError, ValueError):
                return
            if not data:
                return
            with self._changed:
                self._raw += data
                self._last_data = time.monotonic()
                if self._telnet is not None:
                    data = self._telnet.decode(data)
                self._stream.feed(self._decoder.decode(data))
                self._changed.notify_all()

    # ---- The caller's keys and screen ----

    def send(self, keys):
        """Sends the bytes as the caller's terminal would (no escaping added)."""
        if isinstance(keys, str):
            keys = keys.encode("latin-1")
        self.connection.write(keys)

    def output(self):
        """Every byte the door sent, as it came over the connection."""
        with self._changed:
            return bytes(self._raw)

    def screen_lines(self):
        with self._changed:
            return [line.rstrip() for line in self._screen.display]

    def screen_text(self):
        return "\n".join(self.screen_lines())

    def cell(self, row, column):
        """The character and colours at a 0-based row and column (a pyte Char)."""
        with self._changed:
            return self._screen.buffer[row][column]

    def cursor(self):
        """The terminal's cursor: its 0-based row and column and the
        attributes that the next text gets (a pyte Char)."""
        with self._changed:
            cursor = self._screen.cursor
            return cursor.y, cursor.x, cursor.attrs

    def find(self, text):
        """(row, column) of the first place the text stands on screen, or None."""
        for row, line in enumerate(self.screen_lines()):
            column = line.find(text)
            if column >= 0:
                return row, column
        return None

    def wait_for(self, text, timeout=10, settle=0.15):
        """Waits until the text stands on the screen and the door has then
        sent nothing for `settle` seconds (so the rest of that screen is drawn
        too, at most 2 s more); fails with the screen shown."""
        self._wait(lambda: text in self.screen_text(), f"{text!r} on screen", timeout)
        deadline = time.monotonic() + 2
        with self._changed:
            while True:
                quiet = time.monotonic() - self._last_data
                if quiet >= settle or time.monotonic() >= deadline:
                    return True
                self._changed.wait(settle - quiet)

    def wait_for_output(self, data, count=1, timeout=10):
        """Waits until the bytes came over the connection `count` times."""
        return self._wait(lambda: self.output().count(data) >= count, f"{count} x {data!r} sent", timeout)

    def _wait(self, condition, what, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                if condition():
                    return True
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(min(left, 0.1))
        raise AssertionError(f"timed out waiting for {what}; status {self.process.poll()}; screen:\n"
                             f"{self.screen_text()}\nstderr: {self.stderr()!r}")

    @contextlib.contextmanager
    def typing(self, keys=b" ", every=0.5):
        """Keeps the caller pressing keys (so the door sees no inactivity)
        for as long as the block runs or the door lives."""
        stop = threading.Event()

        def press():
            while not stop.wait(every) and self.process.poll() is None:
                try:
                    self.send(keys)
                except OSError:
                    return

        thread = threading.Thread(target=press, daemon=True)
        thread.start()
        try:
            yield
        finally:
            stop.set()
            thread.join()

    # ---- The connection and the process ----

    def drop_carrier(self, how=None):
        """Drops the line the way its channel does: SIGHUP for standard input
        and output and inherited descriptors (how="signal" on a terminal),
        hanging up the terminal, closing the socket (how="shutdown" shuts it
        down instead)."""
        self.connection.drop(self.process, how)

    def stop_reading(self):
        """The caller's side stops taking what the door sends (a stalled host)."""
        self._stop.set()
        self._reader.join()

    def wait_exit(self, timeout=30):
        """The exit status once the door has ended."""
        try:
            self.status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"door still running after {timeout} s; screen:\n{self.screen_text()}")
        self._reader.join(timeout=2)
        return self.status

    def stderr(self):
        return self._stderr_path.read_bytes() if self._stderr_path.exists() else b""

    def facts(self):
        """What start-up made of the session, as the test door reports it."""
        text = self.facts_path.read_text(encoding="utf-8", errors="replace")
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stop.set()
        self._reader.join(timeout=2)
        self.connection.close()


class BbsHost:
    """A host with one short node directory; the door starts in it."""

    def __init__(self):
        self.node_dir = Path(tempfile.mkdtemp(prefix="node"))
        self.work_dir = Path(tempfile.mkdtemp(prefix="host"))
        self.sessions = []

    def connection(self, kind, speed=None, pair=False):
        """pair: a socketpair instead of TCP for "socket" and "telnet"."""
        if kind == "pipe":
            return PipeConnection()
        if kind in ("pty", "descriptor"):
            return PtyConnection(kind == "descriptor", speed)
        if kind in ("socket", "telnet"):
            return SocketConnection(kind == "telnet", pair)
        if kind == "telnet-stdio":
            return SocketConnection(True, pair, on_stdio=True)
        raise ValueError(f"unknown connection kind {kind!r}")

    def write_drop_file(self, name, content):
        path = self.node_dir / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode("latin-1"))
        return path

    def read_drop_file(self, name):
        return (self.node_dir / name).read_bytes()

    def start(self, program, connection, args=(), env=None, charset="cp437", faketime=None, file_limit=None,
              descriptors=None):
        """Starts the door in the node directory.

        env adds to (or, with None values, removes from) a clean environment
        holding PATH, LANG=C and the sanitizer options. faketime is a
        libfaketime setting such as "+0 x60" (the door's clocks then
        run 60 times as fast). file_limit caps the size of every file the
        door writes (RLIMIT_FSIZE), and the door then gets no SIGXFSZ: its
        writes stop short as on a full disk. descriptors ({number: fd})
        leaves the door further descriptors open under those numbers, as a
        host's own open files are.
        """
        descriptors = descriptors or {}
        facts_path = self.work_dir / f"facts-{len(self.sessions)}"
        stderr_path = self.work_dir / f"stderr-{len(self.sessions)}"
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C",
            "SESSION_DOOR_FACTS": str(facts_path),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if faketime is not None:
            environment["LD_PRELOAD"] = FAKETIME_LIBRARY
            environment["FAKETIME"] = faketime
            environment["FAKETIME_DONT_RESET"] = "1"
            # The sanitizer runtime then no longer comes first.
            asan = environment.get("ASAN_OPTIONS", "")
            environment["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value

        def become_session_leader():
            if connection.controlling_terminal:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if file_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
            for number, fd in descriptors.items():
                os.dup2(fd, number)

        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(
                [str(Path(program).resolve()), *args], cwd=self.node_dir, env=environment,
                stdin=connection.child_stdin, stdout=connection.child_stdout, stderr=stderr,
                pass_fds=(*connection.pass_fds, *descriptors), start_new_session=True,
                preexec_fn=become_session_leader)
        connection.after_start()
        session = Session(process, connection, charset, facts_path, stderr_path)
        self.sessions.append(session)
        return session

    def run(self, program, args=(), env=None, timeout=30):
        """Runs a door that is expected to end on its own with nothing to read
        (fatal start-up messages): returns (status, stderr)."""
        session = self.start(program, self.connection("pipe"), args=args, env=env)
        return session.wait_exit(timeout), session.stderr()

    def close(self):
        for session in self.sessions:
            session.close()
        shutil.rmtree(self.node_dir, ignore_errors=True)
        shutil.rmtree(self.work_dir, ignore_errors=True)


# ---------------------------------------------------------------------------
# Drop files, written as hosts write them (text files with CR LF line ends).
# Each writer takes the facts a test varies; the rest are fixed filler.

def _text(*lines):
    return "".join(f"{line}\r\n" for line in lines)


def dorinfo(com="COM1", speed=38400, first="MARY", last="CALLER", minutes=45, graphics=1,
            bbs="THE GRAVEYARD BBS"):
    return _text(bbs, "JOHN", "SYSOPSON", com, f"{speed} BAUD,N,8,1", "0", first, last,
                 "SALEM, MA", graphics, 50, minutes)


def door_sys(com="COM1:", speed=57600, node=1, name="MARY CALLER", minutes=60, graphics="GR",
             user_number=42, alias="NIGHT OWL"):
    return _text(com, speed, "8", node, speed, "Y", "Y", "Y", "Y", name, "Salem, MA",
                 "555-1234", "555-5678", "SECRET", 100, 7, "10/30/24", 3600, minutes, graphics,
                 24, "N", "1,2,3", "1", "12/31/99", user_number, "Z", 5, 6, 7, 999,
                 "01/02/80", "C:\\BBS", "C:\\BBS\\GEN", "JOHN SYSOPSON", alias, "23:00", "Y",
                 "N", "Y", 7, 0, "12/31/99", "12:34", "11:22", 32768, 0, 100, 200,
                 "Likes ghosts", 0, 3)


def door_sys_short(name="MARY CALLER", port=1, speed=9600, minutes=30, graphics="G"):
    """The short DOOR.SYS whose first line is the caller's name."""
    return _text(name, port, speed, minutes, graphics)


def chain_txt(user_number=42, alias="NIGHT OWL", name="MARY CALLER", seconds=3600, speed=19200, port=2):
    return _text(user_number, alias, name, "", 21, "F", 0, "10/31/24", 80, 25, 30, 0, 0, 1, 1,
                 seconds, "C:\\BBS\\GEN\\", "C:\\BBS\\DATA\\", "CALLS.LOG", speed, port,
                 "THE GRAVEYARD BBS", "JOHN SYSOPSON", 0, 0, 0, 0, 0, 0, "8N1")


def sfdoors_dat(user_number=42, name="MARY CALLER", speed=38400, port=2, minutes=45, rip="FALSE"):
    return _text(user_number, name, "SECRET", "MARY", speed, port, minutes, 1234, "C:\\SF",
                 "TRUE", 30, 5, 6, 1000, 754, 2000, "FALSE", "FALSE", 0, 0, "TRUE", 1000, 2000,
                 1, 0, 0, 0, 10, 20, 30, "555-1234", "SALEM, MA", 0, rip, "FALSE", 0, 4, 1016, 0)


def callinfo_bbs(name="MARY CALLER", minutes=45, com="COM2", speed=9600):
    lines = [name, 3, "SALEM, MA", 30, minutes, "COLOR", "SECRET"] + ["x"] * 9 + ["555-1234"]
    lines += ["x"] * 5 + [24] + ["x"] * 5 + [com, "x", speed]
    return _text(*lines)


def tribbs_sys(user_number=42, name="MARY CALLER", minutes=45, port=2, speed=28800,
               alias="NIGHT OWL", rip="N"):
    return _text(user_number, name, "Secret", 30, "Y", "Y", minutes, "555-1234", "SALEM, MA",
                 "12/31/99", 1, port, speed, speed, "Y", "N", "THE GRAVEYARD", "JOHN SYSOPSON",
                 alias, rip)


def door32_sys(comm_type=2, handle=0, speed=38400, user_number=42, name="MARY CALLER",
               alias="NIGHT OWL", minutes=45, emulation=1, node=1):
    return _text(comm_type, handle, speed, "GRAVEYARD BBS", user_number, name, alias, 30,
                 minutes, emulation, node)


def talven_drp(kind="stdio", descriptor="", name="Mary Caller", user_id="bbs:42", rip="N",
               deadline="", charset="IBM437", local_display="Y", node=1):
    """TALVEN.DRP 1.0: 19 lines ended by line feeds."""
    lines = ["1.0", kind, descriptor, name, user_id, 80, 24, "Y", rip, "2.0.1", deadline, charset,
             "en-US", "door", "The Graveyard BBS", "John Sysopson", 250, node, local_display]
    return "".join(f"{line}\n" for line in lines).encode("utf-8")


# EXITINFO.BBS, basic record with its short tail: 476 bytes, little-endian.
EXITINFO_SIZE = 476
EXITINFO_BAUD = 0            # u16
EXITINFO_USER_NAME = 241     # string[35]: a length byte and 35 characters
EXITINFO_ATTRIBUTE = 360     # byte; 0x08 ANSI
EXITINFO_USER_NUMBER = 445   # u16


def exitinfo_bbs(baud=38400, user_name="OLD NAME", user_number=42):
    record = bytearray(EXITINFO_SIZE)
    record[EXITINFO_BAUD:EXITINFO_BAUD + 2] = baud.to_bytes(2, "little")
    name = user_name.encode("latin-1")[:35]
    record[EXITINFO_USER_NAME] = len(name)
    record[EXITINFO_USER_NAME + 1:EXITINFO_USER_NAME + 1 + len(name)] = name
    record[EXITINFO_ATTRIBUTE] = 0x08
    record[EXITINFO_USER_NUMBER:EXITINFO_USER_NUMBER + 2] = user_number.to_bytes(2, "little")
    return bytes(record)


def exitinfo_user_name(record):
    length = record[EXITINFO_USER_NAME]
    return record[EXITINFO_USER_NAME + 1:EXITINFO_USER_NAME + 1 + length].decode("latin-1")
