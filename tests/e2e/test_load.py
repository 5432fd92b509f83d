"""Sixteen callers at once on one game directory, each on a node of its own,
each finishing two story adventures and the daily challenge of the same
date, so that their recordings meet at the write lock directory, while
score sharing is on and every session starts the real GOURLO-CONFIG at its
start and its end, which reads the score outbox as the doors append to it.

Afterwards every score row and every score event is there exactly once,
whole, in each caller's order; the hall-of-fame exports hold exactly the
best 20 rows of the final score files, ordered as the game orders them;
the daily lock file names every caller once; no lock or reservation
directory is left; and after one more sync the test hub holds every score
event exactly once. What each adventure records is predicted by the model
of the game's rules in test_story.py."""
import json
import re
import shutil
import sqlite3
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from bbs_host import BbsHost
from game_door import GameDirectory, new_survivor, start_caller
from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import TOOL
from test_story import OutOfKeys, play, play_in_lobby

MOMENT = "@2026-12-12 12:00:00"
DATE = "20261212"
STAMP = 2026 * 1000 + 345   # 12 December 2026 is day 345, counted from 0
CALLERS = 16
EXPORT_ROWS = 20
SAVED = "Your score was saved. The harvest remembers."

# Rows recorded on the day before, some of them tying with today's scores,
# so that the top 20 of each board is cut among today's rows.
STORY_HISTORY = [("Ashen", 2000, 5), ("Bramble", 1548, 4), ("Cinder", 475, 2), ("Dusk", 60, 1),
                 ("Ember", 0, 1)]
DAILY_HISTORY = [("Ashen", 800), ("Bramble", 765), ("Cinder", 700), ("Dusk", 604), ("Ember", 519),
                 ("Fable", 500), ("Gloam", 100), ("Hollow", 0)]

ROW = re.compile(r"(\d{8})\t([^\t\n]+)\t(-?\d+)\t(\d)\t([01])\n")
EVENT = re.compile(r"gourlo\t(\d{8})\t([^\t\n]+)\t(-?\d+)\t(story|daily)\t(\d+)-(\d+)-(profile-[0-9a-f]{16}\.tsv)\n")
LOCK_ENTRY = re.compile(r"(data/profile-[0-9a-f]{16}\.tsv)\t(\d+)\n")


# ---- What each caller plays ----

def finished(mode, survivor_class, prefix, filler, suffix=""):
    """The shortest script prefix + filler * n + suffix that the model plays
    to a recorded end with no key left over, and that end."""
    for n in range(40):
        keys = prefix + filler * n + suffix
        try:
            adventure = play(mode, MOMENT, survivor_class, keys)
        except (OutOfKeys, AssertionError):
            continue
        if adventure.recorded is not None:
            return keys, adventure
    raise AssertionError(f"no script from {prefix!r} records a {mode} adventure")


def story_script(survivor_class, searches, fights):
    """Searches and guardian fights, then wrong seal answers until the survivor falls."""
    prefix = "C" + "1C" * searches + ("4" + "1" * 14 + "C") * fights
    return finished("story", survivor_class, prefix, "2xC")


def daily_script(survivor_class, choice, answer):
    """The event's choice and a seal answer, then strikes until the guardian falls."""
    return finished("daily", survivor_class, f"C{choice}C{answer}C", "1", "C")


def plan(number):
    survivor_class = number % 5
    return {
        "class": survivor_class,
        "player": f"Ghoul{number:02d}",
        "handle": f"|{9 + number % 7:02d}Ghoul{number:02d}",
        "adventures": [
            ("story", *story_script(survivor_class, number % 4, number // 4 % 3)),
            ("daily", *daily_script(survivor_class, "12"[number % 2], "123"[number // 2 % 3])),
            ("story", *story_script(survivor_class, (number + 1) % 4, (number + 2) % 3)),
        ],
    }


def play_caller(game, number, caller):
    """One caller's whole session on a node of its own; the result screens' save lines."""
    host = BbsHost()
    try:
        session = start_caller(host, game, faketime=MOMENT,
                               caller={"user_number": 100 + number, "name": f"CALLER NUMBER {number}"})
        session.wait_for("[N] SILENT", timeout=60)
        session.send(b"n")
        new_survivor(session, handle=caller["handle"].encode(), survivor_class=str(caller["class"] + 1).encode())
        session.wait_for("[H] HALL OF FAME", timeout=60)
        saved = []
        for mode, keys, adventure in caller["adventures"]:
            screen = play_in_lobby(session, b"s" if mode == "story" else b"d", adventure, keys)
            saved.append(SAVED in screen)
        session.send(b"q")
        assert session.wait_exit(timeout=60) == 0
        return saved
    finally:
        host.close()


# ---- The game's ordering of a board ----

def board(path):
    """The rows of a score file as the game ranks them: well-formed rows in
    file order, then the exchange sort, which fixes the order of ties."""
    rows = []
    for line in path.read_text().splitlines(keepends=True):
        match = ROW.fullmatch(line)
        if match:
            rows.append((match[2], int(match[3]), int(match[4])))
    for i in range(len(rows)):
        for j in range(i + 1, len(rows)):
            if rows[j][1] > rows[i][1]:
                rows[i], rows[j] = rows[j], rows[i]
    return rows[:EXPORT_ROWS]


def exports(rows, daily):
    """The .ans and .asc exports of a board's ranked rows."""
    if daily:
        ans = ["\x1b[1;35mGOURLO - DAILY NIGHTMARE TOP SCORES\x1b[0m\r\n"]
        asc = ["GOURLO - DAILY NIGHTMARE TOP SCORES\n"]
    else:
        ans = ["\x1b[1;36mHUSKWRATH - HALL OF HORRORS\x1b[0m\r\n"]
        asc = ["HUSKWRATH - HALL OF HORRORS\n"]
    for k, (player, score, stage) in enumerate(rows, 1):
        tail = "" if daily else f" STAGE {stage}"
        ans.append(f"\x1b[1;33m{k:2d}. {player[:24]:<24}\x1b[0m {score:8d}{tail}\r\n")
        asc.append(f"{k:2d}. {player[:24]:<24} {score:8d}{tail}\n")
    return "".join(ans), "".join(asc)


BBS = "Nightfall"
SECRET = "0123456789abcdef" * 3
SYNC_LOCK = "data/interbbs-sync.sqlite.lock"


@pytest.fixture
def game(game_dir, hub):
    directory = GameDirectory(game_dir)
    shutil.copy2(TOOL, directory.path / "GOURLO-CONFIG")
    directory.share_scores()
    (directory.path / "hub" / "sync.json").write_text(json.dumps(
        {"url": hub.url, "bbs": BBS, "game": "gourlo", "secret": SECRET}))
    hub.enroll(BBS, SECRET)
    (directory.path / "data").mkdir()
    (directory.path / "data" / "story.tsv").write_text(
        "".join(f"20261211\t{player}\t{score}\t{stage}\t0\n" for player, score, stage in STORY_HISTORY))
    (directory.path / "data" / "daily.tsv").write_text(
        "".join(f"20261211\t{player}\t{score}\t2\t1\n" for player, score in DAILY_HISTORY))
    yield directory
    wait_for_syncs(directory)
    directory.close()


def wait_for_syncs(game, timeout=60):
    """Waits until no sync run holds the sync lock directory."""
    deadline = time.monotonic() + timeout
    while (game.path / SYNC_LOCK).exists():
        assert time.monotonic() < deadline, "a sync run did not end"
        time.sleep(0.1)


def test_sixteen_callers_at_once_record_everything_once(game, hub):
    callers = [plan(number) for number in range(CALLERS)]
    with ThreadPoolExecutor(max_workers=CALLERS) as pool:
        sessions = [pool.submit(play_caller, game, number, caller) for number, caller in enumerate(callers)]
        saved = [session.result() for session in sessions]
    assert saved == [[True] * 3] * CALLERS, "every recording got the lock and wrote everything"

    data = game.path / "data"
    expected = {caller["player"]: [(mode, adventure.recorded[0], adventure.recorded[1])
                                   for mode, _, adventure in caller["adventures"]] for caller in callers}

    # Score rows: the history first, untouched, then each caller's rows in its order.
    for name, mode, history in (("story.tsv", "story", STORY_HISTORY), ("daily.tsv", "daily", DAILY_HISTORY)):
        lines = (data / name).read_text().splitlines(keepends=True)
        assert len(lines) == len(history) + sum(m == mode for rows in expected.values() for m, _, _ in rows)
        assert all(ROW.fullmatch(line) for line in lines), "no torn or merged row"
        today = [ROW.fullmatch(line).groups() for line in lines[len(history):]]
        for player, rows in expected.items():
            mine = [(date, score, stage, kind) for date, who, score, stage, kind in today if who == player]
            assert mine == [(DATE, str(score), str(stage), "0" if m == "story" else "1")
                            for m, score, stage in rows if m == mode], player

    # Score events: exactly one per recording, numbered 1, 2, 3 in each process.
    lines = (data / "interbbs-outbox.tsv").read_text().splitlines(keepends=True)
    assert all(EVENT.fullmatch(line) for line in lines), "no torn or merged event"
    events = [EVENT.fullmatch(line).groups() for line in lines]
    assert len(events) == 3 * CALLERS
    profiles = {}
    for player, rows in expected.items():
        mine = sorted((int(sequence), mode, int(score), profile)
                      for date, who, score, mode, _, sequence, profile in events if who == player)
        assert [(sequence, mode, score) for sequence, mode, score, _ in mine] == \
               [(n, mode, score) for n, (mode, score, _) in enumerate(rows, 1)], player
        assert len({profile for *_, profile in mine}) == 1, player
        profiles[player] = mine[0][3]
    assert len(set(profiles.values())) == CALLERS

    # The daily lock file: each caller once, with today's date stamp.
    entries = (data / "daily-lock.tsv").read_text().splitlines(keepends=True)
    assert sorted(LOCK_ENTRY.fullmatch(line).groups() for line in entries) == \
           sorted(("data/" + profile, str(STAMP)) for profile in profiles.values())

    # The exports are those of the final score files.
    for daily, name, ans_name, asc_name in ((False, "story.tsv", "highscores.ans", "highscores.asc"),
                                            (True, "daily.tsv", "daily-highscores.ans", "daily-highscores.asc")):
        ranked = board(data / name)
        assert len(ranked) == EXPORT_ROWS
        ans, asc = exports(ranked, daily)
        assert (game.path / ans_name).read_bytes().decode("latin-1") == ans
        assert (game.path / asc_name).read_text() == asc

    # The syncs the sessions started upload what they find; a run that found
    # another one running left its events to the next, which this one is.
    wait_for_syncs(game)
    assert sorted(p.name for p in data.iterdir() if p.is_dir()) == []
    subprocess.run([str(game.path / "GOURLO-CONFIG"), "--sync"], cwd=game.path, check=True, capture_output=True,
                   timeout=120)
    with sqlite3.connect(data / "interbbs-sync.sqlite") as db:
        assert db.execute("SELECT offset FROM cursor WHERE id=1").fetchone()[0] == \
               (data / "interbbs-outbox.tsv").stat().st_size
    uploaded = hub.state()["scores"]
    assert len({score["event_id"] for score in uploaded}) == len(uploaded) == 3 * CALLERS
    assert sorted((s["player"], s["mode"], s["score"]) for s in uploaded) == \
           sorted((player, mode, score) for player, rows in expected.items() for mode, score, _ in rows)
