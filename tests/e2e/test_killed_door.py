"""A door killed at any moment leaves the caller's standard input and output
as it found them. The open file description behind them is shared with the
host (or, on the local console, with the sysop's shell): a status flag the
door changed there and left behind, O_NONBLOCK above all, would make every
read of the host's menu or the shell fail at once.

Each round starts the test door on a fresh connection whose door-side ends
the test keeps (the pipe ends the door gets as standard input and output, or
the terminal's slave side), lets the caller type without pause, kills the
door at a random moment and then reads the description's flags through its
own descriptor. SIGKILL stands for a host, a watchdog or the sysop ending a
door on a pipe or a terminal; SIGTERM for the sysop ending a local console
session, in start-up or later, which the door's own handler catches; that
handler also gives the console back its terminal settings, from the moment
start-up switches it to raw mode. A door that cannot open its terminal a
second time (here: run as another user than the terminal's owner) makes the
shared description non-blocking for the moment of each write; its handler
then puts the flags back."""
import fcntl
import os
import pty
import pwd
import random
import select
import signal
import subprocess
import termios
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import bbs_host as bbs

ROUNDS = 150       # per kind of connection
WORKERS = 4        # doors killed side by side
# The door shows READY about 20 ms after it starts (several times that in
# the sanitizer build); kills are spread over start-up and the typing after it.
KILL_SPAN = 0.15 if os.environ.get("GOURLO_SANITIZE") == "1" else 0.06


class Line:
    """The caller's connection of one round: `door_fds` are what the door gets
    as standard input and output, kept open here; the caller types into
    `keys` and reads the screen from `screen`."""

    def __init__(self, kind):
        if kind == "pipe":
            door_in, self.keys = os.pipe()
            self.screen, door_out = os.pipe()
            self.stdin, self.stdout = door_in, door_out
            self.door_fds = (door_in, door_out)
            self.own_fds = (self.keys, self.screen)
        else:
            master, slave = pty.openpty()
            self.keys = self.screen = master
            self.stdin = self.stdout = slave
            self.door_fds = (slave,)
            self.own_fds = (master,)

    def flags(self):
        return [fcntl.fcntl(fd, fcntl.F_GETFL) for fd in self.door_fds]

    def terminal(self):
        """The terminal's settings, None on pipes."""
        return termios.tcgetattr(self.stdin) if self.stdin == self.stdout else None

    def close(self):
        for fd in self.door_fds + self.own_fds:
            os.close(fd)


def environment():
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def killed_round(door, node_dir, kind, args, how, user, seed):
    """One door killed with `how` at a random moment while the caller types;
    returns the flags before and after and how the door ended."""
    delay = random.Random(seed).uniform(0, KILL_SPAN)
    line = Line(kind)
    try:
        before = line.flags()
        settings_before = line.terminal()
        process = subprocess.Popen([str(door), *args], cwd=node_dir, env=environment(), stdin=line.stdin,
                                   stdout=line.stdout, stderr=subprocess.DEVNULL, start_new_session=True,
                                   user=user and user.pw_uid, group=user and user.pw_gid,
                                   extra_groups=[] if user is not None else None)
        deadline = time.monotonic() + delay
        while (left := deadline - time.monotonic()) > 0:
            readable, writable, _ = select.select([line.screen], [line.keys], [], left)
            if readable:
                os.read(line.screen, 65536)
            if writable:
                os.write(line.keys, b"x")
        process.send_signal(how)
        status = process.wait(timeout=30)
        return before, line.flags(), status, settings_before, line.terminal()
    finally:
        line.close()


def kill_many(host, door, kind, args, how, user=None):
    """ROUNDS killed doors, WORKERS at a time, in the host's node directory (a
    killed door writes nothing back there); the rounds whose flags changed,
    the rounds whose terminal settings changed, and every way a door ended."""
    if user is not None:
        host.node_dir.chmod(0o777)
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(
            lambda index: killed_round(door, host.node_dir, kind, args, how, user, index), range(ROUNDS)))
    changed = [(index, before, after) for index, (before, after, *_) in enumerate(results) if before != after]
    raw = [index for index, (*_, settings_before, settings_after) in enumerate(results)
           if settings_before != settings_after]
    return changed, raw, {result[2] for result in results}


@pytest.mark.parametrize("kind", ["pipe", "pty"])
def test_a_door_killed_while_the_caller_types_leaves_the_flags_alone(host, session_door, kind):
    host.write_drop_file("door.sys", bbs.door_sys(com="COM1:"))
    changed, _, ends = kill_many(host, session_door, kind, (), signal.SIGKILL)
    assert changed == []
    assert ends == {-signal.SIGKILL}


@pytest.mark.parametrize("user", [None, "nobody"], ids=["console opened again", "console shared"])
def test_a_local_session_ended_by_sigterm_leaves_the_console_as_it_was(host, session_door, user):
    if user is not None:
        if os.geteuid() != 0:
            pytest.skip("only root can start the door as another user")
        user = pwd.getpwnam(user)
    changed, raw, ends = kill_many(host, session_door, "pty", ("-LOCAL", "-USERNAME", "Sysop"), signal.SIGTERM,
                                   user=user)
    assert changed == []
    assert raw == []
    assert ends == {-signal.SIGTERM}


def sigterm_caught(pid):
    """Whether the process has its own handler for SIGTERM."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("SigCgt:"):
            return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
    return False


def test_sigterm_ends_a_console_session_whose_full_output_nobody_reads(host, session_door):
    """DOOR32.SYS comm type 0, the guide's standard I/O set-up: the door,
    run as another user than the host that made the pipes, cannot open its
    output a second time and sends on the shared description. The host has
    stopped reading and the pipe is full. SIGTERM still ends the door at once,
    its farewell left unsent, with the pipe's flags as they were."""
    if os.geteuid() != 0:
        pytest.skip("only root can start the door as another user")
    user = pwd.getpwnam("nobody")
    host.node_dir.chmod(0o777)
    host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=0, handle=0))
    line = Line("pipe")
    try:
        flags = fcntl.fcntl(line.stdout, fcntl.F_GETFL)
        fcntl.fcntl(line.stdout, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        try:
            while True:
                os.write(line.stdout, b"x" * 65536)
        except BlockingIOError:
            pass
        fcntl.fcntl(line.stdout, fcntl.F_SETFL, flags)
        before = line.flags()
        process = subprocess.Popen([str(session_door)], cwd=host.node_dir, env=environment(), stdin=line.stdin,
                                   stdout=line.stdout, stderr=subprocess.DEVNULL, start_new_session=True,
                                   user=user.pw_uid, group=user.pw_gid, extra_groups=[])
        try:
            deadline = time.monotonic() + 30
            while not sigterm_caught(process.pid):
                assert process.poll() is None and time.monotonic() < deadline, "the door never caught SIGTERM"
                time.sleep(0.01)
            time.sleep(0.3)   # into its first send, which waits for the full pipe
            process.send_signal(signal.SIGTERM)
            assert process.wait(timeout=1) == -signal.SIGTERM
        finally:
            process.kill()
            process.wait()
        assert line.flags() == before
    finally:
        line.close()
