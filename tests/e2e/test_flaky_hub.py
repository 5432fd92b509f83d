"""The door against a hub that fails in every way the network allows:
connections dropped before or after the hub did its work, HTTP errors,
replies slower than curl waits, and replies that are not JSON. The door
runs with the real GOURLO-CONFIG in its game directory and the real curl
behind the recording wrapper, on the HTTPS test hub.

What must hold: the caller's keys are answered at once in the lobby and in
the chat room while the chat worker's requests hang or fail; the status
lines say the hub is unavailable and recover by themselves; chat messages
typed meanwhile are delivered once the hub answers; and score events that
a background sync could not deliver stay in the outbox and are delivered
by the sync of a later session, each exactly once, after which that
session's hall of fame shows them."""
import json
import os
import shutil
import sqlite3
import time

import pytest

from game_door import GameDirectory, new_survivor, start_caller
from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import TOOL, Tool

BBS = "Nightfall"
SECRET = "0123456789abcdef" * 3
UNAVAILABLE = "[C] SHARED CHAT | Hub unavailable - reconnecting"
ROOM_UNAVAILABLE = "Hub unavailable - reconnecting. Messages wait for delivery."
LOBBY_LINE = b"[H] HALL OF FAME (STORY / DAILY)"
SYNC_LOCK = "data/interbbs-sync.sqlite.lock"
# Nine wrong answers at the first seal take a CARVER's last health: a
# recorded adventure in any month.
FALLS = b"s" + b"c" + b"2xc" * 9
# A key counts as answered at once well inside curl's 4 s limit on a chat
# exchange: a door that waited for the hub would take at least that long.
ANSWER_LIMIT = 2.0

# The chat's hub requests fail in turn in each of these ways.
CHAT_FAULTS = [{"action": "slow", "delay": 6}, {"action": "drop"}, {"action": "status", "status": 500},
               {"action": "malformed"}, {"action": "lost"}]


class Door:
    """A game directory with score sharing and the chat on, at the test hub."""

    def __init__(self, game, hub, curl):
        self.game, self.hub, self.curl = game, hub, curl
        self.env = {name: curl.env()[name] for name in ("PATH", "GOURLO_CURL_LOG", "GOURLO_REAL_CURL",
                                                         "CURL_CA_BUNDLE")}

    def curl_calls(self):
        """Every curl command line of the door and its tool, oldest first."""
        return self.curl.calls()

    def start(self, host):
        return start_caller(host, self.game, env=self.env)

    def sync_done(self, path, count, timeout=60):
        """Waits until the hub has had `count` requests on path and no sync runs."""
        wait_until(lambda: len(self.hub.requests(path)) >= count and not (self.game.path / SYNC_LOCK).exists(),
                   timeout, f"{count} requests on {path} and the sync's end")

    def cursor(self):
        with sqlite3.connect(self.game.path / "data" / "interbbs-sync.sqlite") as db:
            return db.execute("SELECT offset FROM cursor WHERE id=1").fetchone()[0]


@pytest.fixture
def door(game_dir, tls_hub, tls_files, tmp_path):
    game = GameDirectory(game_dir)
    shutil.copy2(TOOL, game.path / "GOURLO-CONFIG")
    game.share_scores()
    (game.path / "hub" / "sync.json").write_text(json.dumps(
        {"url": tls_hub.url, "bbs": BBS, "game": "gourlo", "secret": SECRET,
         "outbox": "data/interbbs-outbox.tsv", "state": "data/interbbs-sync.sqlite"}))
    (game.path / "chat.json").write_text(json.dumps({"enabled": True, "bbs": BBS, "secret": SECRET,
                                                     "url": tls_hub.url}))
    tls_hub.enroll(BBS, SECRET)
    yield Door(game, tls_hub, Tool(game.path, tmp_path, tls_files[0]))
    # A sync the last session started may still run; it must end before the directory goes.
    tls_hub.rules()
    wait_until(lambda: not (game.path / SYNC_LOCK).exists(), 60, "the last sync's end")
    game.close()


def wait_until(condition, timeout=30, what="condition", session=None):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            screen = "\n" + session.screen_text() if session else ""
            raise AssertionError("timed out waiting for " + what + screen)
        time.sleep(0.05)


def to_lobby(session, returning):
    session.wait_for("[N] SILENT")
    session.send(b"n")
    if returning:
        session.wait_for("[C] CONTINUE WITH THIS SURVIVOR")
        session.send(b"c")
    else:
        new_survivor(session, survivor_class=b"1")
    # In October the opening is offered first.
    wait_until(lambda: "[G] GO STRAIGHT" in session.screen_text() or "[H] HALL OF FAME" in session.screen_text(),
               what="the lobby", session=session)
    if "[G] GO STRAIGHT" in session.screen_text():
        session.send(b"g")
    session.wait_for("[H] HALL OF FAME")


def status_line(session):
    """Row 21 from column 3, 74 columns wide: the lobby's chat status line."""
    return session.screen_lines()[20].ljust(80)[2:76].rstrip()


def room_row(session, row):
    return session.screen_lines()[row - 1]


def answer_time(session, key, answered):
    """Seconds from sending the key until answered() holds."""
    sent = time.monotonic()
    session.send(key)
    wait_until(answered, 10, f"the answer to {key!r}", session)
    return time.monotonic() - sent


def lobby_answer_time(session):
    """A key the lobby does not know redraws the whole lobby."""
    drawn = session.output().count(LOBBY_LINE)
    return answer_time(session, b"x", lambda: session.output().count(LOBBY_LINE) > drawn)


def type_line(session, text):
    """Types text into the chat room's input line, one key at a time; the
    slowest echo."""
    slowest = 0.0
    for n in range(1, len(text) + 1):
        shown = ("> " + text[:n]).rstrip()   # the screen's rows come without trailing blanks
        slowest = max(slowest, answer_time(session, text[n - 1].encode(),
                                           lambda: room_row(session, 22).startswith(shown)))
    session.send(b"\r")
    return slowest


def chat_faults(count):
    """Every chat request of the first `count` fails, the kinds in turn."""
    return [dict(CHAT_FAULTS[n % len(CHAT_FAULTS)], path="/v1/chat", skip=n, times=1) for n in range(count)]


def test_keys_are_answered_and_messages_wait_while_the_chat_hub_fails(host, door):
    door.hub.rules(*chat_faults(200))
    session = door.start(host)
    to_lobby(session, returning=False)
    # The worker's first poll, sent as the chat starts, is the one that hangs;
    # its request files stay until curl gives up.
    wait_until(lambda: door.hub.requests("/v1/chat"), what="the first chat poll", session=session)
    assert door.hub.requests("/v1/chat")[0]["action"] == "slow"
    assert max(lobby_answer_time(session) for _ in range(5)) < ANSWER_LIMIT
    [poll, *_] = [call for call in door.curl_calls() if call["args"][-1].endswith("/v1/chat")]
    assert os.path.exists(poll["temp_paths"][0]), "the poll still hangs"
    assert status_line(session) == UNAVAILABLE

    session.send(b"c")
    session.wait_for("ZULMAR SHARED GAME LOBBY")
    assert room_row(session, 2).rstrip() == ROOM_UNAVAILABLE
    messages = ["first word from node one", "still there?"]
    assert max(type_line(session, text) for text in messages) < ANSWER_LIMIT
    # Typing goes on while the first message meets every kind of failure.
    wait_until(lambda: {r["action"] for r in door.hub.requests("/v1/chat") if '"op":"message"' in r["body"]}
               >= {f["action"] for f in CHAT_FAULTS}, 90, "every kind of failure on a message", session)
    assert max(answer_time(session, b"z", lambda: room_row(session, 22).startswith("> " + "z" * n))
               for n in range(1, 6)) < ANSWER_LIMIT
    assert room_row(session, 2).rstrip() == ROOM_UNAVAILABLE

    door.hub.rules()
    lines = [f"<Grim@{BBS}> {text}" for text in messages]
    for line in lines:
        session.wait_for(line, timeout=30)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), what="the counts", session=session)
    # A message whose exchange the hub handled but whose reply was lost went
    # again under the same event: the room shows each once.
    assert door.hub.state()["chat_lines"] == lines
    assert [room_row(session, row) for row in (5, 6)] == lines
    sent = {}
    for request in door.hub.requests("/v1/chat"):
        body = json.loads(request["body"])
        if body["op"] == "message":
            sent.setdefault(body["text"], set()).add(body["event"])
    assert {text: len(events) for text, events in sent.items()} == {text: 1 for text in messages}

    session.send(b"\x1b")
    session.wait_for("[H] HALL OF FAME")
    wait_until(lambda: status_line(session) == "[C] SHARED CHAT | 1 players / 1 BBSes / 0 in chat",
               what="the lobby's counts", session=session)
    session.send(b"q")
    assert session.wait_exit() == 0


def play_and_leave(door, host, returning, adventures):
    """One session: each adventure played to its recording, then Q."""
    session = door.start(host)
    to_lobby(session, returning)
    for _ in range(adventures):
        results = session.output().count(b"FINAL SCORE: 0    BOSS REACHED: 1/8")
        session.send(FALLS)
        session.wait_for_output(b"FINAL SCORE: 0    BOSS REACHED: 1/8", results + 1, timeout=60)
        session.send(b"c")
        session.wait_for("[H] HALL OF FAME")
    return session


def test_scores_wait_in_the_outbox_until_a_later_session_delivers_them(host, door):
    outbox = door.game.path / "data" / "interbbs-outbox.tsv"
    # The first upload is taken by the hub but its reply is lost; then a
    # dropped connection, then a reply that is not JSON.
    door.hub.rules({"path": "/v1/score", "action": "lost", "times": 1},
                   {"path": "/v1/score", "action": "drop", "skip": 1, "times": 1},
                   {"path": "/v1/score", "action": "malformed", "skip": 2, "times": 1})

    first = play_and_leave(door, host, returning=False, adventures=2)
    door.sync_done("/v1/leaderboard", 2)   # the start-up sync: nothing to send yet
    first.send(b"q")
    assert first.wait_exit() == 0
    door.sync_done("/v1/score", 1)
    assert door.cursor() == 0
    assert len(door.hub.state()["scores"]) == 1

    second = door.start(host)
    door.sync_done("/v1/score", 2)
    to_lobby(second, returning=True)
    second.send(FALLS)
    second.wait_for("FINAL SCORE: 0    BOSS REACHED: 1/8")
    second.send(b"cq")
    assert second.wait_exit() == 0
    door.sync_done("/v1/score", 3)
    assert door.cursor() == 0
    assert len(outbox.read_text().splitlines()) == 3

    third = door.start(host)
    door.sync_done("/v1/score", 6)
    assert door.cursor() == outbox.stat().st_size
    to_lobby(third, returning=True)
    third.send(b"hi")
    third.wait_for("INTERBBS - TOP SCORES")
    story = [line for line in third.screen_lines()[14:19] if BBS in line]
    assert [line.split()[:4] for line in story] == [[f"{n}.", BBS, "Grim", "0"] for n in (1, 2, 3)]
    third.send(b"cc")
    third.wait_for("[H] HALL OF FAME")
    third.send(b"q")
    assert third.wait_exit() == 0

    state = door.hub.state()
    events = [json.loads(r["body"])["event_id"] for r in door.hub.requests("/v1/score")]
    # The lost one was sent again under its id; the hub counted it once.
    assert events[0] == events[1] == events[3] and len(set(events)) == 3
    assert sorted(s["event_id"] for s in state["scores"]) == sorted(set(events))
    assert state["changed"] == []
