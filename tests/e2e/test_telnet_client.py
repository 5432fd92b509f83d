"""A caller on the real Debian telnet client, through a terminal (pexpect),
calling a telnet BBS host that agrees BINARY (tests/e2e/telnet_host.py), so
that Enter reaches the door as a lone CR: Enter is answered at once at the
handle prompt, and a chat-room line is sent on Enter with nothing carried
over to the next one. The chat runs against the HTTPS test hub."""
import json
import shutil
import threading
import time

import pexpect
import pyte
import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import GAME_BUILD_DIR
from telnet_host import TelnetHost

BBS = "Telnet Crypt"
SECRET = "0123456789abcdef" * 3
HANDLE = "Grim"
TELNET = shutil.which("telnet") or "/usr/bin/telnet"


class TelnetCaller:
    """The telnet client in a terminal, and the screen a caller sees."""

    def __init__(self, port):
        self.child = pexpect.spawn(TELNET, ["127.0.0.1", str(port)], env={"TERM": "ansi", "PATH": "/usr/bin:/bin"},
                                   dimensions=(25, 80))
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while not self.stop.is_set():
            try:
                data = self.child.read_nonblocking(4096, timeout=0.05)
            except pexpect.TIMEOUT:
                continue
            except (pexpect.EOF, OSError):
                return
            with self.lock:
                # The door sends CP437; pyte takes it byte for byte as Latin-1.
                self.stream.feed(data)

    def text(self):
        with self.lock:
            return "\n".join(line.rstrip() for line in self.screen.display)

    def row(self, number):
        with self.lock:
            return self.screen.display[number - 1].rstrip()

    def wait_for(self, condition, what, timeout=20):
        if isinstance(condition, str):
            text = condition
            condition = lambda: text in self.text()  # noqa: E731
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; screen:\n{self.text()}")

    def type(self, keys):
        self.child.send(keys)

    def close(self):
        self.stop.set()
        self.reader.join(timeout=2)
        self.child.close(force=True)


@pytest.fixture
def telnet_call(tmp_path, game_home, tool, tls_hub):
    shutil.copy2(GAME_BUILD_DIR / "gourlo", game_home / "gourlo")
    (game_home / "chat.json").write_text(json.dumps({"enabled": True, "bbs": BBS, "secret": SECRET,
                                                     "url": tls_hub.url}))
    tls_hub.enroll(BBS, SECRET)
    env = tool.env()
    env = {name: env[name] for name in ("PATH", "GOURLO_CURL_LOG", "GOURLO_REAL_CURL", "CURL_CA_BUNDLE")}
    env["LANG"] = "C"
    node_dir = tmp_path / "node"
    node_dir.mkdir()
    host = TelnetHost(game_home / "gourlo", node_dir, env)
    caller = TelnetCaller(host.port)
    yield caller, host, game_home, tls_hub
    caller.close()
    host.close()


def chat_messages(hub):
    return [json.loads(r["body"])["text"] for r in hub.requests("/v1/chat") if json.loads(r["body"])["op"] == "message"]


def test_enter_over_telnet_is_answered_at_once(telnet_call):
    caller, host, game_home, hub = telnet_call
    door = host.door_process()
    caller.wait_for("[N] SILENT", "the sound screen")
    caller.type("n")

    # The handle prompt: Enter alone brings the preview, no further key needed.
    caller.wait_for("CHOOSE YOUR SURVIVOR", "the handle prompt")
    caller.type(HANDLE + "\r")
    caller.wait_for("HANDLE PREVIEW", "the preview after Enter")
    caller.type("y")
    caller.wait_for("CHOOSE M / F", "the gender screen")
    caller.type("f")
    caller.wait_for("CHOOSE YOUR CLASS", "the class screen")
    caller.type("2")
    caller.wait_for(lambda: "[S] STORY" in caller.text() or "[G] GO STRAIGHT" in caller.text(), "the lobby")
    if "[G] GO STRAIGHT" in caller.text():
        caller.type("g")
        caller.wait_for("[S] STORY", "the lobby")

    # The chat room: each line goes to the hub on its own Enter.
    caller.type("c")
    caller.wait_for("ZULMAR SHARED GAME LOBBY", "the chat room")
    caller.wait_for(lambda: caller.row(2).startswith("1 players online"), "the room's counts")
    caller.type("hello\r")
    caller.wait_for(lambda: chat_messages(hub) == ["hello"], "the first line at the hub")
    caller.wait_for(f"<{HANDLE}@{BBS}> hello", "the first line in the room")
    caller.wait_for(lambda: caller.row(22) == ">", "an empty input line")
    caller.type("again\r")
    caller.wait_for(lambda: chat_messages(hub) == ["hello", "again"], "the second line at the hub")
    caller.wait_for(f"<{HANDLE}@{BBS}> again", "the second line in the room")

    caller.type("\x1b")
    caller.wait_for("[S] STORY", "the lobby again")
    caller.type("q")
    assert door.wait(timeout=30) == 0
    # Every Enter came as a lone CR, and each reached the door as one.
    trace = (game_home / "gourlo-raw-enter.log").read_text()
    assert trace == "raw incoming key=13\n" * 3
