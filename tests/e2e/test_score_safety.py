"""Scores are never lost, with real doors started as a BBS starts them
(DOOR32.SYS naming one end of a socketpair, each caller on a node of its
own):

- 64 callers finish their adventure at the same moment on story and daily
  score files of 1,000,000 rows each: every save succeeds, every row and
  score event lands exactly once and whole, and the exports hold the best 20
  rows of the whole files as the game orders them;
- a door killed with SIGKILL while it holds the write lock: the next
  caller's save takes the lock over and succeeds;
- four recorders killed with SIGKILL the moment the write lock directory
  appears, again and again: the lock always names its owner (and has mode
  0755), the next save takes it over every time, and nothing of the killed
  ones stays behind;
- a score file holding names that begin with blanks, or are blanks only:
  the hall and the exports are the same, byte for byte, whether every
  recording took its row into the exports or the whole file was ranked;
- saves that run out of space part-way (a file-size limit): the score file
  and the outbox are left as they were, the next save appends whole lines,
  and a sync delivers every whole event;
- a sync run killed with SIGKILL while it uploads: the next run takes its
  lock over and delivers the event;
- a caller flooding the door with 1 MiB of carriage returns: the raw key
  trace stays within its 1 MiB.
"""
import heapq
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import bbs_host as bbs
from bbs_host import BbsHost
from game_door import GameDirectory, profile_key
from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import TOOL
from test_load import DATE, EVENT, MOMENT, ROW, SAVED, daily_script, exports, story_script
from test_story import LOBBY_LINE

FAILED = "SCORE SAVE FAILED! Check game directory permissions."
WARNED = "Score saved; export or daily-lock warning."
HISTORY_ROWS = 1_000_000
DOORS = 64
RECORDERS = 4
KILLED_ROUNDS = 30
TRACE_LIMIT = 1024 * 1024
WRITE_LOCK = "data/.gourlo-write.lock"
BBS = "Nightfall"
SECRET = "0123456789abcdef" * 3


# ---- Score files, callers and the game's ranking ----

def history(path, mode, rows, seed):
    """A score file of earlier days: scores up to 1,500, so that hundreds of
    rows tie at the top and today's scores land among them."""
    generator = random.Random(seed)
    with open(path, "w") as file:
        for start in range(0, rows, 100_000):
            file.write("".join(f"202611{1 + i % 28:02d}\tOld{i}\t{generator.randrange(1501)}\t{1 + i % 8}\t{mode}\n"
                               for i in range(start, min(rows, start + 100_000))))


def ranked(path):
    """The best 20 rows of a score file as the exchange sort of every row
    orders them. Rows below the 20th best score never move a better row, so
    the sort of the rows at or above it, in file order, gives the same 20."""
    rows = []
    with open(path) if path.exists() else open(os.devnull) as file:
        for line in file:
            match = ROW.fullmatch(line)
            if match:
                rows.append((match[2], int(match[3]), int(match[4])))
    if not rows:
        return []
    cut = heapq.nlargest(20, (score for _, score, _ in rows))[-1]
    best = [row for row in rows if row[1] >= cut]
    for i in range(len(best)):
        for j in range(i + 1, len(best)):
            if best[j][1] > best[i][1]:
                best[i], best[j] = best[j], best[i]
    return best[:20]


def write_exports(game):
    """The exports of the score files as they stand, written after them."""
    for daily, name, ans_name, asc_name in ((False, "story.tsv", "highscores.ans", "highscores.asc"),
                                            (True, "daily.tsv", "daily-highscores.ans", "daily-highscores.asc")):
        ans, asc = exports(ranked(game.path / "data" / name), daily)
        (game.path / ans_name).write_bytes(ans.encode("latin-1"))
        (game.path / asc_name).write_text(asc)


def assert_exports(game):
    for daily, name, ans_name, asc_name in ((False, "story.tsv", "highscores.ans", "highscores.asc"),
                                            (True, "daily.tsv", "daily-highscores.ans", "daily-highscores.asc")):
        ans, asc = exports(ranked(game.path / "data" / name), daily)
        assert (game.path / asc_name).read_text() == asc, asc_name
        assert (game.path / ans_name).read_bytes().decode("latin-1") == ans, ans_name


SCRIPTS = {}


def adventure(number):
    """What caller `number` plays: story mode for even numbers, the daily
    challenge for odd ones, as (mode, class, keys, recorded score and stage)."""
    survivor_class = number % 5
    if number % 2 == 0:
        key = ("story", survivor_class, number // 2 % 4, number // 8 % 3)
        if key not in SCRIPTS:
            SCRIPTS[key] = story_script(survivor_class, key[2], key[3])
    else:
        key = ("daily", survivor_class, "12"[number // 2 % 2], "123"[number // 4 % 3])
        if key not in SCRIPTS:
            SCRIPTS[key] = daily_script(survivor_class, key[2], key[3])
    keys, played = SCRIPTS[key]
    return key[0], survivor_class, keys, played.recorded


class Caller:
    """A caller with a survivor profile already on disk, on a node of its
    own: DOOR32.SYS (telnet) with one end of a socketpair."""

    def __init__(self, game, number, file_limit=None):
        self.number = number
        self.mode, survivor_class, self.keys, self.recorded = adventure(number)
        self.player = f"Ghoul{number:02d}"
        name = f"Caller Number {number}"  # as the runtime writes a name
        identity = f"{500 + number}:{name}"
        (game.path / "data" / f"profile-{profile_key(identity)}.tsv").write_text(
            f"|{9 + number % 7:02d}{self.player}\t{number % 2}\t{survivor_class}\n")
        self.host = BbsHost()
        connection = self.host.connection("telnet", pair=True)
        self.host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=2, handle=connection.fd,
                                                               user_number=500 + number, name=name))
        self.session = self.host.start(game.door, connection, faketime=MOMENT, file_limit=file_limit)

    def to_lobby(self):
        self.session.wait_for("[N] SILENT", timeout=120)
        self.session.send(b"n")
        self.session.wait_for("WELCOME BACK", timeout=120)
        self.session.send(b"c")
        self.session.wait_for("[H] HALL OF FAME", timeout=120)

    def to_brink(self):
        """Plays every key of the adventure but the last."""
        self.lobbies = self.session.output().count(LOBBY_LINE)
        self.session.send((b"s" if self.mode == "story" else b"d") + self.keys[:-1].encode("latin-1"))

    def settled(self, quiet=1.0, timeout=180):
        """Waits until the door has sent nothing for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        seen, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now = len(self.session.output())
            if now != seen:
                seen, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.05)
        raise AssertionError(f"caller {self.number} never settled:\n{self.session.screen_text()}")

    def finish(self):
        """The last key: the adventure ends and is recorded."""
        self.session.send(self.keys[-1].encode("latin-1"))

    def result(self):
        """The result screen's save line, then back to the lobby and out."""
        score, stage, _ = self.recorded
        self.session.wait_for(f"FINAL SCORE: {score}    BOSS REACHED: {stage}/8", timeout=180)
        self.session.wait_for("[C] CONTINUE     [Q] BACK TO LOBBY", timeout=60)
        screen = self.session.screen_text()
        self.session.send(b"c")
        self.session.wait_for_output(LOBBY_LINE, self.lobbies + 1, timeout=120)
        self.session.send(b"q")
        self.session.wait_exit(timeout=120)
        return next(line for line in (FAILED, WARNED, SAVED) if line in screen)

    def close(self):
        self.host.close()


@pytest.fixture
def game(game_dir):
    directory = GameDirectory(game_dir)
    (directory.path / "data").mkdir()
    yield directory
    directory.close()


def run_all(callers, step):
    with ThreadPoolExecutor(max_workers=len(callers)) as pool:
        return list(pool.map(step, callers))


def rows_of(game, name):
    lines = (game.path / "data" / name).read_text().splitlines(keepends=True)
    assert all(ROW.fullmatch(line) for line in lines), "no torn or merged row"
    return lines


def events_of(game):
    lines = (game.path / "data" / "interbbs-outbox.tsv").read_text().splitlines(keepends=True)
    assert all(EVENT.fullmatch(line) for line in lines), "no torn or merged event"
    return [EVENT.fullmatch(line).groups() for line in lines]


# ---- The tests ----

def test_sixty_four_doors_save_at_once_on_million_row_files(game):
    data = game.path / "data"
    history(data / "story.tsv", 0, HISTORY_ROWS, 1)
    history(data / "daily.tsv", 1, HISTORY_ROWS, 2)
    write_exports(game)
    callers = []
    try:
        for number in range(DOORS):
            callers.append(Caller(game, number))
        run_all(callers, Caller.to_lobby)
        run_all(callers, Caller.to_brink)
        run_all(callers, Caller.settled)
        for caller in callers:  # all at once
            caller.finish()
        assert run_all(callers, Caller.result) == [SAVED] * DOORS
    finally:
        for caller in callers:
            caller.close()

    for name, mode in (("story.tsv", "story"), ("daily.tsv", "daily")):
        lines = rows_of(game, name)
        assert len(lines) == HISTORY_ROWS + DOORS // 2
        today = sorted(ROW.fullmatch(line).groups() for line in lines[HISTORY_ROWS:])
        assert today == sorted((DATE, caller.player, str(caller.recorded[0]), str(caller.recorded[1]),
                                "0" if mode == "story" else "1") for caller in callers if caller.mode == mode)
    events = events_of(game)
    assert sorted((who, int(score), kind, sequence) for _, who, score, kind, _, sequence, _ in events) == \
           sorted((caller.player, caller.recorded[0], caller.mode, "1") for caller in callers)
    assert_exports(game)
    assert not (game.path / WRITE_LOCK).exists()


def test_a_door_killed_holding_the_write_lock_does_not_stop_the_next_save(game):
    # No exports yet: the first save ranks the whole million-row file under
    # the lock, long enough to be killed there.
    history(game.path / "data" / "story.tsv", 0, HISTORY_ROWS, 3)
    killed, next_caller = Caller(game, 0), Caller(game, 2)
    try:
        for caller in (killed, next_caller):
            caller.to_lobby()
            caller.to_brink()
            caller.settled()
        owner = game.path / WRITE_LOCK / "owner"
        killed.finish()
        deadline = time.monotonic() + 120
        while not (owner.exists() and owner.read_text().split(" ")[0] == str(killed.session.process.pid)):
            assert time.monotonic() < deadline and killed.session.process.poll() is None, "the door never held the lock"
            time.sleep(0.0005)
        killed.session.process.send_signal(signal.SIGKILL)
        killed.session.wait_exit()
        assert (game.path / WRITE_LOCK).exists()

        next_caller.finish()
        assert next_caller.result() == SAVED
    finally:
        killed.close()
        next_caller.close()
    assert not (game.path / WRITE_LOCK).exists()
    rows = rows_of(game, "story.tsv")
    assert [ROW.fullmatch(line)[2] for line in rows[HISTORY_ROWS:]] == [killed.player, next_caller.player]
    assert [who for _, who, *_ in events_of(game)] == [killed.player, next_caller.player]
    assert_exports(game)


def record(build_dir, game, player, count, first_score, **popen):
    """A record_scores run in the game directory: `count` story adventures of
    `player`, scoring from `first_score` on."""
    return subprocess.Popen([str(build_dir / "game-tools" / "record_scores"), player, str(count), "story",
                             str(first_score)], cwd=game.path, stdout=subprocess.PIPE, text=True, **popen)


def test_recorders_killed_as_the_write_lock_appears_never_stop_the_next_save(game, build_dir):
    lock = game.path / WRITE_LOCK
    left_behind = 0
    for round_number in range(KILLED_ROUNDS):
        recorders = [record(build_dir, game, f"Killed{n}", 1_000_000, 1, umask=0o022) for n in range(RECORDERS)]
        try:
            deadline = time.monotonic() + 60
            while not lock.is_dir():
                assert time.monotonic() < deadline, "no recorder ever took the lock"
        finally:
            for recorder in recorders:
                recorder.kill()
            for recorder in recorders:
                recorder.communicate()
        if lock.exists():
            left_behind += 1
            owner = lock / "owner"
            assert owner.is_file() and re.fullmatch(r"\d+ \S+ \d+\n", owner.read_text()), round_number
            assert lock.stat().st_mode & 0o7777 == 0o755, round_number

        following = record(build_dir, game, f"Next{round_number}", 1, 5000 + round_number)
        assert following.communicate(timeout=60)[0] == "1\n", round_number
        assert following.returncode == 0
        leftovers = [path.name for path in (game.path / "data").iterdir() if path.name.startswith(".gourlo-write")]
        assert leftovers == [], round_number
    # As a rule a recorder is killed holding the lock, so that the next save
    # gets through only by taking it over.
    assert left_behind > 0
    rows = (game.path / "data" / "story.tsv").read_text().splitlines(keepends=True)
    assert [line.split("\t")[1] for line in rows if "\tNext" in line] == [f"Next{n}" for n in range(KILLED_ROUNDS)]


def hall_board(game):
    """The story board of the hall as a caller sees it: its thirteen rows."""
    caller = Caller(game, 0)
    try:
        caller.to_lobby()
        caller.session.send(b"h")
        caller.session.wait_for("[S] STORY  [D] DAILY  [I] INTERBBS  [C] LOBBY")
        board = caller.session.screen_lines()[4:17]
        caller.session.send(b"cq")
        caller.session.wait_exit(timeout=60)
    finally:
        caller.close()
    return board


def test_names_with_blanks_rank_the_same_row_by_row_or_rebuilt(game, game_dir, build_dir):
    # Rows as an older gourlo or a hand-edited file holds them; each later
    # recording but the first takes its row into the exports it finds.
    stored = "".join(f"20260310\t{name}\t{points}\t{stage}\t0\n"
                     for name, points, stage in ((" j", 50, 1), ("   ", 70, 2), ("Tail  ", 60, 3), ("  Lead", 60, 4),
                                                 ("Plain", 40, 5)))
    (game.path / "data" / "story.tsv").write_text(stored)
    recordings = ((" j", 55), ("   ", 80), ("k", 60), ("  Lead", 65))
    for name, points in recordings:
        assert record(build_dir, game, name, 1, points).communicate(timeout=60)[0] == "1\n", name
    # The same file, with the last row recorded on a board without exports:
    # that recording ranks the whole file.
    rebuilt = GameDirectory(game_dir)
    try:
        (rebuilt.path / "data").mkdir()
        rows = (game.path / "data" / "story.tsv").read_text().splitlines(keepends=True)
        (rebuilt.path / "data" / "story.tsv").write_text("".join(rows[:-1]))
        name, points = recordings[-1]
        assert record(build_dir, rebuilt, name, 1, points).communicate(timeout=60)[0] == "1\n"
        for export in ("highscores.ans", "highscores.asc", "daily-highscores.ans", "daily-highscores.asc"):
            assert (game.path / export).read_bytes() == (rebuilt.path / export).read_bytes(), export
        board = hall_board(game)
        assert hall_board(rebuilt) == board
    finally:
        rebuilt.close()

    # Names are read without the blanks before them; rows of blanks only are
    # none. The hall lists what the exports list.
    listed = [line[4:].split() for line in (game.path / "highscores.asc").read_text().splitlines()[1:]]
    assert listed == [["Lead", "65", "STAGE", "1"], ["Lead", "60", "STAGE", "4"], ["k", "60", "STAGE", "1"],
                      ["Tail", "60", "STAGE", "3"], ["j", "55", "STAGE", "1"], ["j", "50", "STAGE", "1"],
                      ["Plain", "40", "STAGE", "5"]]
    assert [line[6:].split() for line in board if line] == listed


def test_saves_cut_short_by_a_full_disk_leave_no_torn_line(game, hub):
    data = game.path / "data"
    (game.path / "hub" / "sync.json").write_text(
        '{"url": "%s", "bbs": "%s", "game": "gourlo", "secret": "%s"}' % (hub.url, BBS, SECRET))
    hub.enroll(BBS, SECRET)
    shutil.copy2(TOOL, game.path / "GOURLO-CONFIG")
    limit = 4096
    # Delivered events fill the outbox to 40 bytes under the limit, so that
    # no new event fits (the last one's time stamp is padded with zeros to
    # make up the length); the sync cursor stands after them.
    def event(stamp):
        return f"gourlo\t{DATE}\tEarlier\t5\tstory\t{stamp}-1-profile-{'0' * 16}.tsv\n"
    one = event("1765540800")
    delivered = one * ((limit - 40) // len(one) - 1)
    delivered += event("1765540800".zfill(limit - 40 - len(delivered) - len(event(""))))
    assert len(delivered) == limit - 40
    (data / "interbbs-outbox.tsv").write_text(delivered)
    with sqlite3.connect(data / "interbbs-sync.sqlite") as db:
        db.execute("CREATE TABLE IF NOT EXISTS cursor(id INTEGER PRIMARY KEY CHECK(id=1),offset INTEGER NOT NULL)")
        db.execute("INSERT INTO cursor VALUES(1, ?)", (len(delivered),))

    # First the score file has no room for a row, then the outbox none for
    # an event; then there is room again.
    story = "".join(f"20261201\tOld{i}\t{i}\t1\t0\n" for i in range(10))
    filler = "20261201\t" + "P" * (limit - 10 - len(story) - len("20261201\t\t1\t1\t0\n")) + "\t1\t1\t0\n"
    (data / "story.tsv").write_text(story + filler)
    assert (data / "story.tsv").stat().st_size == limit - 10
    outcomes = []
    for number, file_limit in ((0, limit), (2, limit), (4, None)):
        if number == 2:
            (data / "story.tsv").write_text(story)
        caller = Caller(game, number, file_limit=file_limit)
        try:
            caller.to_lobby()
            caller.to_brink()
            caller.finish()
            outcomes.append(caller.result())
        finally:
            caller.close()
    assert outcomes == [FAILED, WARNED, SAVED]

    rows = rows_of(game, "story.tsv")
    assert [ROW.fullmatch(line)[2] for line in rows[10:]] == ["Ghoul02", "Ghoul04"]
    outbox = (data / "interbbs-outbox.tsv").read_text()
    assert outbox.startswith(delivered)
    assert EVENT.fullmatch(outbox[len(delivered):]) and "\tGhoul04\t" in outbox[len(delivered):]
    result = subprocess.run([str(game.path / "GOURLO-CONFIG"), "--sync"], cwd=game.path, capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stdout) == (0, "Uploaded 1 event(s); refreshed Story and Daily leaderboards.\n")
    assert [(s["player"], s["mode"]) for s in hub.state()["scores"]] == [("Ghoul04", "story")]


def test_a_sync_killed_holding_its_lock_does_not_stop_the_next(game, hub):
    data = game.path / "data"
    (game.path / "hub" / "sync.json").write_text(
        '{"url": "%s", "bbs": "%s", "game": "gourlo", "secret": "%s"}' % (hub.url, BBS, SECRET))
    hub.enroll(BBS, SECRET)
    (data / "interbbs-outbox.tsv").write_text(
        f"gourlo\t{DATE}\tGhoul00\t120\tstory\t1765540800-1-profile-{'0' * 16}.tsv\n")
    owner = data / "interbbs-sync.sqlite.lock" / "owner"
    # The run is killed while it waits for the cursor database, which the
    # test holds, so that it has no request (and no temporary file) open.
    database = sqlite3.connect(data / "interbbs-sync.sqlite", isolation_level=None)
    database.execute("BEGIN EXCLUSIVE")
    os.chmod(data / "interbbs-sync.sqlite", 0o600)
    killed = subprocess.Popen([str(TOOL), "--sync"], cwd=game.path, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not (owner.exists() and owner.read_text().split(" ")[0] == str(killed.pid)):
            assert time.monotonic() < deadline and killed.poll() is None, "the sync never took its lock"
            time.sleep(0.01)
    finally:
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        database.execute("ROLLBACK")
        database.close()
    result = subprocess.run([str(TOOL), "--sync"], cwd=game.path, capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout) == (0, "Uploaded 1 event(s); refreshed Story and Daily leaderboards.\n")
    assert not owner.parent.exists()
    assert [(s["player"], s["score"]) for s in hub.state()["scores"]] == [("Ghoul00", 120)]


def test_a_flood_of_carriage_returns_keeps_the_key_trace_bounded(game):
    caller = Caller(game, 0)
    try:
        caller.to_lobby()
        caller.session.send(b"h")
        caller.session.wait_for("STORY MODE - TOP SCORES")
        # The hall ignores carriage returns; D after them shows when all were read.
        for _ in range(16):
            caller.session.send(b"\r" * 65536)
        caller.session.send(b"d")
        caller.session.wait_for("DAILY CHALLENGE - TOP SCORES", timeout=300)
        caller.session.send(b"cq")
        caller.session.wait_exit(timeout=60)
    finally:
        caller.close()
    trace = game.path / "gourlo-raw-enter.log"
    record = b"raw incoming key=13\n"
    size = trace.stat().st_size
    assert TRACE_LIMIT - len(record) < size <= TRACE_LIMIT
    assert trace.read_bytes() == record * (size // len(record))
