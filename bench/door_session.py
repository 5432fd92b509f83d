#!/usr/bin/python3
"""Benchmarks of a caller's session with the game door, each against a bare
program (bench/reference_door.cpp) measured in the same run.

The door is started the way a BBS host starts it for a caller on an
inherited loopback TCP socket: DOOR.SYS "COM0:SOCKETn" in a node directory,
the door's own copy in a game directory (it works in the directory of its
executable). Figures:

  start-up     process start to the last byte of the first screen (the sound
               screen), against the exec of reference_door writing the same
               bytes; goal under 3 times the reference
  key echo     a key sent in the handle entry screen until its echo is back,
               against reference_door echoing; goal a median under 2 ms
  idle lobby   CPU share of a door idling in the lobby (50 ms key polls, the
               walking figure every 8 s), against reference_door waking every
               50 ms; goal under 0.5% of one core
  idle wait    the same for a door waiting for a key on the sound screen (a
               waiting input call runs the kernel at least every 50 ms), against
               the same reference; goal under 0.5% of one core
  peak memory  the largest VmHWM of the idle doors, against reference_door's;
               goal under 4 MiB

Each figure is a median over rounds; the load average (1 minute) at its
start and end stands beside it.

    bench/door_session.py [--build DIR] [--rounds N] [--starts N] [--keys N] [--idle S]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import bbs_host as bbs  # noqa: E402
from figures import load, report  # noqa: E402
from idle_cpu import cpu_seconds  # noqa: E402

START_GOAL_RATIO = 3.0
ECHO_GOAL_MS = 2.0
IDLE_GOAL_PERCENT = 0.5
MEMORY_GOAL_KB = 4096

POLL_MS = 50             # the lobby's key poll, and the longest take of a waiting input call
QUIET_S = 0.3            # a screen is complete once the door is this long silent

# The caller's answers on the way from the door's start to the handle entry
# or the lobby: (text on a screen, the keys that answer it), taken in the
# order the screens come; keys of None are where the way ends.
ANSWERS = {
    "handle": [
        (b"[N] SILENT", b"n"),
        (b"[N] CREATE A NEW SURVIVOR", b"n"),   # a profile from an earlier round
        (b"CHOOSE YOUR SURVIVOR", None),
    ],
    "lobby": [
        (b"[N] SILENT", b"n"),
        (b"[C] CONTINUE WITH THIS SURVIVOR", b"c"),
        (b"CHOOSE YOUR SURVIVOR", b"Bench\r"),
        (b"[Y] YES, KEEP IT", b"y"),
        (b"CHOOSE M / F", b"m"),
        (b"CHOOSE YOUR CLASS", b"1"),
        (b"[W] WATCH THE 60-SECOND OPENING", b"g"),   # October only
        (b"[H] HALL OF FAME (STORY / DAILY)", None),
    ],
}


def switches(pid):
    """Context switches of the process so far: how often it went to sleep and woke up."""
    count = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        for line in (task / "status").read_text().splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                count += int(line.split()[1])
    return count


def peak_memory_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise RuntimeError(f"no VmHWM for process {pid}")


class Caller:
    """One caller on a loopback TCP connection, and the program serving them."""

    def __init__(self, program_args, cwd=None, env=None):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            self.socket = socket.create_connection(listener.getsockname(), timeout=10)
            door_socket, _ = listener.accept()
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.door_fd = door_socket.detach()
        self.received = bytearray()
        self.seen = 0
        self.program_args, self.cwd, self.env = program_args, cwd, env
        self.process = None

    def start(self):
        """Starts the program; returns the perf_counter time just before."""
        args = [a.replace("{fd}", str(self.door_fd)) for a in self.program_args]
        started = time.perf_counter()
        self.process = subprocess.Popen(args, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        pass_fds=(self.door_fd,), start_new_session=True)
        os.close(self.door_fd)
        return started

    def receive(self, timeout=10):
        self.socket.settimeout(timeout)
        data = self.socket.recv(65536)
        if not data:
            raise RuntimeError(f"{self.program_args[0]} hung up; status {self.process.poll()}")
        self.received += data
        return data

    def receive_total(self, length):
        while len(self.received) < length:
            self.receive()

    def expect(self, markers):
        """Reads until one of the markers comes after what was seen; returns its index."""
        while True:
            found = [(self.received.find(m, self.seen), i) for i, m in enumerate(markers)]
            found = [(at, i) for at, i in found if at >= 0]
            if found:
                at, index = min(found)
                self.seen = at + len(markers[index])
                return index
            self.receive()

    def settle(self):
        """Reads until the program has been silent for a while."""
        while True:
            try:
                self.receive(QUIET_S)
            except socket.timeout:
                self.seen = len(self.received)
                return

    def walk(self, way):
        """Answers the door's screens until the way ends."""
        answers = ANSWERS[way]
        markers = [marker for marker, _ in answers]
        while True:
            index = self.expect(markers)
            self.settle()
            key = answers[index][1]
            if key is None:
                return
            self.socket.sendall(key)

    def hang_up(self):
        self.socket.close()
        if self.process is None:
            os.close(self.door_fd)
            return
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Bench:
    def __init__(self, build):
        self.work = Path(tempfile.mkdtemp(prefix="gourlo-bench-"))
        self.game = self.work / "game"
        (self.game / "hub").mkdir(parents=True)
        shutil.copy2(build / "game" / "gourlo", self.game / "gourlo")
        self.reference = str(build / "bench" / "reference_door")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}

    def door(self):
        """A caller on a node of their own, with the drop file the host writes there."""
        node = Path(tempfile.mkdtemp(prefix="node", dir=self.work))
        caller = Caller([str(self.game / "gourlo")], cwd=node, env=self.env)
        (node / "door.sys").write_text(bbs.door_sys(com=f"COM0:SOCKET{caller.door_fd}"), encoding="latin-1")
        return caller

    def reference_door(self, *args):
        return Caller([self.reference, *args], env=self.env)

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def first_screen(bench, starts):
    """Start-up to the first screen: the door against a bare program sending its bytes."""
    door = bench.door()
    door.start()
    door.expect([b"SyncTERM: enable ANSI music in setup."])
    door.settle()
    screen = bytes(door.received)
    door.hang_up()
    screen_file = bench.work / "first-screen"
    screen_file.write_bytes(screen)

    def once(caller):
        started = caller.start()
        caller.receive_total(len(screen))
        elapsed = time.perf_counter() - started
        caller.hang_up()
        if bytes(caller.received[:len(screen)]) != screen:
            raise RuntimeError("the first screen differs between starts")
        return elapsed * 1000

    loads = [load()]
    door_ms, reference_ms = [], []
    for _ in range(starts):
        door_ms.append(once(bench.door()))
        reference_ms.append(once(bench.reference_door("write", str(screen_file), "{fd}")))
    loads.append(load())
    return report("start-up", statistics.median(door_ms), "ms", statistics.median(reference_ms),
                  "ratio", START_GOAL_RATIO, loads)


def round_trips(caller, keys, with_backspace):
    """Milliseconds from each key sent until its echo is back."""
    times = []
    for i in range(keys):
        key = bytes([ord("a") + i % 26])
        start = time.perf_counter()
        caller.socket.sendall(key)
        caller.expect([key])
        times.append((time.perf_counter() - start) * 1000)
        if with_backspace:
            # Keeps the entry short of its 55-character limit.
            caller.socket.sendall(b"\b")
            caller.expect([b"\b \b"])
    return times


def key_echo(bench, rounds, keys):
    """Key to echo in the handle entry screen, against a bare echo."""
    loads = [load()]
    door_ms, reference_ms = [], []
    for _ in range(rounds):
        door = bench.door()
        door.start()
        door.walk("handle")
        door_ms += round_trips(door, keys, with_backspace=True)
        door.hang_up()
        reference = bench.reference_door("echo", "{fd}")
        reference.start()
        reference_ms += round_trips(reference, keys, with_backspace=False)
        reference.hang_up()
    loads.append(load())
    return report("key echo", statistics.median(door_ms), "ms", statistics.median(reference_ms),
                  "value", ECHO_GOAL_MS, loads)


def idle(bench, rounds, seconds):
    """Idle CPU in the lobby and on a waiting screen, and the doors' peak memory,
    each round with the bare program waking as often as the lobby polls beside them."""
    shares, wakes = ([[] for _ in range(3)] for _ in range(2))
    door_kb, reference_kb = [], []
    loads = [load()]
    for _ in range(rounds):
        callers = [bench.door(), bench.door(), bench.reference_door("wake", "{fd}", str(POLL_MS))]
        try:
            for caller in callers:
                caller.start()
            callers[0].walk("lobby")
            callers[1].expect([b"[N] SILENT"])
            callers[1].settle()
            pids = [caller.process.pid for caller in callers]
            before = [(cpu_seconds(pid), switches(pid)) for pid in pids]
            wall_before = time.monotonic()
            time.sleep(seconds)
            wall = time.monotonic() - wall_before
            for i, (pid, (cpu, count)) in enumerate(zip(pids, before)):
                shares[i].append(100 * (cpu_seconds(pid) - cpu) / wall)
                wakes[i].append((switches(pid) - count) / wall)
            door_kb += [peak_memory_kb(pid) for pid in pids[:2]]
            reference_kb.append(peak_memory_kb(pids[2]))
        finally:
            for caller in callers:
                caller.hang_up()
    loads.append(load())
    lobby, waiting, reference = (statistics.median(series) for series in shares)
    met = report("idle lobby", lobby, "%", reference, "value", IDLE_GOAL_PERCENT, loads)
    met &= report("idle wait", waiting, "%", reference, "value", IDLE_GOAL_PERCENT, loads)
    rates = [statistics.median(series) for series in wakes]
    costs = [1e4 * share / rate if rate > 0 else 0 for share, rate in zip((lobby, waiting, reference), rates)]
    print("  wake-ups per second: lobby %.1f, wait %.1f, reference %.1f; CPU per wake-up: %.0f, %.0f, %.0f us"
          % (*rates, *costs), flush=True)
    met &= report("peak memory", max(door_kb) / 1024, "MiB", max(reference_kb) / 1024,
                  "value", MEMORY_GOAL_KB / 1024, loads)
    return met


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=ROOT / "build", type=Path)
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the key echo and idle figures")
    parser.add_argument("--starts", type=int, default=30, help="starts of each program for the start-up figure")
    parser.add_argument("--keys", type=int, default=200, help="keys per round for the key echo figure")
    parser.add_argument("--idle", type=float, default=30, help="seconds of each idle round (under 190)")
    args = parser.parse_args()
    if not 0 < args.idle < 190:
        parser.error("--idle must stay below the inactivity warning at 190 s")
    for needed in (args.build / "game" / "gourlo", args.build / "bench" / "reference_door"):
        if not needed.exists():
            sys.exit(f"{needed} is missing; build the targets gourlo and reference_door first")

    bench = Bench(args.build.resolve())
    try:
        met = first_screen(bench, args.starts)
        met &= key_echo(bench, args.rounds, args.keys)
        met &= idle(bench, args.rounds, args.idle)
    finally:
        bench.close()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
