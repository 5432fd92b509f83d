"""GOURLO-CONFIG --sync and --test-connection against the local test hub with
the real curl: upload order, event ids and signatures recomputed here, the
cursor after each accepted line, partial lines, the line validation, refusals
kept for retry, the sync lock directory, the leaderboard caches and the URL
rule. Every run also checks that no temporary file is left in /tmp."""
import hashlib
import hmac
import json
import os
import resource
import sqlite3
import stat
import subprocess
import time

import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import TOOL, assert_no_temp_left, snapshot

BBS = "Moon BBS"
SECRET = "0123456789abcdef" * 4
FAILED = "GOURLO: Synchronization failed; pending scores retained for retry\n"
SKIPPED = "Another sync worker is active; skipped.\n"


def uploaded(count):
    return "Uploaded %d event(s); refreshed Story and Daily leaderboards.\n" % count


def line(player="Ana", score="120", mode="story", tag="1700000000-1-profile-0123456789abcdef.tsv", end="\n"):
    fields = ["gourlo", "20250101", player, score, mode] + ([tag] if tag is not None else [])
    return ("\t".join(fields) + end).encode()


def event_id(offset, raw):
    return hashlib.sha256(BBS.encode() + b"\0" + str(offset).encode() + b"\0" + raw).hexdigest()


def cursor(game_home):
    with sqlite3.connect(game_home / "data" / "interbbs-sync.sqlite") as db:
        return db.execute("SELECT offset FROM cursor WHERE id=1").fetchone()[0]


def set_cursor(game_home, offset):
    with sqlite3.connect(game_home / "data" / "interbbs-sync.sqlite") as db:
        db.execute("CREATE TABLE IF NOT EXISTS cursor(id INTEGER PRIMARY KEY CHECK(id=1),offset INTEGER NOT NULL)")
        db.execute("INSERT OR REPLACE INTO cursor VALUES(1,?)", (offset,))


def lock_exists(game_home):
    return (game_home / "data" / "interbbs-sync.sqlite.lock").exists()


@pytest.fixture
def synced(game_home, hub):
    """A game directory enrolled at the plain-HTTP test hub on 127.0.0.1."""
    hub.enroll(BBS, SECRET)
    (game_home / "data").mkdir()
    write_credential(game_home, url=hub.url)
    return game_home


def write_credential(game_home, **changes):
    credential = {"url": None, "bbs": BBS, "game": "gourlo", "secret": SECRET,
                  "outbox": "data/interbbs-outbox.tsv", "state": "data/interbbs-sync.sqlite"}
    credential.update(changes)
    (game_home / "hub" / "sync.json").write_text(json.dumps({k: v for k, v in credential.items() if v is not None}))


def write_outbox(game_home, *lines):
    (game_home / "data" / "interbbs-outbox.tsv").write_bytes(b"".join(lines))


def assert_upload(request, offset, raw, player, score, mode, window):
    """One score upload, checked byte for byte against what the line gives."""
    body = request["body"].encode("latin-1")
    timestamp = json.loads(body)["timestamp"]
    assert window[0] <= timestamp <= window[1]
    assert body == ('{"game":"gourlo","bbs":"%s","player":"%s","mode":"%s","score":%d,"timestamp":%d,'
                    '"event_id":"%s"}' % (BBS, player, mode, score, timestamp, event_id(offset, raw))).encode()
    assert request["headers"]["content-type"] == "application/json"
    assert request["headers"]["x-zulmar-signature"] == hmac.new(SECRET.encode(), body, hashlib.sha256).hexdigest()


def test_no_outbox_refreshes_both_caches_and_creates_the_cursor(tool, synced, hub):
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(0), "")
    assert [(r["method"], r["path"], r["query"], r["body"]) for r in hub.requests()] == [
        ("GET", "/v1/leaderboard", "game=gourlo&mode=story", ""),
        ("GET", "/v1/leaderboard", "game=gourlo&mode=daily", "")]
    assert all("x-zulmar-signature" not in r["headers"] and "content-type" not in r["headers"]
               for r in hub.requests())
    for call, mode in zip(tool.calls(), ("story", "daily")):
        assert call["args"][:13] == ["-q", "--fail", "--silent", "--show-error", "--max-time", "20", "--proto",
                                     "=http,https", "--max-filesize", "1048576", "--write-out", "%{response_code}",
                                     "--output"]
        assert call["args"][14:] == ["%s/v1/leaderboard?game=gourlo&mode=%s" % (hub.url, mode)]
    for mode in ("story", "daily"):
        cache = synced / "data" / ("interbbs-%s.tsv" % mode)
        assert cache.read_bytes() == b"" and stat.S_IMODE(cache.stat().st_mode) == 0o644
    assert cursor(synced) == 0
    assert stat.S_IMODE((synced / "data" / "interbbs-sync.sqlite").stat().st_mode) == 0o600
    assert not lock_exists(synced)


def test_complete_lines_go_up_in_order_and_a_partial_line_waits(tool, synced, hub):
    lines = [line("Ana", "120"), line("Bo", "000000001", "daily", end="\r\n"), line("Cy", "100000000", tag=None)]
    partial = b"gourlo\t20250101\tDan\t7\tstory\t1700000000-4-profile-"
    write_outbox(synced, *lines, partial)
    start = int(time.time())
    result = tool.run("--sync")
    window = (start, int(time.time()))
    assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(3), "")

    uploads = hub.requests("/v1/score")
    offsets = [0, len(lines[0]), len(lines[0]) + len(lines[1])]
    expected = [("Ana", 120, "story"), ("Bo", 1, "daily"), ("Cy", 100000000, "story")]
    assert len(uploads) == 3
    for request, offset, raw, (player, score, mode) in zip(uploads, offsets, lines, expected):
        assert_upload(request, offset, raw, player, score, mode, window)
    assert cursor(synced) == sum(map(len, lines))
    assert (synced / "data" / "interbbs-story.tsv").read_text() == "Moon BBS\tCy\t100000000\nMoon BBS\tAna\t120\n"
    assert (synced / "data" / "interbbs-daily.tsv").read_text() == "Moon BBS\tBo\t1\n"

    rest = b"0123456789abcdef.tsv\n"
    with open(synced / "data" / "interbbs-outbox.tsv", "ab") as outbox:
        outbox.write(rest)
    result = tool.run("--sync")
    assert result.stdout == uploaded(1)
    last = hub.requests("/v1/score")[3:]
    assert len(last) == 1
    assert_upload(last[0], sum(map(len, lines)), partial + rest, "Dan", 7, "story", (start, int(time.time())))
    assert cursor(synced) == sum(map(len, lines)) + len(partial + rest)


GOOD = line("Ana", "5")


def test_an_unfinished_last_line_waits_whatever_its_length(tool, synced, hub):
    unfinished = line(tag="x" * 9000, end="")
    write_outbox(synced, GOOD, unfinished)
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(1), "")
    assert cursor(synced) == len(GOOD) and len(hub.requests("/v1/leaderboard")) == 2

    # Finished, it is over the limit and refused like any such line.
    with open(synced / "data" / "interbbs-outbox.tsv", "ab") as outbox:
        outbox.write(b"\n")
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", FAILED)
    assert cursor(synced) == len(GOOD)


@pytest.mark.parametrize("announce", [True, False], ids=["announced", "unannounced"])
@pytest.mark.parametrize("args, path", [(("--test-connection",), "/v1/leaderboard"), (("--sync",), "/v1/score")])
def test_a_huge_reply_is_refused_by_curl_before_it_is_written(tool, synced, hub, args, path, announce):
    """300 MB, its length announced or not: curl stops by the first MiB, so
    the hub gets to send only that and what the socket buffers take."""
    write_outbox(synced, GOOD)
    hub.rules({"path": path, "action": "huge", "size": 300 * 1024 * 1024, "announce": announce})
    result = tool.run(*args)
    assert (result.returncode, result.stdout, result.stderr[-len(FAILED):]) == (1, "", FAILED)
    [call, *_] = tool.calls()
    assert call["args"][8:12] == ["--max-filesize", "1048576", "--write-out", "%{response_code}"]
    deadline = time.monotonic() + 60
    while "sent" not in hub.requests(path)[0] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert hub.requests(path)[0]["sent"] < 64 * 1024 * 1024
    assert not (synced / "data" / "interbbs-story.tsv").exists()


@pytest.mark.parametrize("bad", [
    line(tag="tag\textra"),                                  # 7 fields
    b"gourlo\t20250101\tAna\t5\n",                           # 4 fields
    line().replace(b"gourlo", b"other", 1),
    line(mode="Story"),
    line(mode=""),
    line(player="P" * 33),
    line(player=""),
    line(score=""),
    line(score="12a"),
    line(score="-1"),
    line(score=" 1"),
    line(score="1000000000"),
    line(score="100000001"),
    line(player="An\ra"),                                    # cut at the CR: too few fields
    line(player="A\0na"),
    line(tag="x" * 8192),                                    # longer than 8,192 bytes
    b"\n",
], ids=lambda raw: repr(raw[:40]))
def test_a_bad_line_stops_every_run_at_its_start(tool, synced, hub, bad):
    write_outbox(synced, GOOD, bad, GOOD)
    for run in range(2):
        result = tool.run("--sync")
        assert (result.returncode, result.stdout, result.stderr) == (1, "", FAILED)
        assert cursor(synced) == len(GOOD) and not lock_exists(synced)
    assert len(hub.requests("/v1/score")) == 1
    assert hub.requests("/v1/leaderboard") == []


def test_lines_at_the_limits_are_accepted(tool, synced, hub):
    head = line(tag="")
    lines = [line(player="P" * 32, score="100000000"), line(tag=None), line(tag="x" * (8192 - len(head))),
             line(player="Ünï", mode="daily")]
    assert len(lines[2]) == 8192
    write_outbox(synced, *lines)
    assert tool.run("--sync").stdout == uploaded(4)
    assert cursor(synced) == sum(map(len, lines))
    assert json.loads(hub.requests("/v1/score")[3]["body"].encode("latin-1"))["player"] == "Ünï"


REFUSALS = [
    {"action": "reply", "reply": {"ok": False}},
    {"action": "reply", "reply": {"ok": "true"}},
    {"action": "reply", "reply": {"error": "busy"}},
    {"action": "status", "status": 500},
    {"action": "status", "status": 403},
    {"action": "drop"},
    {"action": "malformed"},
    {"action": "oversize", "size": 1048577},
    {"action": "lost"},
    {"action": "redirect", "location": "file:///etc/passwd"},
    {"action": "redirect", "status": 307, "location": "/v1/score"},
    {"action": "redirect", "status": 300},
]


@pytest.mark.parametrize("fault", REFUSALS, ids=lambda f: "-".join(str(v) for v in f.values()))
def test_a_refused_line_stays_pending_and_is_resent_with_the_same_event_id(tool, synced, hub, fault):
    lines = [line("Ana", "1"), line("Bo", "2"), line("Cy", "3")]
    write_outbox(synced, *lines)
    hub.rules(dict(path="/v1/score", skip=1, times=1, **fault))
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr[-len(FAILED):]) == (1, "", FAILED)
    assert cursor(synced) == len(lines[0]) and not lock_exists(synced)
    assert not (synced / "data" / "interbbs-story.tsv").exists()

    assert tool.run("--sync").stdout == uploaded(2)
    ids = [json.loads(r["body"].encode("latin-1"))["event_id"] for r in hub.requests("/v1/score")]
    assert ids == [event_id(0, lines[0])] + [event_id(len(lines[0]), lines[1])] * 2 + \
        [event_id(len(lines[0]) + len(lines[1]), lines[2])]
    assert [s["player"] for s in hub.state()["scores"]] == ["Ana", "Bo", "Cy"]
    assert cursor(synced) == sum(map(len, lines))


@pytest.mark.parametrize("ok, delivered", [
    (True, True), (1, True), ("1", True), (False, False), (0, False), ("yes", False), (None, False), (2, False)])
def test_only_an_ok_reading_as_one_counts_as_delivered(tool, synced, hub, ok, delivered):
    write_outbox(synced, GOOD)
    hub.rules({"path": "/v1/score", "action": "reply", "reply": {"ok": ok}})
    result = tool.run("--sync")
    assert result.returncode == (0 if delivered else 1)
    assert cursor(synced) == (len(GOOD) if delivered else 0)


def test_curl_missing_fails_the_run_and_releases_the_lock(tool, synced, hub):
    write_outbox(synced, GOOD)
    result = tool.run("--sync", with_curl=False)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", FAILED)
    assert cursor(synced) == 0 and not lock_exists(synced) and hub.requests() == []


def test_a_held_lock_skips_the_run(tool, synced, hub):
    write_outbox(synced, GOOD)
    (synced / "data" / "interbbs-sync.sqlite.lock").mkdir()
    before = snapshot(synced)
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr) == (0, SKIPPED, "")
    assert snapshot(synced) == before and hub.requests() == []


def test_a_second_run_skips_while_the_first_holds_the_private_lock(tool, synced, hub):
    write_outbox(synced, GOOD)
    hub.rules({"path": "/v1/score", "action": "slow", "delay": 1.5})
    child = subprocess.Popen([str(TOOL), "--sync"], cwd=synced, env=tool.env(), stdout=subprocess.PIPE)
    lock = synced / "data" / "interbbs-sync.sqlite.lock"
    deadline = time.monotonic() + 10
    while not lock.exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert stat.S_IMODE(lock.stat().st_mode) == 0o700
    second = subprocess.run([str(TOOL), "--sync"], cwd=synced, env=tool.env(), capture_output=True)
    assert (second.returncode, second.stdout) == (0, SKIPPED.encode())
    assert child.wait(timeout=30) == 0 and child.stdout.read() == uploaded(1).encode()
    assert not lock.exists()
    assert_no_temp_left(tool.calls())


@pytest.mark.parametrize("setup", ["shorter outbox", "not after a line feed", "no outbox"])
def test_an_outbox_that_does_not_match_the_cursor_fails_every_run(tool, synced, hub, setup):
    write_outbox(synced, GOOD, GOOD)
    set_cursor(synced, {"shorter outbox": 3 * len(GOOD), "not after a line feed": len(GOOD) + 1,
                        "no outbox": len(GOOD)}[setup])
    if setup == "no outbox":
        os.unlink(synced / "data" / "interbbs-outbox.tsv")
    before = cursor(synced)
    result = tool.run("--sync")
    assert (result.returncode, result.stderr) == (1, FAILED)
    assert cursor(synced) == before and not lock_exists(synced) and hub.requests() == []


def leaderboard(mode, scores):
    return {"game": "gourlo", "mode": mode, "scores": scores}


def test_leaderboard_caches_take_twenty_rows_with_cut_and_cleaned_names(tool, synced, hub):
    story = [{"bbs": "Board %d" % i, "player": "P%d" % i, "score": 1000 - i} for i in range(25)]
    story[0] = {"bbs": "Tab\tBBS\x01\x1f", "player": "N" * 40, "score": -5}
    story[1] = {"bbs": 7, "player": {"a": [1]}, "score": 9007199254740993, "extra": True}
    hub.rules({"path": "/v1/leaderboard", "times": 1, "action": "reply", "reply": leaderboard("story", story)},
              {"path": "/v1/leaderboard", "skip": 1, "action": "reply", "reply": leaderboard("daily", [])})
    assert tool.run("--test-connection").stdout == uploaded(0)
    lines = (synced / "data" / "interbbs-story.tsv").read_text().split("\n")
    assert len(lines) == 21 and lines[20] == ""
    assert lines[0] == "Tab BBS  \t" + "N" * 32 + "\t-5"
    assert lines[1] == '7\t{"a":[1]}\t9007199254740993'
    assert lines[2:20] == ["Board %d\tP%d\t%d" % (i, i, 1000 - i) for i in range(2, 20)]
    assert (synced / "data" / "interbbs-daily.tsv").read_bytes() == b""


# Replies for the query of mode MODE; OTHER is the other mode.
BAD_BOARDS = [
    {"game": "gourlo", "mode": "OTHER", "scores": []},
    {"game": "other", "mode": "MODE", "scores": []},
    {"mode": "MODE", "scores": []},
    {"game": "gourlo", "mode": "MODE", "scores": {}},
    {"game": "gourlo", "mode": "MODE"},
    {"game": "gourlo", "mode": "MODE", "scores": [{"bbs": "B", "player": "P", "score": 1}] * 4 +
     [{"bbs": "B", "player": "P", "score": 12.5}]},
    {"game": "gourlo", "mode": "MODE", "scores": [{"player": "P", "score": 1}]},
    {"game": "gourlo", "mode": "MODE", "scores": [{"bbs": "B", "player": None, "score": 1}]},
    {"game": "gourlo", "mode": "MODE", "scores": [{"bbs": "B", "player": "P", "score": "1"}]},
    {"game": "gourlo", "mode": "MODE", "scores": [5]},
    [],
]


@pytest.mark.parametrize("failing", ["story", "daily"])
@pytest.mark.parametrize("board", BAD_BOARDS, ids=lambda b: json.dumps(b)[:60])
def test_a_bad_leaderboard_reply_fails_the_run_and_keeps_that_cache(tool, synced, hub, board, failing):
    for mode in ("story", "daily"):
        (synced / "data" / ("interbbs-%s.tsv" % mode)).write_text("old\t%s\t1\n" % mode)
    other = "daily" if failing == "story" else "story"
    board = json.loads(json.dumps(board).replace("MODE", failing).replace("OTHER", other))
    good = {"path": "/v1/leaderboard", "times": 1, "action": "reply",
            "reply": leaderboard("story", [{"bbs": "B", "player": "P", "score": 3}])}
    bad = {"path": "/v1/leaderboard", "action": "reply", "reply": board}
    hub.rules(*([good, dict(bad, skip=1)] if failing == "daily" else [bad]))
    result = tool.run("--sync")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", FAILED)
    assert (synced / "data" / "interbbs-daily.tsv").read_text() == "old\tdaily\t1\n"
    story = (synced / "data" / "interbbs-story.tsv").read_text()
    assert story == ("B\tP\t3\n" if failing == "daily" else "old\tstory\t1\n")
    assert not lock_exists(synced)


def test_unchanged_cache_only_gets_its_mode_back(tool, synced, hub):
    cache = synced / "data" / "interbbs-story.tsv"
    cache.write_bytes(b"")
    os.chmod(cache, 0o600)
    inode, mtime = cache.stat().st_ino, cache.stat().st_mtime_ns
    assert tool.run("--test-connection").returncode == 0
    st = cache.stat()
    assert (st.st_ino, st.st_mtime_ns, stat.S_IMODE(st.st_mode)) == (inode, mtime, 0o644)


def test_connection_test_uploads_nothing_and_takes_no_lock(tool, synced, hub):
    write_outbox(synced, GOOD)
    result = tool.run("--test-connection")
    assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(0), "")
    assert [r["path"] for r in hub.requests()] == ["/v1/leaderboard", "/v1/leaderboard"]
    assert sorted(os.listdir(synced / "data")) == ["interbbs-daily.tsv", "interbbs-outbox.tsv", "interbbs-story.tsv"]
    hub.rules({"path": "/v1/leaderboard", "action": "status", "status": 503})
    result = tool.run("--test-connection")
    assert (result.returncode, result.stdout, result.stderr[-len(FAILED):]) == (1, "", FAILED)


def test_paths_follow_the_credential_file(tool, synced, hub):
    write_credential(synced, url=hub.url, outbox="out.tsv", state="cursor.sqlite")
    (synced / "out.tsv").write_bytes(GOOD)
    assert tool.run("--sync").stdout == uploaded(1)
    assert (synced / "interbbs-story.tsv").read_text() == "Moon BBS\tAna\t5\n"
    assert (synced / "interbbs-daily.tsv").exists() and (synced / "cursor.sqlite").exists()
    assert not (synced / "cursor.sqlite.lock").exists()


def test_sync_over_https(tool, game_home, tls_hub):
    tls_hub.enroll(BBS, SECRET)
    (game_home / "data").mkdir()
    write_credential(game_home, url=tls_hub.url)
    write_outbox(game_home, GOOD)
    assert tool.run("--sync").stdout == uploaded(1)
    assert [s["player"] for s in tls_hub.state()["scores"]] == ["Ana"]


@pytest.fixture
def installed(tool, build_dir, tmp_path):
    """A game directory straight from the installation (the programs and the
    empty hub folder, no data directory); the tool runs its installed copy."""
    prefix = tmp_path / "opt-gourlo"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix), "--component", "game"],
                   check=True, capture_output=True, timeout=120)
    assert sorted(os.listdir(prefix)) == ["GOURLO-CONFIG", "gourlo", "hub"]
    tool.cwd, tool.program = prefix, prefix / "GOURLO-CONFIG"
    return prefix


@pytest.mark.parametrize("commands", [("--test-connection", "--sync"), ("--sync", "--test-connection")],
                         ids=["test first", "sync first"])
def test_a_fresh_installation_checks_and_syncs_right_after_setup(tool, installed, tls_hub, commands):
    """The tool makes the data directory the door has not made yet, as the
    door would under the same file-creation mask (here 027)."""
    tool.default_hub = tls_hub
    mask = os.umask(0o027)
    try:
        setup = tool.run("--setup", "Night Owl BBS", "nightowl.example", "Y")
        results = [tool.run(command) for command in commands]
    finally:
        os.umask(mask)
    assert (setup.returncode, setup.stderr) == (0, "")
    for result in results:
        assert (result.returncode, result.stdout, result.stderr) == (0, uploaded(0), "")
    data = installed / "data"
    assert stat.S_IMODE(data.stat().st_mode) == 0o750
    assert sorted(os.listdir(data)) == ["interbbs-daily.tsv", "interbbs-story.tsv", "interbbs-sync.sqlite"]
    assert [r["path"] for r in tls_hub.requests()] == ["/v1/enroll/auto"] + ["/v1/leaderboard"] * 4


@pytest.mark.parametrize("command, message", [
    ("--sync", "GOURLO: Cannot acquire sync lock\n"),
    ("--test-connection", FAILED),
])
def test_a_data_directory_that_cannot_be_made_gives_the_lock_or_save_message(tool, game_home, hub, command,
                                                                             message):
    hub.enroll(BBS, SECRET)
    write_credential(game_home, url=hub.url)
    os.chmod(game_home, 0o555)
    try:
        result = tool.run(command, obey_modes=True)
    finally:
        os.chmod(game_home, 0o755)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", message)
    assert not (game_home / "data").exists()


@pytest.mark.parametrize("changes, message", [
    ({"url": None}, "Required configuration field missing"),
    ({"game": None}, "Required configuration field missing"),
    ({"bbs": ""}, "Required configuration field missing"),
    ({"secret": None}, "Required configuration field missing"),
    ({"secret": "s" * 31}, "Invalid sync configuration"),
    ({"game": "other"}, "Invalid sync configuration"),
    ({"url": "http://127.0.0.1:{port}@remote.example"}, "Remote HTTP requires explicit saved permission"),
    ({"url": "http://localhost/"}, "Remote HTTP requires explicit saved permission"),
    ({"url": "http://127.0.0.1:{port}.remote.example"}, "Remote HTTP requires explicit saved permission"),
    ({"url": "http://[::ffff:127.0.0.1]:{port}"}, "Remote HTTP requires explicit saved permission"),
    ({"url": "http://[::ffff:127.0.0.1]:{port}", "allow_insecure_http": "true"},
     "Remote HTTP requires explicit saved permission"),
    ({"url": "ftp://127.0.0.1:{port}", "allow_insecure_http": True}, "Remote HTTP requires explicit saved permission"),
    ({"url": "http://[::ffff:127.0.0.1]:{port}", "allow_insecure_http": True}, None),
    ({"url": "http://[::ffff:127.0.0.1]:{port}", "allow_insecure_http": 1}, None),
    ({"url": "http://localhost:{port}"}, None),
    ({"url": "http://127.0.0.1:{port}/"}, None),
])
def test_credential_rules(tool, synced, hub, changes, message):
    changes = {k: v.format(port=hub.port) if isinstance(v, str) else v for k, v in changes.items()}
    write_credential(synced, **dict({"url": hub.url}, **changes))
    write_outbox(synced, GOOD)
    result = tool.run("--sync")
    if message is None:
        assert (result.returncode, result.stdout) == (0, uploaded(1))
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: %s\n" % message)
        assert hub.requests() == [] and not lock_exists(synced)
        assert not (synced / "data" / "interbbs-sync.sqlite").exists()


def test_missing_credential_file(tool, synced):
    os.unlink(synced / "hub" / "sync.json")
    assert tool.run("--sync").stderr == "GOURLO: Cannot read configuration\n"


@pytest.mark.parametrize("length, sent", [(2047, True), (2048, False)])
def test_url_too_long_for_the_request_buffer_is_refused_not_cut(tool, synced, hub, length, sent):
    score_url = hub.url + "/" + "p" * (length - len(hub.url) - len("//v1/score")) + "/v1/score"
    assert len(score_url) == length
    write_credential(synced, url=score_url[:-len("/v1/score")])
    write_outbox(synced, GOOD)
    result = tool.run("--sync")
    assert (result.returncode, result.stderr[-len(FAILED):]) == (1, FAILED)
    assert [call["args"][-1] for call in tool.calls()] == ([score_url] if sent else [])
    assert cursor(synced) == 0


def test_a_hub_slower_than_the_curl_limit_fails_the_run(tool, synced, hub):
    """Takes about 20 seconds: curl's own time limit ends the request."""
    write_outbox(synced, GOOD)
    hub.rules({"path": "/v1/score", "action": "slow", "delay": 25})
    result = tool.run("--sync")
    assert (result.returncode, result.stderr[-len(FAILED):]) == (1, FAILED)
    assert cursor(synced) == 0 and not lock_exists(synced)


@pytest.mark.parametrize("limits, message", [
    ({resource.RLIMIT_NOFILE: 5}, "Cannot create HTTP response file"),
    ({resource.RLIMIT_FSIZE: 64}, "Cannot write HTTP request"),
])
def test_fatal_request_errors_after_the_lock_still_release_it(tool, synced, hub, limits, message):
    """Descriptors 0 to 4 are the standard streams, the cursor database and
    the outbox, so the reply file cannot be made; or the body may not be
    written whole."""
    write_outbox(synced, GOOD)
    set_cursor(synced, 0)
    result = tool.run("--sync", limits=limits)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: %s\n" % message)
    assert not lock_exists(synced) and cursor(synced) == 0 and hub.requests() == []
