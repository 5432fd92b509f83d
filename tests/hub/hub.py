#!/usr/bin/python3
"""A local stand-in for the Zulmar hub, for the tests and the benchmarks.

It speaks the hub protocol on 127.0.0.1, over plain HTTP or HTTPS:
  POST /v1/enroll/auto   enrollment: {"bbs","game"} -> {"secret"}
  POST /v1/score         signed score upload, deduplicated by event_id; an
                         event_id sent again with other content is refused
  GET  /v1/leaderboard   ?game=&mode= -> {"game","mode","scores":[...]}
  POST /v1/chat          signed chat exchange (poll, message, leave): the
                         members checked in order, seq rising per session,
                         messages deduplicated by event
Each endpoint is one handler in ROUTES; a new endpoint is one more entry.

Tests steer it through /_hub/ control endpoints (never recorded):
  GET  /_hub/requests    every hub request so far, with the action taken
  GET  /_hub/state       accepted scores, enrolled secrets, chat lines, chat
                         sessions, and the event_ids refused because their
                         content changed
  POST /_hub/chat        {"lines":[...]} adds lines said by callers elsewhere
  POST /_hub/rules       {"rules":[...]} replaces the fault rules
  POST /_hub/secrets     {"bbs": "secret", ...} enrolls BBSes directly
  POST /_hub/reset       forgets everything

A fault rule matches requests by "path" (and "method" when given), lets the
first "skip" matches through, then applies to the next "times" matches (all
when absent) one "action":
  status    answer with HTTP "status" (default 500) and a small JSON body
  reply     answer 200 with "reply" (an object, or raw text when a string)
  malformed answer 200 with text that is not valid JSON
  oversize  answer 200 with the normal reply padded to exactly "size" bytes
  huge      answer 200 with a body of "size" bytes (its length announced
            unless "announce" is false), sent in pieces until the client
            stops reading; the request's record gets "sent", the body bytes
            that went out
  redirect  answer "status" (default 302) with "reply" (default {"ok":true})
            and, when given, a Location header of "location"
  slow      wait "delay" seconds, then answer normally
  drop      close the connection without answering
  lost      handle the request normally, then close without answering

Usage: hub.py [--port N] [--tls CERT KEY]; prints "READY <port>" once it listens.
"""
import argparse
import hashlib
import hmac
import json
import secrets
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

GAME = "gourlo"
# What an event is: a score sent again under its event_id must repeat these
# (its timestamp is the time of that upload, so it may differ).
EVENT_FIELDS = ("game", "bbs", "player", "mode", "score")
MAX_BODY = 64 * 1024
CHAT_IDLE_SECONDS = 30


class State:
    """Everything the hub remembers, guarded by one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.requests = []
        self.rules = []
        self.secrets = {}        # bbs -> hub secret
        self.scores = []         # accepted score uploads, in order
        self.events = {}         # event_id -> the accepted upload
        self.changed = []        # event_ids sent again with other content
        self.chat_lines = []     # the chat stream; a cursor is an index
        self.chat_events = set()
        self.chat_sessions = {}  # session -> {"bbs","player","caller","location","seq","seen"}


STATE = State()


def reply(status, obj):
    return status, json.dumps(obj, separators=(",", ":")).encode()


def signed_by(request, body):
    """The sender's hub secret when the signature over the exact body bytes
    is right (compared in constant time), else None."""
    bbs = body.get("bbs")
    secret = STATE.secrets.get(bbs) if isinstance(bbs, str) else None
    if secret is None:
        return None
    expected = hmac.new(secret.encode(), request["raw"], hashlib.sha256).hexdigest()
    given = request["headers"].get("x-zulmar-signature", "")
    return secret if hmac.compare_digest(expected.encode(), given.encode()) else None


def json_body(request):
    try:
        body = json.loads(request["raw"].decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return body if isinstance(body, dict) else None


# ---- Endpoints: each takes the request record, returns (status, bytes) ----

def enroll(request):
    body = json_body(request)
    if body is None or body.get("game") != GAME or not isinstance(body.get("bbs"), str) or not body["bbs"]:
        return reply(400, {"ok": False, "error": "bad enrollment"})
    if body["bbs"] in STATE.secrets:
        return reply(409, {"ok": False, "error": "already enrolled"})
    STATE.secrets[body["bbs"]] = secrets.token_hex(32)
    return reply(200, {"ok": True, "bbs": body["bbs"], "secret": STATE.secrets[body["bbs"]]})


def score(request):
    body = json_body(request)
    if body is None:
        return reply(400, {"ok": False, "error": "bad json"})
    if signed_by(request, body) is None:
        return reply(403, {"ok": False, "error": "bad signature"})
    event = body.get("event_id")
    valid = (body.get("game") == GAME and body.get("mode") in ("story", "daily")
             and isinstance(body.get("player"), str) and type(body.get("score")) is int
             and type(body.get("timestamp")) is int and isinstance(event, str) and len(event) == 64)
    if not valid:
        return reply(400, {"ok": False, "error": "bad score"})
    first = STATE.events.get(event)
    if first is not None:
        if any(first.get(k) != body.get(k) for k in EVENT_FIELDS):
            STATE.changed.append(event)
            return reply(409, {"ok": False, "error": "event changed"})
        return reply(200, {"ok": True, "duplicate": True})
    STATE.events[event] = body
    STATE.scores.append(body)
    return reply(200, {"ok": True})


def leaderboard(request):
    query = parse_qs(request["query"])
    game, mode = query.get("game", [""])[0], query.get("mode", [""])[0]
    if game != GAME or mode not in ("story", "daily"):
        return reply(400, {"ok": False, "error": "bad query"})
    rows = sorted((s for s in STATE.scores if s["mode"] == mode), key=lambda s: -s["score"])
    return reply(200, {"game": game, "mode": mode,
                       "scores": [{"bbs": s["bbs"], "player": s["player"], "score": s["score"]} for s in rows]})


# ---- Chat: the shared stream of lines; a cursor is an index into it ----
CHAT_MEMBERS = ["bbs", "game", "session", "op", "seq", "timestamp", "player", "caller", "location", "cursor"]
CHAT_MESSAGE_MEMBERS = CHAT_MEMBERS + ["event", "text"]
CHAT_CLOCK_SLACK = 300
CHAT_TEXT_LIMIT = 160


def hex_text(value, length):
    return isinstance(value, str) and len(value) == length and all(c in "0123456789abcdef" for c in value)


def printable(value, limit):
    return isinstance(value, str) and len(value) <= limit and all(" " <= c <= "~" and c != "`" for c in value)


def chat_valid(body):
    """The exchange carries exactly its members, in order, with their types."""
    op = body.get("op")
    members = CHAT_MESSAGE_MEMBERS if op == "message" else CHAT_MEMBERS
    return (list(body) == members and op in ("poll", "message", "leave") and body["game"] == GAME
            and printable(body["bbs"], 64) and hex_text(body["session"], 32)
            and type(body["seq"]) is int and body["seq"] >= 1
            and type(body["timestamp"]) is int and abs(body["timestamp"] - time.time()) <= CHAT_CLOCK_SLACK
            and printable(body["player"], 32) and hex_text(body["caller"], 64)
            and body["location"] in ("chat", "playing") and (op != "leave" or body["location"] == "playing")
            and type(body["cursor"]) is int
            and (op != "message" or (hex_text(body["event"], 32)
                                     and printable(body["text"], CHAT_TEXT_LIMIT) and body["text"])))


def chat(request):
    body = json_body(request)
    if body is None:
        return reply(400, {"ok": False, "error": "bad json"})
    if signed_by(request, body) is None:
        return reply(403, {"ok": False, "error": "bad signature"})
    if not chat_valid(body):
        return reply(400, {"ok": False, "error": "bad exchange"})
    session = body["session"]
    known = STATE.chat_sessions.get(session)
    if known and body["seq"] <= known["seq"]:
        return reply(409, {"ok": False, "error": "replayed exchange"})
    if body["op"] == "leave":
        STATE.chat_sessions.pop(session, None)
        return reply(200, {"ok": True})
    now = time.monotonic()
    STATE.chat_sessions[session] = {"bbs": body["bbs"], "player": body["player"], "caller": body["caller"],
                                    "location": body["location"], "seq": body["seq"], "seen": now}
    for key in [k for k, v in STATE.chat_sessions.items() if now - v["seen"] > CHAT_IDLE_SECONDS]:
        del STATE.chat_sessions[key]
    if body["op"] == "message" and body["event"] not in STATE.chat_events:
        STATE.chat_events.add(body["event"])
        STATE.chat_lines.append("<%s@%s> %s" % (body["player"], body["bbs"], body["text"]))
    cursor = body["cursor"] if 0 <= body["cursor"] <= len(STATE.chat_lines) else 0
    sessions = STATE.chat_sessions.values()
    return reply(200, {"ok": True, "players": len(sessions),
                       "bbses": len({s["bbs"] for s in sessions}),
                       "chatting": sum(1 for s in sessions if s["location"] == "chat"),
                       "cursor": len(STATE.chat_lines), "lines": STATE.chat_lines[cursor:]})


ROUTES = {
    ("POST", "/v1/enroll/auto"): enroll,
    ("POST", "/v1/score"): score,
    ("GET", "/v1/leaderboard"): leaderboard,
    ("POST", "/v1/chat"): chat,
}


def matching_rule(request):
    """The first fault rule that applies to this request. Every rule counts
    each request it matches, applied or not, so that "skip" and "times" of
    several rules on one path divide its requests between them."""
    chosen = None
    for rule in STATE.rules:
        if rule.get("path") != request["path"] or rule.get("method", request["method"]) != request["method"]:
            continue
        rule["_seen"] = rule.get("_seen", 0) + 1
        n = rule["_seen"] - rule.get("skip", 0)
        if chosen is None and n >= 1 and (rule.get("times") is None or n <= rule["times"]):
            chosen = rule
    return chosen


def padded(payload, size):
    """payload (a JSON object) with a "pad" member making it exactly size bytes."""
    obj = json.loads(payload) if payload else {}
    obj["pad"] = ""
    base = len(json.dumps(obj, separators=(",", ":")).encode())
    obj["pad"] = "x" * max(0, size - base)
    return json.dumps(obj, separators=(",", ":")).encode()


class Handler(BaseHTTPRequestHandler):
    server_version = "ZulmarTestHub/1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def send(self, status, payload, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handle_any(self, method):
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(min(length, MAX_BODY)) if length else b""
        if parts.path.startswith("/_hub/"):
            self.control(method, parts.path, raw)
            return
        request = {"method": method, "path": parts.path, "query": parts.query,
                   "headers": {k.lower(): v for k, v in self.headers.items()},
                   "body": raw.decode("latin-1"), "raw": raw, "time": time.time()}
        with STATE.lock:
            rule = matching_rule(request)
            action = rule["action"] if rule else "normal"
            record = {k: v for k, v in request.items() if k != "raw"}
            record["action"] = action
            STATE.requests.append(record)
        if action == "slow":
            time.sleep(rule.get("delay", 1))
        if action == "drop":
            self.drop()
            return
        if action == "status":
            self.send(rule.get("status", 500), b'{"ok":false,"error":"test fault"}')
            return
        if action == "redirect":
            location = [("Location", rule["location"])] if "location" in rule else []
            self.send(rule.get("status", 302), json.dumps(rule.get("reply", {"ok": True})).encode(), location)
            return
        if action == "huge":
            self.send_huge(rule["size"], rule.get("announce", True), record)
            return
        if action == "malformed":
            self.send(200, b'{"ok":true,"secret":"unterminated')
            return
        if action == "reply" and "reply" in rule:
            given = rule["reply"]
            self.send(200, given.encode("latin-1") if isinstance(given, str)
                      else json.dumps(given, separators=(",", ":")).encode())
            return
        handler = ROUTES.get((method, parts.path))
        with STATE.lock:
            status, payload = handler(request) if handler else reply(404, {"ok": False, "error": "no such endpoint"})
        if action == "lost":
            self.drop()
            return
        if action == "oversize":
            payload = padded(payload, rule.get("size", 1048577))
        self.send(status, payload)

    def send_huge(self, size, announce, record):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if announce:
            self.send_header("Content-Length", str(size))
        else:
            self.close_connection = True
        self.end_headers()
        piece, sent = b'{"pad":"' + b"x" * 65536, 0
        try:
            while sent < size:
                self.wfile.write(piece[:size - sent])
                sent += min(len(piece), size - sent)
        except OSError:
            self.close_connection = True
        with STATE.lock:
            record["sent"] = sent

    def control(self, method, path, raw):
        with STATE.lock:
            if method == "GET" and path == "/_hub/requests":
                return self.send(200, json.dumps(STATE.requests).encode())
            if method == "GET" and path == "/_hub/state":
                return self.send(200, json.dumps({"scores": STATE.scores, "secrets": STATE.secrets,
                                                  "chat_lines": STATE.chat_lines,
                                                  "chat_sessions": STATE.chat_sessions,
                                                  "changed": STATE.changed}).encode())
            if method == "POST" and path == "/_hub/rules":
                STATE.rules = json.loads(raw)["rules"]
            elif method == "POST" and path == "/_hub/secrets":
                STATE.secrets.update(json.loads(raw))
            elif method == "POST" and path == "/_hub/chat":
                STATE.chat_lines.extend(json.loads(raw)["lines"])
            elif method == "POST" and path == "/_hub/reset":
                STATE.reset()
            else:
                return self.send(404, b"{}")
        self.send(200, b'{"ok":true}')


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, so a stalled
        # client never holds up the others.
        if self.tls:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    if args.tls:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(*args.tls)
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
