"""A game directory for the end-to-end tests of gourlo, laid out as a sysop
installs it: its own copy of the door program (which works in the directory
of its executable), a directory "hub", and a stand-in GOURLO-CONFIG that
writes down every start instead of talking to a hub.

Each start of the stand-in leaves one record in "sync-starts": its
arguments, its working directory, whether it runs in a session of its own,
and the descriptors it holds. It then waits (at most 30 s) for the file
"release" before it ends, so a test can see that the door never waits for it.
"""
import os
import shutil
import tempfile
import time
from pathlib import Path

import bbs_host as bbs

STAND_IN_TOOL = """#!/bin/sh
record="sync-starts/$$"
mkdir -p sync-starts
(find /proc/$$/fd -mindepth 1 -printf 'fd:%f:%l\\n' > "$record.fds")
{ echo "args:$*"; echo "cwd:$(pwd)"; echo "sid:$(cut -d' ' -f6 /proc/$$/stat)"; echo "pid:$$"; cat "$record.fds"; } \\
    > "$record.tmp"
rm "$record.fds"
mv "$record.tmp" "$record"
waited=0
while [ ! -e release ] && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
"""

IDENTITY = "42:Mary Caller"   # what door.sys of bbs.door_sys() gives


def profile_key(identity):
    """The 64-bit FNV-1a hash of a caller identity, as 16 hexadecimal digits."""
    value = 0xcbf29ce484222325
    for byte in identity.encode("latin-1"):
        value = ((value ^ byte) * 0x100000001b3) % (1 << 64)
    return f"{value:016x}"


class GameDirectory:
    def __init__(self, game_dir):
        self.path = Path(tempfile.mkdtemp(prefix="gourlo-game-"))
        shutil.copy2(Path(game_dir) / "gourlo", self.path / "gourlo")
        (self.path / "hub").mkdir()
        tool = self.path / "GOURLO-CONFIG"
        tool.write_text(STAND_IN_TOOL)
        tool.chmod(0o755)

    @property
    def door(self):
        return self.path / "gourlo"

    def settings(self, text):
        (self.path / "gourlo.json").write_text(text)

    def share_scores(self, bbs_name="Nightfall BBS"):
        """Score sharing switched on and the BBS enrolled, as GOURLO-CONFIG leaves it."""
        self.settings('{\n  "bbs_name": "%s",\n  "score_sharing": {\n    "enabled": true,\n'
                      '    "domain": "nightfall.example",\n    "bbs_name": "nightfall"\n  }\n}\n' % bbs_name)
        (self.path / "hub" / "sync.json").write_text('{"bbs": "nightfall"}\n')

    def profile(self, identity=IDENTITY):
        return self.path / "data" / f"profile-{profile_key(identity)}.tsv"

    def sync_starts(self, wait_for=0, timeout=10):
        """The stand-in's records, each a dict of its lines (fds as a list);
        waits until at least `wait_for` of them are there."""
        directory = self.path / "sync-starts"
        deadline = time.monotonic() + timeout
        while True:
            names = sorted(p for p in directory.glob("*") if p.name.isdigit()) if directory.exists() else []
            if len(names) >= wait_for or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        records = []
        for path in names:
            record = {"fds": []}
            for line in path.read_text().splitlines():
                key, _, value = line.partition(":")
                if key == "fd":
                    record["fds"].append(value)
                else:
                    record[key] = value
            records.append(record)
        return records

    def close(self):
        (self.path / "release").touch()
        for record in self.sync_starts():
            for _ in range(100):
                if not running(record["pid"]):
                    break
                time.sleep(0.05)
        shutil.rmtree(self.path, ignore_errors=True)


def running(pid):
    """Whether the process runs; one that has ended may stay a zombie for a
    while, until the process that inherited it reaps it."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def start_caller(host, game, faketime=None, drop_file=None, connection="socket", caller=None, env=None):
    """Starts the door for a caller the way a BBS does: DOOR.SYS (or the given
    (name, content) drop file) in the node directory and the caller's socket.
    caller holds DOOR.SYS facts other than the defaults (user_number, name...);
    env adds to the door's environment as in BbsHost.start."""
    conn = host.connection(connection)
    if drop_file is None:
        com = f"COM0:SOCKET{conn.fd}" if connection == "socket" else "COM1:"
        drop_file = ("door.sys", bbs.door_sys(com=com, **(caller or {})))
    host.write_drop_file(*drop_file)
    return host.start(game.door, conn, env=env, faketime=faketime)


def new_survivor(session, handle=b"|12Grim", gender=b"f", survivor_class=b"2", enter=b"\r"):
    """Answers the new-survivor screens: handle, preview, gender, class.
    enter is the caller's Enter key (a telnet client sends CR NUL)."""
    session.wait_for("CHOOSE YOUR SURVIVOR")
    session.send(handle + enter)
    session.wait_for("HANDLE PREVIEW")
    session.send(b"y")
    session.wait_for("CHOOSE M / F")
    session.send(gender)
    session.wait_for("CHOOSE YOUR CLASS")
    session.send(survivor_class)
