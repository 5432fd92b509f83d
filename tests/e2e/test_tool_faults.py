"""GOURLO-CONFIG under faults, against the local test hub with the real curl.

- Setup and the sync are killed with SIGKILL at seeded random moments spread
  over the whole length of a run, while the hub's slow and fault switches
  widen the windows. During and after every run each settings file (and each
  leaderboard cache) is a complete old or new document, the sync cursor never
  passes an event the hub did not accept, a sync lock left by a killed run
  names that run (the next run takes it over), and after a final clean run
  the hub holds every outbox event exactly once by its event id and nothing
  of the killed runs' locks is left.
- A flaky hub (dropped connections, HTTP 500, slow, malformed and oversized
  replies) fails a sync with the message that keeps the pending scores, the
  cursor stays after the last acknowledged event, and the next run delivers.

GOURLO_FAULT_SEED picks another seed; every failure names the seed and run,
so a failing sequence can be replayed.
"""
import hashlib
import json
import math
import os
import random
import re
import signal
import sqlite3
import statistics
import subprocess
import time

import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import DEFAULT_SCORES_URL, TOOL, temp_files

SEED = int(os.environ.get("GOURLO_FAULT_SEED", "1031"))
SAVED = b"Configuration saved. Existing scores and synchronization state preserved.\n"
FAILED = "GOURLO: Synchronization failed; pending scores retained for retry\n"
BBS = "Fault BBS"
SECRET = "0123456789abcdef" * 3
CACHE = re.compile(rb"(?:[^\t\n]*\t[^\t\n]*\t-?[0-9]+\n){0,20}")


def uploaded(count):
    return "Uploaded %d event(s); refreshed Story and Daily leaderboards.\n" % count


def pretty(document):
    """A settings document in the saved form the tool writes."""
    return json.dumps(document, indent=4)


def read_file(path):
    """(bytes, permission bits) read through one descriptor, or (None, None)."""
    try:
        with open(path, "rb") as file:
            return file.read(), os.fstat(file.fileno()).st_mode & 0o777
    except FileNotFoundError:
        return None, None


def hand_edit(path, document):
    """The sysop replaces a settings file whole, keeping it private."""
    edit = path.with_name(path.name + ".edit")
    edit.write_text(pretty(document))
    os.chmod(edit, 0o600)
    os.replace(edit, path)


def pace(samples):
    """The usual length of a whole run, from the latest runs not killed."""
    return statistics.median(samples[-5:])


def spread(rng, count, power=1, reach=1.25):
    """count fractions of a run's length in random order, the power of one
    drawn from each of count equal slices of [0, 1), times reach: the kills
    cover the whole run and a bit past its end, denser at the start with a
    power above 1."""
    fractions = [((i + rng.random()) / count) ** power * reach for i in range(count)]
    rng.shuffle(fractions)
    return fractions


class Litter:
    """Request files that killed runs leave in /tmp, where the tool cannot
    remove them after SIGKILL. The files named to curl go as soon as the run
    is over. A file the tool made just before it started curl was named to
    nobody: a file of the tool's patterns made during a killed run goes when
    it is still there seconds later, longer than a request of a test running
    beside this one keeps its files."""

    GRACE = 5

    def __init__(self):
        self.later = {}

    def collect(self, before, calls, started, ended):
        for call in calls:
            for path in call["temp_paths"]:
                if os.path.exists(path):
                    os.unlink(path)
        for path in temp_files() - before:
            try:
                made = os.stat(path).st_ctime
            except FileNotFoundError:
                continue
            if started - 0.05 <= made <= ended + 0.05:
                self.later.setdefault(path, time.monotonic() + self.GRACE)
        self.sweep()

    def sweep(self, wait=False):
        """Removes the files that are due; with wait, first waits until every
        file still there is due."""
        while wait and any(os.path.exists(p) and due > time.monotonic() for p, due in self.later.items()):
            time.sleep(0.1)
        for path, due in list(self.later.items()):
            if not os.path.exists(path):
                del self.later[path]
            elif due <= time.monotonic():
                os.unlink(path)
                del self.later[path]


@pytest.fixture
def litter():
    left = Litter()
    yield left
    left.sweep(wait=True)


def run_until(tool, args, delay, watch, litter, actions=()):
    """Runs the tool in a session of its own, calling watch() all along, and
    kills it with SIGKILL once delay seconds have passed since the start. Each
    (at, action) of actions runs at its moment while the tool runs, or after
    it ended. The run is over when every process that inherited its output
    (curl left running by a killed tool) has ended."""
    before, seen = temp_files(), len(tool.calls())
    started, t0 = time.time(), time.monotonic()
    child = subprocess.Popen([str(TOOL), *args], cwd=tool.cwd, env=tool.env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
    waiting = sorted(actions, key=lambda a: a[0])
    while child.poll() is None and time.monotonic() - t0 < delay:
        while waiting and time.monotonic() - t0 >= waiting[0][0]:
            waiting.pop(0)[1]()
        watch()
        time.sleep(0.001)
    elapsed = time.monotonic() - t0
    if child.poll() is None:
        os.kill(child.pid, signal.SIGKILL)
    stdout, stderr = child.communicate(timeout=60)
    for _, action in waiting:
        action()
    calls = tool.calls()[seen:]
    killed = child.returncode == -signal.SIGKILL
    if killed:
        litter.collect(before, calls, started, time.time())
    watch()
    return {"killed": killed, "returncode": child.returncode, "stdout": stdout, "stderr": stderr,
            "calls": calls, "elapsed": elapsed}


# ---- Setup ----

# Runs go on until this many were killed before their end; the others measure
# the pace or end before their moment comes.
SETUP_KILLS = 45
SETUP_NAMES = ["Moon BBS", "Night Owl", "Q", "Twenty byte BBS name"]
DOMAINS = ["moon.example", "owl.example.net"]


def setup_result(settings, credential, bbs, domain, share, secrets):
    """The settings and credential documents a whole setup run leaves, from
    those it starts with; an enrolled secret the hub has not issued is None."""
    identity = credential.get("bbs") or bbs
    settings = json.loads(json.dumps(settings))
    settings["bbs_name"] = bbs
    sharing = settings.setdefault("score_sharing", {})
    sharing.update(enabled=share == "Y", domain=domain, bbs_name=identity)
    if share != "Y":
        return settings, credential
    credential = dict(credential)
    kept = credential.get("secret", "")
    credential.update(url=credential.get("url", DEFAULT_SCORES_URL), bbs=identity, game="gourlo",
                      secret=kept if len(kept) >= 32 else secrets.get(identity))
    credential.setdefault("outbox", "data/interbbs-outbox.tsv")
    credential.setdefault("state", "data/interbbs-sync.sqlite")
    return settings, credential


def saved_as(text, document):
    """text is the saved form of document, whose secret may be any issued one
    (None) while the run is still going."""
    if text is None:
        return False
    if document.get("secret", "") is None:
        try:
            issued = json.loads(text).get("secret", "")
        except ValueError:
            return False
        if not isinstance(issued, str) or len(issued) < 32:
            return False
        document = dict(document, secret=issued)
    return text == pretty(document).encode()


def check_backups(path, old, now, checked, where):
    """Numbered backups carry the lowest numbers from 1, each a complete
    private document (checked once: a backup never changes), and a replaced
    version is the newest of them. Returns how many are new since the last
    check."""
    numbers = sorted(int(p.name.rsplit(".", 1)[1]) for p in path.parent.glob(path.name + ".previous.*"))
    assert numbers == list(range(1, len(numbers) + 1)), where
    newest, made = None, len(numbers) - checked.get(path, 0)
    for number in numbers[checked.get(path, 0):]:
        newest, mode = read_file(path.with_name("%s.previous.%d" % (path.name, number)))
        assert mode == 0o600 and newest == pretty(json.loads(newest)).encode(), where
    checked[path] = len(numbers)
    if old is not None and now != old:
        assert newest == old, where
    return made


def leftovers(directory):
    """Temporary files of the safe save left beside the settings files."""
    return set(directory.glob("*.tmp.*")) | set(directory.glob("hub/*.tmp.*"))


def recoverable(directory):
    """The first credential document (in name order) that a setup killed
    after its enrollment left beside the Hub credential file with a usable
    secret, as setup with Y takes it back; None when there is none."""
    for path in sorted(directory.glob("hub/sync.json.tmp.*")):
        try:
            document = json.loads(path.read_bytes())
        except ValueError:
            continue
        if isinstance(document, dict) and isinstance(document.get("secret"), str) and len(document["secret"]) >= 32:
            return document
    return None


def test_setup_killed_at_random_moments_leaves_each_settings_file_old_or_new(tool, game_home, tls_hub, litter):
    rng = random.Random(SEED)
    tool.default_hub = tls_hub
    paths = {"settings": game_home / "gourlo.json", "credential": game_home / "hub" / "sync.json"}
    # A long member of the sysop's own, kept as it is, makes each save take long enough to be hit.
    hand_edit(paths["settings"], {"bbs_name": "Moon BBS", "score_sharing": {
        "enabled": False, "domain": "moon.example", "bbs_name": "Moon BBS"}, "motd": "Welcome, traveler. " * 16000})
    fractions = spread(rng, 3 * SETUP_KILLS)
    lengths = {"local": [], "enroll": []}   # seconds of whole runs, without the hub's delay
    phases, checked = {}, {}
    for run, fraction in enumerate(fractions):
        if sum(phases.values()) == SETUP_KILLS:
            break
        where = "seed %d, setup run %d" % (SEED, run)
        old = {name: read_file(path)[0] for name, path in paths.items()}
        docs = {name: json.loads(text) if text else {} for name, text in old.items()}
        share = "Y" if rng.random() < 0.6 else "N"
        kind = "enroll" if share == "Y" and (len(docs["credential"].get("secret", "")) < 32 or rng.random() < 0.4) \
            else "local"
        if kind == "enroll":
            # A new identity without a secret, as a sysop starting over leaves it.
            docs["credential"].pop("secret", None)
            docs["credential"]["bbs"] = "Node %d" % run
            hand_edit(paths["credential"], docs["credential"])
            old["credential"] = pretty(docs["credential"]).encode()
        left = recoverable(game_home)
        if share == "Y" and len(docs["credential"].get("secret", "")) < 32 and left is not None:
            docs["credential"] = left
        bbs, domain = rng.choice(SETUP_NAMES), rng.choice(DOMAINS)
        slow = rng.choice([0, 0.05, 0.2]) if kind == "enroll" else 0
        tls_hub.rules(*([{"path": "/v1/enroll/auto", "action": "slow", "delay": slow}] if slow else []))
        settings, credential = setup_result(docs["settings"], docs["credential"], bbs, domain, share, {})
        settings_text, temps = pretty(settings).encode(), leftovers(game_home)

        def watch():
            text, mode = read_file(paths["settings"])
            assert text == old["settings"] or text == settings_text, where
            assert text is None or mode == 0o600, where
            text, mode = read_file(paths["credential"])
            assert text == old["credential"] or (share == "Y" and saved_as(text, credential)), where
            assert text is None or mode == 0o600, where

        clean = not lengths[kind] or run % 8 == 0
        delay = math.inf if clean else fraction * (pace(lengths[kind]) + slow)
        outcome = run_until(tool, ["--setup", bbs, domain, share], delay, watch, litter)

        settings, credential = setup_result(docs["settings"], docs["credential"], bbs, domain, share,
                                            tls_hub.state()["secrets"])
        new = {"settings": settings_text, "credential": old["credential"]}
        if share == "Y":
            new["credential"] = pretty(credential).encode() if credential["secret"] is not None else None
        now = {name: read_file(path)[0] for name, path in paths.items()}
        backups = 0
        for name, path in paths.items():
            assert now[name] in (old[name], new[name]), where
            backups += check_backups(path, old[name], now[name], checked, where)
        if now["settings"] != old["settings"] and new["credential"] != old["credential"]:
            assert now["credential"] == new["credential"], where   # the credential file is saved first
        if outcome["killed"]:
            phase = "saved" if now != old else "saving" if backups or leftovers(game_home) != temps \
                else "enrolling" if outcome["calls"] else "starting"
            phases[phase] = phases.get(phase, 0) + 1
        else:
            assert (outcome["returncode"], outcome["stdout"]) == (0, SAVED), where
            # Setup removes what killed setups left; with N it leaves those
            # of the Hub credential file, which may hold a secret.
            kept = {path for path in temps if path.parent.name == "hub"} if share != "Y" else set()
            assert now == new and leftovers(game_home) == kept, where
            lengths[kind].append(outcome["elapsed"] - slow)
    assert sum(phases.values()) == SETUP_KILLS, "seed %d: too few runs were killed: %s" % (SEED, phases)


# ---- Sync ----

class Outbox:
    """The score outbox as the game appends to it, and the events it holds."""

    def __init__(self, path, rng):
        self.path, self.rng, self.written, self.count = path, rng, b"", 0

    def append(self, raw):
        with open(self.path, "ab") as file:
            file.write(raw)
        self.written += raw

    def event(self):
        """A new score event line."""
        self.count += 1
        return ("gourlo\t20251031\tPlayer %d\t%d\t%s\t1761900000-%d-profile-%016x.tsv\n" % (
            self.count, self.rng.randrange(100000001), self.rng.choice(["story", "daily"]), self.count,
            self.rng.getrandbits(64))).encode()

    def lines(self):
        """(start offset, raw line) of every complete line."""
        found, start = [], 0
        while (end := self.written.find(b"\n", start)) >= 0:
            found.append((start, self.written[start:end + 1]))
            start = end + 1
        return found

    def pending(self, offset):
        return [raw for start, raw in self.lines() if start >= offset]


def event_id(offset, raw):
    return hashlib.sha256(BBS.encode() + b"\0" + str(offset).encode() + b"\0" + raw).hexdigest()


def read_cursor(game_home):
    """The delivered offset; 0 while the cursor database or its row is not there."""
    path = game_home / "data" / "interbbs-sync.sqlite"
    if not path.exists():
        return 0
    with sqlite3.connect("file:%s?mode=rw" % path, uri=True) as db:
        try:
            row = db.execute("SELECT offset FROM cursor WHERE id=1").fetchone()
        except sqlite3.OperationalError:
            return 0
    return row[0] if row else 0


def check_cursor(outbox, offset, last, state, where):
    """The cursor stands at the start or after a line feed, never moves back,
    and every event before it was accepted by the hub."""
    assert offset == 0 or outbox.written[offset - 1:offset] == b"\n", where
    assert last <= offset <= len(outbox.written), where
    accepted = {score["event_id"] for score in state["scores"]}
    assert all(event_id(start, raw) in accepted for start, raw in outbox.lines() if start < offset), where
    assert state["changed"] == [], where


def check_delivered_once(outbox, state):
    """Every event of the outbox is accepted exactly once by its event_id,
    with the player, score and mode of its line."""
    events = {event_id(start, raw): raw.decode().split("\t") for start, raw in outbox.lines()}
    scores = {score["event_id"]: score for score in state["scores"]}
    assert len(scores) == len(state["scores"]) == len(events)
    assert {e: (s["player"], s["score"], s["mode"]) for e, s in scores.items()} == \
        {e: (f[2], int(f[3]), f[4]) for e, f in events.items()}
    assert state["changed"] == []


@pytest.fixture
def enrolled(game_home, hub):
    """A game directory with sharing on, enrolled at the plain-HTTP test hub."""
    hub.enroll(BBS, SECRET)
    (game_home / "data").mkdir()
    hand_edit(game_home / "gourlo.json", {"bbs_name": BBS, "score_sharing": {
        "enabled": True, "domain": "fault.example", "bbs_name": BBS}})
    hand_edit(game_home / "hub" / "sync.json", {
        "url": hub.url, "bbs": BBS, "game": "gourlo", "secret": SECRET,
        "outbox": "data/interbbs-outbox.tsv", "state": "data/interbbs-sync.sqlite"})
    return game_home


SYNC_KILLS = 60


def test_sync_killed_at_random_moments_delivers_every_event_once(tool, enrolled, hub, litter):
    rng = random.Random(SEED + 1)
    data = enrolled / "data"
    lock = data / "interbbs-sync.sqlite.lock"
    outbox = Outbox(data / "interbbs-outbox.tsv", rng)
    settings = {path: read_file(path) for path in (enrolled / "gourlo.json", enrolled / "hub" / "sync.json")}
    caches = [data / "interbbs-story.tsv", data / "interbbs-daily.tsv"]

    def watch():
        for path, kept in settings.items():
            assert read_file(path) == kept, where
        for path in caches:
            text, mode = read_file(path)
            assert text is None or (mode == 0o644 and CACHE.fullmatch(text)), (where, text)

    def check_left_lock(where):
        """A killed run's lock names the run, whatever the instant it was
        killed in, so that the next run takes it over."""
        owner = lock / "owner"
        named = re.fullmatch(r"(\d+) \S+ (\d+)\n", owner.read_text() if owner.exists() else "")
        assert named, where
        assert not os.path.exists("/proc/%s" % named[1]) or \
               open("/proc/%s/stat" % named[1]).read().rsplit(")", 1)[1].split()[0] == "Z", where

    fractions = spread(rng, 3 * SYNC_KILLS, power=2)   # the windows before the first request are short
    per_request = []   # seconds whole runs spent per hub request, without the hub's delays
    phases, last, where = {}, 0, "seed %d, before the runs" % SEED
    for run, fraction in enumerate(fractions):
        if sum(phases.values()) == SYNC_KILLS:
            break
        where = "seed %d, sync run %d" % (SEED, run)
        if lock.exists():
            check_left_lock(where)
        for _ in range(rng.choice([0, 1, 1, 2])):
            outbox.append(outbox.event())
        actions = []
        if rng.random() < 0.25:
            # The game writes its next event in two parts, the second while the sync runs.
            raw = outbox.event()
            cut = rng.randrange(1, len(raw))
            outbox.append(raw[:cut])
            actions = [(rng.random() * 0.5, lambda rest=raw[cut:]: outbox.append(rest))]
        pending = len(outbox.pending(last))
        score_slow, board_slow = rng.choice([0, 0, 0.03, 0.1]), rng.choice([0, 0, 0.05])
        rules = []
        if pending and rng.random() < 0.25:
            rules.append({"path": "/v1/score", "skip": rng.randrange(pending), "times": 1,
                          "action": rng.choice(["lost", "drop", "status"])})
        rules += [{"path": "/v1/score", "action": "slow", "delay": score_slow}] if score_slow else []
        rules += [{"path": "/v1/leaderboard", "action": "slow", "delay": board_slow}] if board_slow else []
        hub.rules(*rules)
        delays = pending * score_slow + 2 * board_slow
        clean = not per_request or run % 8 == 0
        delay = math.inf if clean else fraction * (pace(per_request) * (pending + 2) + delays)

        outcome = run_until(tool, ["--sync"], delay, watch, litter, actions)

        offset = read_cursor(enrolled)
        check_cursor(outbox, offset, last, hub.state(), where)
        database = data / "interbbs-sync.sqlite"
        assert not database.exists() or database.stat().st_mode & 0o777 == 0o600, where
        if outcome["killed"]:
            assert not lock.exists() or lock.stat().st_mode & 0o777 == 0o700, where
            calls = [call["args"][-1] for call in outcome["calls"]]
            phase = "starting" if not calls else "uploading" if "/v1/score" in calls[-1] else "refreshing"
            phases[phase] = phases.get(phase, 0) + 1
        else:
            assert not lock.exists(), where
            sent = len([start for start, _ in outbox.lines() if last <= start < offset])
            if outcome["returncode"] == 0:
                assert (outcome["stdout"].decode(), outcome["stderr"]) == (uploaded(sent), b""), where
            else:
                assert outcome["returncode"] == 1 and outcome["stderr"].decode().endswith(FAILED), where
                assert rules and rules[0].get("times") == 1, where
            if outcome["returncode"] == 0:
                per_request.append((outcome["elapsed"] - delays) / len(outcome["calls"]))
        last = offset

    if lock.exists():
        check_left_lock("seed %d, final run" % SEED)
    hub.rules()
    result = tool.run("--sync")
    assert (result.returncode, result.stdout) == (0, uploaded(len(outbox.pending(last))))
    assert read_cursor(enrolled) == len(outbox.written)
    check_delivered_once(outbox, hub.state())
    # What killed runs left while making or releasing the lock went with it.
    assert list(data.glob("interbbs-sync.sqlite.lock*")) == []
    assert sum(phases.values()) == SYNC_KILLS, "seed %d: too few runs were killed: %s" % (SEED, phases)
    for phase in ("starting", "uploading", "refreshing"):
        assert phases.get(phase), "seed %d: no run was killed while %s: %s" % (SEED, phase, phases)


# ---- A flaky hub ----

FLAKY = [
    # path, fault, whether the run fails when it meets the fault
    ("/v1/score", {"action": "drop"}, True),
    ("/v1/score", {"action": "status", "status": 500}, True),
    ("/v1/score", {"action": "lost"}, True),
    ("/v1/score", {"action": "malformed"}, True),
    ("/v1/score", {"action": "oversize", "size": 1048577}, True),
    ("/v1/score", {"action": "slow", "delay": 0.5}, False),
    ("/v1/leaderboard", {"action": "drop"}, True),
    ("/v1/leaderboard", {"action": "status", "status": 500}, True),
    ("/v1/leaderboard", {"action": "malformed"}, True),
    ("/v1/leaderboard", {"action": "oversize", "size": 1048577}, True),
    ("/v1/leaderboard", {"action": "slow", "delay": 0.5}, False),
]


def test_a_flaky_hub_keeps_pending_scores_until_a_later_run_delivers(tool, enrolled, hub):
    rng = random.Random(SEED + 2)
    outbox = Outbox(enrolled / "data" / "interbbs-outbox.tsv", rng)
    lock = enrolled / "data" / "interbbs-sync.sqlite.lock"
    last = 0
    for run, (path, fault, fails) in enumerate(rng.sample(FLAKY, len(FLAKY))):
        where = "seed %d, flaky run %d: %s %s" % (SEED, run, path, fault)
        for _ in range(rng.randint(1, 3)):
            outbox.append(outbox.event())
        pending = outbox.pending(last)
        hub.rules(dict(fault, path=path, times=1, skip=rng.randrange(len(pending) if path == "/v1/score" else 2)))
        seen = len(hub.requests())
        result = tool.run("--sync")   # also checks that no request file is left in /tmp

        requests = hub.requests()[seen:]
        assert [r["action"] for r in requests].count(fault["action"]) == 1, where
        acknowledged = [r for r in requests if r["path"] == "/v1/score" and r["action"] in ("normal", "slow")]
        if fails:
            assert (result.returncode, result.stdout, result.stderr[-len(FAILED):]) == (1, "", FAILED), where
        else:
            assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(len(pending)), ""), where
        offset = read_cursor(enrolled)
        assert offset == last + sum(map(len, pending[:len(acknowledged)])), where
        check_cursor(outbox, offset, last, hub.state(), where)
        assert not lock.exists(), where
        last = offset

    hub.rules()
    result = tool.run("--sync")
    assert (result.returncode, result.stdout) == (0, uploaded(len(outbox.pending(last))))
    assert read_cursor(enrolled) == len(outbox.written)
    check_delivered_once(outbox, hub.state())
