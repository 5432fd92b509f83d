"""Callers who hang up in the middle of a screen, on an inherited socket
(the caller's end closed) and on standard input and output (the BBS sends
SIGHUP), as a BBS host sees it afterwards: the exit status, nothing sent
after the loss, the drop file given back in the node directory as the host
wrote it, whether the game's end steps ran, and what is left in the game
directory.

Wherever the door waits for a key when the line drops, the kernel pass
inside the runtime's input call notices the loss and ends the session
itself: status 1, none of the game's end steps, and an adventure cut off
that way records nothing. The lobby polls without waiting and tests the
carrier with od_carrier between polls, so a loss there takes the game's
normal end: status 0, with the end steps. The chat room does both. No lock
directory outlives the session, except the daily reservation of a
challenge that was running: it stays and keeps that caller out of today's
challenge on every node."""
import socket
import time

import pytest

from game_door import GameDirectory, profile_key, start_caller, IDENTITY

DECEMBER = "@2026-12-12 12:00:00"
OCTOBER = "@2026-10-05 12:00:00"
# 12 December 2026 is day 345 of the year, counted from 0.
DECEMBER_STAMP = 2026 * 1000 + 345
CHAT_SECRET = "s" * 40
# The last text of a screen is drawn just before its wait begins.
SETTLE = 0.3
# How long a sync start of the game's end steps would take to show.
END_STEPS_GRACE = 0.5
# The chat room tests the carrier itself between its waits of 100 ms, and
# the kernel tests it inside them: whichever sees the loss first ends the
# session, most often the kernel.
EITHER = None

# Steps from the lobby: (keys, text that stands on the screen once the door
# waits there).
INTRO = (b"s", "[Q] BACK TO LOBBY")
STAGE = (b"c", "[3] TRUNK      [4] BOSS   [Q] QUIT")
DAILY = (b"d", "DAILY NIGHTMARE: ONE BOSS. ONE SHOT.")
# Nine wrong answers at the first seal take a CARVER's last health.
DEFEAT = (b"2xc" * 9, "FINAL SCORE: 0    BOSS REACHED: 1/8")
# December 12's challenge for a CARVER: the risky choice, the right seal, three strikes.
DAILY_WON = (b"c1c2c111c", "FINAL SCORE: 640    BOSS REACHED: 2/8")
PROFILE = f"data/profile-{profile_key(IDENTITY)}"
RESERVATION = f"{PROFILE}-{DECEMBER_STAMP}.running"
LOCK_ENTRY = f"{PROFILE}.tsv\t{DECEMBER_STAMP}\n"

# Each screen: when the door runs, the steps to it (a name stands for a
# fixed stretch, see walk), the status with which the session ends when the
# line drops there, the lock directories it leaves, and what the score files
# and the daily lock file then hold.
SCREENS = [
    pytest.param(DECEMBER, ["sound"], 1, [], {}, id="sound screen"),
    pytest.param(DECEMBER, ["handle"], 1, [], {}, id="handle entry"),
    pytest.param(DECEMBER, ["preview"], 1, [], {}, id="handle preview"),
    pytest.param(DECEMBER, ["gender"], 1, [], {}, id="gender"),
    pytest.param(DECEMBER, ["class"], 1, [], {}, id="class"),
    pytest.param(OCTOBER, ["offer"], 1, [], {}, id="October offer"),
    pytest.param(OCTOBER, ["offer", (b"w", "Q TWICE: SKIP TO GAME LOBBY")], 1, [], {}, id="October opening"),
    pytest.param(DECEMBER, ["lobby"], 0, [], {}, id="lobby"),
    pytest.param(DECEMBER, ["lobby", INTRO], 1, [], {}, id="story intro"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE], 1, [], {}, id="stage menu"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE, (b"1", "YOU SEARCH THE DARKNESS")], 1, [], {}, id="explore"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE, (b"2", "CHOOSE 1 / 2 / 3")], 1, [], {}, id="seal puzzle"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE, (b"3", "[C] LEAVE TRUNK")], 1, [], {}, id="trunk"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE, (b"4", "THE GUARDIAN BLOCKS YOUR PATH!")], 1, [], {}, id="fight"),
    pytest.param(DECEMBER, ["lobby", INTRO, STAGE, DEFEAT], 1, [], {"story.tsv": "20261212\tGrim\t0\t1\t0\n"},
                 id="story result screen"),
    pytest.param(DECEMBER, ["lobby", (b"h", "[S] STORY  [D] DAILY  [I] INTERBBS")], 1, [], {}, id="hall local board"),
    pytest.param(DECEMBER, ["lobby", (b"hi", "[A] ALL  [S] STORY  [D] DAILY  [C] RETURN")], 1, [], {},
                 id="hall inter-BBS view"),
    pytest.param(DECEMBER, ["lobby", DAILY], 1, [RESERVATION], {}, id="daily opening"),
    pytest.param(DECEMBER, ["lobby", DAILY, (b"c", "[2] TAKE THE SAFER ROUTE")], 1, [RESERVATION], {},
                 id="daily choice"),
    pytest.param(DECEMBER, ["lobby", DAILY, DAILY_WON], 1, [],
                 {"daily.tsv": "20261212\tGrim\t640\t2\t1\n", "daily-lock.tsv": LOCK_ENTRY},
                 id="daily result screen"),
    pytest.param(DECEMBER, ["lobby", "played today", (b"d", "Already played or running. Return tomorrow!")], 1,
                 [], {"daily-lock.tsv": LOCK_ENTRY}, id="daily unavailable"),
    pytest.param(DECEMBER, ["lobby", "chat", (b"c", "ZULMAR SHARED GAME LOBBY")], EITHER, [], {}, id="chat room"),
]
RECORDS = ("story.tsv", "daily.tsv", "daily-lock.tsv")


@pytest.fixture
def game(game_dir):
    """A game directory with score sharing on, whose stand-in GOURLO-CONFIG
    records each background sync start and ends at once."""
    directory = GameDirectory(game_dir)
    directory.share_scores()
    (directory.path / "release").touch()
    yield directory
    directory.close()


@pytest.fixture
def unreachable_hub():
    """An https URL on a port that refuses connections: the chat starts and
    its exchanges fail at once."""
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        yield "https://127.0.0.1:%d" % unused.getsockname()[1]


def walk(session, game, steps):
    """Takes the caller through the steps. A named step is a fixed stretch
    before and into the lobby, the chat status line standing there, or this
    caller's daily challenge of today already recorded."""
    stretches = {
        "handle": ["sound", (b"n", "CHOOSE YOUR SURVIVOR"), (b"Gr", "> Gr")],
        "preview": ["handle", (b"im\r", "[Y] YES, KEEP IT")],
        "gender": ["preview", (b"y", "CHOOSE M / F")],
        "class": ["gender", (b"f", "[5] MEDIUM")],
        "offer": ["class", (b"1", "[W] WATCH THE 60-SECOND OPENING")],
        "lobby": ["class", (b"1", "[H] HALL OF FAME")],
    }
    for step in steps:
        if step in stretches:
            walk(session, game, stretches[step])
        elif step == "sound":
            session.wait_for("[N] SILENT")
        elif step == "chat":
            session.wait_for("[C] SHARED CHAT")
        elif step == "played today":
            (game.path / "data" / "daily-lock.tsv").write_text(LOCK_ENTRY)
        else:
            keys, text = step
            session.send(keys)
            session.wait_for(text)


def locks_left(game):
    """Lock and reservation directories in the game directory and in data."""
    found = list(game.path.glob("*.lock")) + list(game.path.glob("data/*.lock"))
    found += list(game.path.glob("data/*.running"))
    return sorted(str(path.relative_to(game.path)) for path in found)


def records(game):
    """The score files and the daily lock file that exist, by name."""
    return {name: (game.path / "data" / name).read_text() for name in RECORDS
            if (game.path / "data" / name).exists()}


@pytest.mark.parametrize("connection", ["socket", "pipe"])
@pytest.mark.parametrize("moment, steps, status, left, recorded", SCREENS)
def test_a_caller_who_drops_ends_the_session(host, game, unreachable_hub, connection, moment, steps, status, left,
                                             recorded):
    if "chat" in steps:
        (game.path / "chat.json").write_text(
            '{"enabled":true,"bbs":"Nightfall","secret":"%s","url":"%s"}' % (CHAT_SECRET, unreachable_hub))
    session = start_caller(host, game, faketime=moment, connection=connection)
    drop_file = host.read_drop_file("door.sys")
    walk(session, game, steps)
    time.sleep(SETTLE)
    sent = len(session.output())
    session.drop_carrier()
    ended = session.wait_exit(timeout=20)
    assert ended == status if status is not None else ended in (0, 1)
    # Nothing more goes to a caller who is gone, not even the reset of the
    # terminal that ends every other session. (On a pipe the host still
    # reads what the door would send.)
    assert session.output()[sent:] == b""
    # The game's end steps, the second background sync among them, run
    # exactly when the session ends with status 0.
    syncs = game.sync_starts(wait_for=2, timeout=10 if ended == 0 else END_STEPS_GRACE)
    assert len(syncs) == (2 if ended == 0 else 1)
    # The session changed none of the caller's values: the host gets its file back as it wrote it.
    assert host.read_drop_file("door.sys") == drop_file
    assert locks_left(game) == left
    # An adventure the kernel cut off records nothing.
    assert records(game) == recorded
