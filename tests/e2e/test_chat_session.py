"""The shared lobby chat in real door sessions: the door started by the BBS
host harness from a TALVEN.DRP drop file on a socket, its game directory
holding chat.json, and every chat exchange carried by the real curl (behind
the recording wrapper) to the HTTPS test hub, which checks each signature.

Covered: the start rules (a refused chat.json means the hub hears nothing),
the exchange bodies byte for byte, the curl command line and what curl
inherits, the worker's rhythm in and out of the room, messages queued and
retried, reply handling seen on the screen, and the room's keys."""
import glob
import hashlib
import hmac
import json
import os
import re
import shutil
import time

import pytest

import bbs_host as bbs
from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import GAME_BUILD_DIR

IDENTITY = "bbs:42"
SECRET = "0123456789abcdef" * 3
BBS = 'The "Crypt" \\ BBS'
# The game keeps the backquote in the player name; the chat handle drops it,
# with the pipe colour codes, and the game has already dropped the backslash.
HANDLE = "|04Mary`s |01Gh\\ost"
CHAT_HANDLE = "Marys Ghost"
CURL_OPTIONS = ["-q", "--fail", "--silent", "--max-time", "4", "--connect-timeout", "2", "--max-filesize",
                "32768", "--proto", "=https"]
STATUS_ROW, STATUS_COLUMN = 20, 2   # row 21, column 3 on screen
UNAVAILABLE = "[C] SHARED CHAT | Hub unavailable - reconnecting"
ROOM_UNAVAILABLE = "Hub unavailable - reconnecting. Messages wait for delivery."


def profile_key(identity):
    value = 0xcbf29ce484222325
    for byte in identity.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


def chat_settings(hub_url, **changes):
    settings = {"enabled": True, "bbs": BBS, "secret": SECRET, "url": hub_url}
    settings.update(changes)
    return json.dumps(settings)


class ChatDoor:
    """A game directory with the door and a survivor, and door sessions in it."""

    def __init__(self, host, home, tool, hub):
        self.host, self.home, self.tool, self.hub = host, home, tool, hub
        shutil.copy2(GAME_BUILD_DIR / "gourlo", home / "gourlo")
        (home / "data").mkdir()
        (home / "data" / ("profile-%016x.tsv" % profile_key(IDENTITY))).write_text(HANDLE + "\t0\t0\n")
        hub.enroll(BBS, SECRET)

    def write_settings(self, text):
        (self.home / "chat.json").write_text(text)

    def start(self, width=80, rows=24):
        connection = self.host.connection("socket")
        drop = bbs.talven_drp(kind="socket", descriptor=str(connection.fd), user_id=IDENTITY)
        drop = drop.replace(b"\n80\n24\n", b"\n%d\n%d\n" % (width, rows), 1)
        path = self.host.write_drop_file("talven.drp", drop)
        env = self.tool.env()
        env = {name: env[name] for name in ("PATH", "GOURLO_CURL_LOG", "GOURLO_REAL_CURL", "CURL_CA_BUNDLE")}
        env["TALVEN_DRP"] = str(path)
        session = self.host.start(self.home / "gourlo", connection, env=env)
        session.wait_for("SYNCTERM ANSI MUSIC")
        session.send(b"n")
        session.wait_for("WELCOME BACK")
        session.send(b"c")
        wait_until(lambda: "[G] GO STRAIGHT" in session.screen_text() or "[S] STORY" in session.screen_text(),
                   session)
        if "[G] GO STRAIGHT" in session.screen_text():
            session.send(b"g")
        session.wait_for("[S] STORY")
        return session

    def exchanges(self):
        """The chat exchanges the hub received, oldest first, with their bodies parsed."""
        found = self.hub.requests("/v1/chat")
        for request in found:
            request["json"] = json.loads(request["body"])
        return found


def wait_until(condition, session=None, timeout=20, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    screen = "\n" + session.screen_text() if session else ""
    raise AssertionError("timed out waiting for " + what + screen)


def status_line(session):
    """Row 21 from column 3, 74 columns wide: the chat status line, or the
    art panel's bottom row beyond column 46 while the chat is off."""
    line = session.screen_lines()[STATUS_ROW].ljust(80)
    return line[STATUS_COLUMN:STATUS_COLUMN + 74].rstrip()


def wait_exchanges(door, count, session=None, timeout=30):
    wait_until(lambda: len(door.exchanges()) >= count, session, timeout, "%d chat exchanges" % count)
    return door.exchanges()


def expected_body(sent, op, location, cursor, event=None, text=None):
    """The body as the door must form it, from the values it was given."""
    escaped = lambda value: value.replace("\\", "\\\\").replace('"', '\\"')
    body = ('{"bbs":"%s","game":"gourlo","session":"%s","op":"%s","seq":%d,"timestamp":%d,"player":"%s",'
            '"caller":"%s","location":"%s","cursor":%d') % (
                escaped(BBS), sent["session"], op, sent["seq"], sent["timestamp"], CHAT_HANDLE,
                hashlib.sha256(IDENTITY.encode()).hexdigest(), location, cursor)
    if op == "message":
        body += ',"event":"%s","text":"%s"' % (event, escaped(text))
    return body + "}"


def leave_lobby(session):
    session.send(b"q")
    assert session.wait_exit() == 0


@pytest.fixture
def door(host, game_home, tool, tls_hub):
    return ChatDoor(host, game_home, tool, tls_hub)


# ---- Start rules ----

@pytest.mark.parametrize("settings", [
    pytest.param(None, id="no chat.json"),
    pytest.param({"enabled": False}, id="enabled false"),
    pytest.param({"enabled": "yes"}, id="enabled yes"),
    pytest.param({"secret": SECRET[:31]}, id="31-character secret"),
    pytest.param({"url": "http://localhost:1"}, id="http url"),
    pytest.param({"bbs": "B" * 65}, id="65-character bbs"),
    pytest.param("{not json", id="invalid json"),
    pytest.param(" " * 16383 + "{}", id="file fills the buffer"),
    pytest.param(os.mkfifo, id="a FIFO"),
])
def test_a_refused_chat_json_leaves_the_chat_off_and_the_hub_unasked(door, settings):
    if callable(settings):
        settings(door.home / "chat.json")
    elif isinstance(settings, dict):
        door.write_settings(chat_settings(door.hub.url, **settings))
    elif settings is not None:
        door.write_settings(settings)
    session = door.start()
    time.sleep(1.5)   # a running worker polls at once
    assert status_line(session)[:44].strip() == ""
    session.send(b"c")
    time.sleep(0.5)
    assert "ZULMAR SHARED GAME LOBBY" not in session.screen_text()
    assert door.exchanges() == []
    leave_lobby(session)


def test_enabled_one_starts_the_chat(door):
    door.write_settings(chat_settings(door.hub.url, enabled=1))
    session = door.start()
    wait_exchanges(door, 1, session)
    leave_lobby(session)


# ---- The first exchange: body, signature, curl ----

def test_first_poll_is_signed_and_formed_byte_for_byte(door):
    door.write_settings(chat_settings(door.hub.url))
    before = time.time()
    session = door.start()
    [first] = wait_exchanges(door, 1, session)
    sent = first["json"]
    assert re.fullmatch("[0-9a-f]{32}", sent["session"])
    assert sent["seq"] == 1 and before - 1 <= sent["timestamp"] <= time.time() + 1
    assert first["body"] == expected_body(sent, "poll", "playing", 0)
    signature = hmac.new(SECRET.encode(), first["body"].encode(), hashlib.sha256).hexdigest()
    assert first["headers"]["x-zulmar-signature"] == signature
    assert first["headers"]["content-type"] == "application/json"
    wait_until(lambda: status_line(session) == "[C] SHARED CHAT | 1 players / 1 BBSes / 0 in chat", session)

    [call] = door.tool.calls()
    args = call["args"]
    assert args[:11] == CURL_OPTIONS
    assert args[11:15] == ["--header", "Content-Type: application/json", "--header",
                           "X-Zulmar-Signature: " + signature]
    assert args[15] == "--data-binary" and re.fullmatch("@/tmp/zulmar-chat-in-[A-Za-z0-9]{6}", args[16])
    assert args[17:] == ["--write-out", "%{stderr}%{response_code}", door.hub.url + "/v1/chat"]
    assert not any(SECRET in arg for arg in args)
    # curl holds nothing of the door: not the caller's socket, not the drop
    # file, only /dev/null to read, the reply pipe and the output file.
    assert call["fds"]["0"] == "/dev/null"
    assert re.fullmatch(r"pipe:\[\d+\]", call["fds"]["1"])
    assert re.fullmatch("/tmp/zulmar-chat-error-[A-Za-z0-9]{6}", call["fds"]["2"])
    assert sorted(call["fds"]) == ["0", "1", "2"]
    for path in [args[16][1:], call["fds"]["2"]]:
        wait_until(lambda: not glob.glob(path), what="removal of " + path)
    leave_lobby(session)


def test_a_session_ending_during_an_exchange_leaves_no_curl_and_no_files(door):
    door.write_settings(chat_settings(door.hub.url))
    door.hub.rules({"path": "/v1/chat", "action": "slow", "delay": 3})
    session = door.start()
    wait_exchanges(door, 1, session)
    leave_lobby(session)
    ended = time.monotonic()
    calls = door.tool.calls()
    paths = [path for call in calls for path in call["temp_paths"] + [call["fds"]["2"]]]
    assert len(paths) == 2 * len(calls) >= 2
    # The hub answers 3 s after the request; nothing of it may appear then.
    time.sleep(max(0.0, ended + 4.5 - time.monotonic()))
    assert [path for path in paths if glob.glob(path)] == []
    assert len(door.tool.calls()) == len(calls)


def test_sessions_have_their_own_ids(door):
    door.write_settings(chat_settings(door.hub.url))
    for _ in range(2):
        session = door.start()
        wait_exchanges(door, len(door.exchanges()) + 1, session)
        leave_lobby(session)
    sessions = {request["json"]["session"] for request in door.exchanges()}
    assert len(sessions) >= 2


# ---- The worker's rhythm ----

def enter_room(session):
    session.send(b"c")
    session.wait_for("ZULMAR SHARED GAME LOBBY")


def room_row(session, row):
    """A row of the chat room (1-based) as the caller sees it."""
    return session.screen_lines()[row - 1]


def test_polls_every_ten_seconds_idle_two_in_the_room_and_at_once_on_entering_and_leaving(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    first, second = wait_exchanges(door, 2, session, timeout=40)
    assert second["time"] - first["time"] >= 9.8

    entered = time.time()
    enter_room(session)
    in_room = wait_exchanges(door, 5, session)[2:5]
    assert in_room[0]["time"] - entered < 5
    for earlier, later in zip(in_room, in_room[1:]):
        assert 1.8 <= later["time"] - earlier["time"] < 8
    assert [request["json"]["location"] for request in in_room] == ["chat"] * 3
    wait_until(lambda: room_row(session, 2).startswith("1 players online | 1 BBSes | 1 in chat"), session)

    session.send(b"\x1b")
    left = time.time()
    session.wait_for("[S] STORY")
    wait_until(lambda: [r for r in door.exchanges() if r["time"] >= left], session)
    after = [r for r in door.exchanges() if r["time"] >= left]
    assert after[0]["json"]["location"] == "playing" and after[0]["time"] - left < 5
    wait_until(lambda: status_line(session) == "[C] SHARED CHAT | 1 players / 1 BBSes / 0 in chat", session)
    sent = [request["json"] for request in door.exchanges()]
    assert [body["seq"] for body in sent] == list(range(1, len(sent) + 1))
    assert {body["op"] for body in sent} == {"poll"} and {body["cursor"] for body in sent} == {0}
    leave_lobby(session)


# ---- Messages ----

def test_a_message_waits_while_the_hub_fails_and_goes_again_with_the_same_event(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    door.hub.rules({"path": "/v1/chat", "action": "status", "status": 503})
    # The backquote is refused and DEL erases the x.
    session.send(b'Hello `"world" \\ ~x\x7f\r')
    wait_until(lambda: any(r["json"]["op"] == "message" for r in door.exchanges()), session)
    session.wait_for(ROOM_UNAVAILABLE)
    door.hub.rules()
    wait_until(lambda: any(r["json"]["op"] == "message" and r["action"] == "normal" for r in door.exchanges()),
               session)
    line = '<%s@%s> Hello "world" \\ ~' % (CHAT_HANDLE, BBS)
    session.wait_for(line)
    assert room_row(session, 5) == line
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)

    messages = [r for r in door.exchanges() if r["json"]["op"] == "message"]
    failed, delivered = messages[0], messages[-1]
    assert failed["action"] == "status" and delivered["action"] == "normal"
    assert failed["json"]["event"] == delivered["json"]["event"]
    assert re.fullmatch("[0-9a-f]{32}", failed["json"]["event"])
    assert delivered["json"]["seq"] > failed["json"]["seq"]
    for request in (failed, delivered):
        sent = request["json"]
        assert request["body"] == expected_body(sent, "message", "chat", sent["cursor"], sent["event"],
                                                'Hello "world" \\ ~')
    assert door.hub.state()["chat_lines"] == [line]
    leave_lobby_from_room(session)


def test_room_commands(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    session.wait_for("Enter sends | /who shows counts | /quit or Esc returns to game")
    session.send(b"/who\r\r/WHO\r")
    session.wait_for("<%s@" % CHAT_HANDLE)
    assert [r["json"]["text"] for r in door.exchanges() if r["json"]["op"] == "message"] == ["/WHO"]
    session.send(b"/quit\r")
    session.wait_for("[S] STORY")
    leave_lobby(session)


# ---- Replies ----

def test_lines_from_elsewhere_wrap_at_the_screen_width(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    long_line = "".join(chr(ord("a") + i % 26) for i in range(200))
    door.hub.control("POST", "/_hub/chat", {"lines": ["<Ann@Far BBS> hi", long_line]})
    session.wait_for("<Ann@Far BBS> hi")
    wait_until(lambda: room_row(session, 8).strip() != "", session)
    assert [room_row(session, row) for row in range(5, 9)] == [
        "<Ann@Far BBS> hi", long_line[:79], long_line[79:158], long_line[158:]]
    leave_lobby_from_room(session)


def test_reply_lines_escapes_and_cursor(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    reply = ('{"players":7,"bbses":3,"chatting":2,"lines":["\\u0041nn: \\"hi\\"\\ttab","caf\\u00e9 skipped",'
             '12,{"a":[1]},"' + "x" * 384 + '","last"]}')
    door.hub.rules({"path": "/v1/chat", "action": "reply", "reply": reply, "times": 1})
    session.wait_for("7 players online | 3 BBSes | 2 in chat")
    session.wait_for("last")
    assert [room_row(session, row) for row in range(5, 10)] == ['Ann: "hi"tab', "12", '{"a":[1]}', "last", ""]
    # The reply carried no cursor, so the next exchange starts from 0 again.
    after = wait_exchanges(door, len(door.exchanges()) + 1, session)[-1]
    assert after["json"]["cursor"] == 0
    leave_lobby_from_room(session)


@pytest.mark.parametrize("rule", [
    pytest.param({"action": "malformed"}, id="malformed"),
    pytest.param({"action": "oversize", "size": 32767}, id="32767 bytes"),
    pytest.param({"action": "oversize", "size": 40000}, id="over curl's limit"),
    pytest.param({"action": "status", "status": 500}, id="http error"),
    pytest.param({"action": "redirect", "location": "file:///etc/passwd",
                  "reply": {"ok": True, "players": 9, "cursor": 0, "lines": []}}, id="redirect"),
    pytest.param({"action": "reply", "reply": '["not an object"]'}, id="array"),
    pytest.param({"action": "huge", "size": 1 << 40, "announce": False}, id="endless reply"),
])
def test_a_bad_reply_shows_the_hub_unavailable_until_one_succeeds(door, rule):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    door.hub.rules(dict(rule, path="/v1/chat"))
    session.wait_for(ROOM_UNAVAILABLE)
    door.hub.rules()
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    session.send(b"\x1b")
    session.wait_for("[S] STORY")
    door.hub.rules(dict(rule, path="/v1/chat"))
    wait_until(lambda: status_line(session) == UNAVAILABLE, session, timeout=30)
    leave_lobby(session)


def test_an_endless_reply_is_cut_at_the_limit_while_the_room_answers_keys(door):
    """The hub answers every exchange with 200, no Content-Length and bytes
    without end: curl's --max-filesize cannot stop that, the door must. For
    10 s in the room, no chat file in /tmp grows past the reply limit, the
    hub is shown unavailable, and each key is echoed well inside curl's 4 s
    limit on an exchange."""
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    door.hub.rules({"path": "/v1/chat", "action": "huge", "size": 1 << 40, "announce": False})
    session.wait_for(ROOM_UNAVAILABLE)
    largest, typed, slowest = 0, "", 0.0
    start = time.monotonic()
    while time.monotonic() < start + 10:
        for path in glob.glob("/tmp/zulmar-chat-*"):
            try:
                largest = max(largest, os.path.getsize(path))
            except FileNotFoundError:
                pass
        if time.monotonic() >= start + len(typed) / 2:   # a key every half second
            typed += chr(ord("a") + len(typed))
            sent = time.monotonic()
            session.send(typed[-1].encode())
            wait_until(lambda: room_row(session, 22).startswith("> " + typed), session, timeout=10)
            slowest = max(slowest, time.monotonic() - sent)
        time.sleep(0.05)
    assert largest <= 32768 and len(typed) >= 19
    assert slowest < 2.0
    assert room_row(session, 2).rstrip() == ROOM_UNAVAILABLE
    cut = [r for r in door.exchanges() if r["action"] == "huge"]
    assert len(cut) >= 3
    # The door stopped reading at the limit: the hub got to send only that
    # and what the socket buffers held.
    assert all(r.get("sent", 0) < 64 * 1024 * 1024 for r in cut)
    leave_lobby_from_room(session)


def test_a_reply_just_below_the_limit_is_taken(door):
    door.write_settings(chat_settings(door.hub.url))
    session = door.start()
    enter_room(session)
    wait_until(lambda: room_row(session, 2).startswith("1 players online"), session)
    # Only exchanges the hub received once the rule was in place count: the
    # poll on entering the room may still be answered normally.
    door.hub.rules({"path": "/v1/chat", "action": "oversize", "size": 32766})
    before = len(door.exchanges())
    later = wait_exchanges(door, before + 2, session)[before:]
    assert all(r["action"] == "oversize" for r in later)
    assert room_row(session, 2).startswith("1 players online")
    assert ROOM_UNAVAILABLE not in session.screen_text()
    leave_lobby_from_room(session)


def leave_lobby_from_room(session):
    session.send(b"\x1b")
    session.wait_for("[S] STORY")
    leave_lobby(session)
