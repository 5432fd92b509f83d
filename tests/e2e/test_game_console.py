"""gourlo as a sysop runs it on the console (-LOCAL, as scripts/run-local.sh
does): however the session ends, the shell that started it gets its terminal
back as it was: colours reset, the next prompt at column 1 of an empty row
below what the door drew, and the terminal's settings restored."""
import os
import signal
import time
from pathlib import Path

import pytest

from game_door import new_survivor

PROMPT = "PROMPT$"


def door_pid(shell):
    """The door started by the shell (its only child)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for task in Path(f"/proc/{shell.pid}/task").iterdir():
            children = (task / "children").read_text().split()
            if children:
                return int(children[0])
        time.sleep(0.05)
    raise AssertionError("the shell started no door")


def to_lobby(session):
    session.wait_for("[N] SILENT")
    session.send(b"n")
    new_survivor(session, handle=b"Grim")
    session.wait_for("[Q] RETURN TO BBS")


def quit_with_q(session, shell):
    to_lobby(session)
    session.send(b"q")


def terminate(session, shell):
    to_lobby(session)
    os.kill(door_pid(shell), signal.SIGTERM)


def wait(session, shell):
    """The kernel ends the session on the sound screen (at sixty times the speed)."""
    session.wait_for("[N] SILENT")


@pytest.mark.parametrize("end, args, faketime, status", [
    (quit_with_q, [], None, 0),
    (terminate, [], None, 128 + signal.SIGTERM),
    (wait, [], "+0 x60", 4),
    (wait, ["-TIMELEFT", "2"], "+0 x60", 3),
], ids=["Q", "SIGTERM", "inactivity", "time up"])
def test_the_next_prompt_starts_clean_below_the_door(host, game, end, args, faketime, status):
    connection = host.connection("pty")
    command = f"'{game.door}' -LOCAL {' '.join(args)}; echo \"status=$?\"; printf '{PROMPT} '"
    session = host.start("/bin/sh", connection, args=["-c", command], faketime=faketime)
    end(session, session.process)
    session.wait_for(PROMPT, timeout=60)
    assert session.wait_exit() == 0

    row, column = session.find(PROMPT)
    lines = session.screen_lines()
    assert column == 0
    assert lines[row] == PROMPT
    for cell in (session.cell(row, 0), session.cell(row, len(PROMPT) + 1)):
        assert (cell.fg, cell.bg, cell.bold) == ("default", "default", False)
    # The shell's lines follow what the door drew, on rows of their own.
    assert lines[row - 1] == f"status={status}"
    assert all(line == "" for line in lines[row + 1:])
    assert connection.terminal_settings() == connection.original_settings
