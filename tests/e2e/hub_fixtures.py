"""Shared pytest fixtures for end-to-end tests that talk to the hub.

- a local test hub (tests/hub/hub.py) on 127.0.0.1 with a free port, over
  plain HTTP (`hub`) or HTTPS with a certificate made at test time
  (`tls_hub`), stopped when the test ends;
- a fresh game directory for the test, with its "hub" folder (`game_home`;
  conftest.py's `game_dir` is the build's game directory, where the tool is);
- `tool`: runs GOURLO-CONFIG in the game directory with a curl wrapper first
  on PATH that records every curl command line and can send the built-in
  default scores URL to a local hub; the real curl does the requests, trusting
  the test certificate through CURL_CA_BUNDLE. Every run checks that none of
  the temporary files it named to curl is left in /tmp; a run can also be
  traced with strace to learn every file it made.

Test files import what they use: `from hub_fixtures import *`.
"""
import glob
import json
import os
import re
import resource
import shutil
import signal
import ssl
import subprocess
import urllib.request
from pathlib import Path

import pytest

PYTHON = "/usr/bin/python3"
HUB_DIR = Path(__file__).resolve().parent.parent / "hub"
GAME_BUILD_DIR = Path(os.environ.get("GOURLO_GAME_DIR", Path(__file__).resolve().parents[2] / "build" / "game"))
TOOL = GAME_BUILD_DIR / "GOURLO-CONFIG"
REAL_CURL = shutil.which("curl")
DEFAULT_SCORES_URL = "https://hub.zulmar.net"
TEMP_PATTERNS = ("/tmp/gourlo-reply-*", "/tmp/gourlo-body-*")
PRLIMIT_NAMES = {resource.RLIMIT_FSIZE: "fsize", resource.RLIMIT_NOFILE: "nofile"}
USAGE = ("Usage: GOURLO-CONFIG --setup BBS DOMAIN Y|N | --upgrade | --get FILE JSONPATH | --sync"
         " | --test-connection\n")


class Hub:
    """A running test hub process and its control endpoints."""

    def __init__(self, process, port, scheme, cafile):
        self.process, self.port, self.scheme, self.cafile = process, port, scheme, cafile
        host = "localhost" if scheme == "https" else "127.0.0.1"
        self.url = "%s://%s:%d" % (scheme, host, port)

    def control(self, method, path, payload=None):
        data = json.dumps(payload).encode() if payload is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method)
        context = ssl.create_default_context(cafile=self.cafile) if self.cafile else None
        with urllib.request.urlopen(request, timeout=10, context=context) as answer:
            return json.loads(answer.read())

    def requests(self, path=None):
        """Recorded hub requests, oldest first; body as a latin-1 string."""
        return [r for r in self.control("GET", "/_hub/requests") if path is None or r["path"] == path]

    def state(self):
        return self.control("GET", "/_hub/state")

    def rules(self, *rules):
        self.control("POST", "/_hub/rules", {"rules": list(rules)})

    def enroll(self, bbs, secret):
        self.control("POST", "/_hub/secrets", {bbs: secret})

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def start_hub(tls=None):
    args = [PYTHON, str(HUB_DIR / "hub.py")]
    if tls:
        args += ["--tls", str(tls[0]), str(tls[1])]
    process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    assert line.startswith("READY "), "test hub did not start"
    return Hub(process, int(line.split()[1]), "https" if tls else "http", str(tls[0]) if tls else None)


@pytest.fixture(scope="session")
def tls_files(tmp_path_factory):
    """A self-signed certificate for localhost and 127.0.0.1, and its key."""
    where = tmp_path_factory.mktemp("tls")
    cert, key = where / "hub.crt", where / "hub.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


@pytest.fixture
def hub():
    running = start_hub()
    yield running
    running.stop()


@pytest.fixture
def tls_hub(tls_files):
    running = start_hub(tls_files)
    yield running
    running.stop()


@pytest.fixture
def game_home(tmp_path):
    directory = tmp_path / "game"
    (directory / "hub").mkdir(parents=True)
    return directory


def temp_files():
    return {name for pattern in TEMP_PATTERNS for name in glob.glob(pattern)}


def assert_no_temp_left(calls, made=()):
    """The files the run named to curl, and those it made (when traced), must
    be gone; other files in /tmp belong to other programs."""
    for path in [p for call in calls for p in call["temp_paths"]] + list(made):
        assert not os.path.exists(path), "temporary file left: " + path


CREATED = re.compile(r'^\d+ +open(?:at)?\((?:AT_FDCWD, )?"([^"]+)", [^)]*O_CREAT')


def obeying_modes(wanted):
    """A command prefix under which root, too, obeys file modes (it drops the
    capabilities that override them); nothing for other users, who obey them."""
    if not wanted or os.geteuid() != 0:
        return []
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]


def created_files(trace):
    """Every file that an strace log of openat calls shows made."""
    return [m.group(1) for m in map(CREATED.match, trace.read_text().splitlines()) if m]


class Tool:
    """Runs GOURLO-CONFIG in the game directory behind the curl wrapper."""

    def __init__(self, cwd, workdir, cafile):
        self.cwd, self.cafile = cwd, cafile
        self.program = TOOL  # or an installed copy, run in its own directory
        self.bin = workdir / "bin"
        self.bin.mkdir(exist_ok=True)
        (self.bin / "curl").symlink_to(HUB_DIR / "curl_wrapper.py")
        self.empty_bin = workdir / "no-curl-bin"
        self.empty_bin.mkdir(exist_ok=True)
        self.log = workdir / "curl-calls.jsonl"
        self.default_hub = None

    def env(self, with_curl=True):
        """The tool's environment; without curl, PATH holds only an empty folder."""
        env = dict(os.environ)
        env["PATH"] = "%s:%s" % (self.bin, os.environ.get("PATH", "/usr/bin:/bin")) if with_curl \
            else str(self.empty_bin)
        env.update({"GOURLO_CURL_LOG": str(self.log), "GOURLO_REAL_CURL": REAL_CURL,
                    "CURL_CA_BUNDLE": str(self.cafile)})
        if self.default_hub:
            env.update({"GOURLO_CURL_FROM": DEFAULT_SCORES_URL, "GOURLO_CURL_TO": self.default_hub.url})
        return env

    def calls(self):
        """curl command lines of every run so far, each with its body and the
        temporary paths it was given."""
        if not self.log.exists():
            return []
        calls = [json.loads(line) for line in self.log.read_text().splitlines()]
        for call in calls:
            args = call["args"]
            reply = [args[args.index("--output") + 1]] if "--output" in args else []  # else on standard output
            call["temp_paths"] = reply + [a[1:] for a in args if a.startswith("@")]
        return calls

    def run(self, *args, with_curl=True, limits=None, traced=False, kill_at=None, obey_modes=False, timeout=120):
        """Runs the tool; stdout and stderr come back as text. limits maps
        resource.RLIMIT_* to a value the tool runs under (with SIGXFSZ
        ignored, so that writing past RLIMIT_FSIZE fails instead of killing).
        traced runs it under strace and checks every /tmp file it made, also
        those never named to curl; result.created lists them. kill_at names a
        system call at whose first use the tool gets SIGKILL. obey_modes
        makes file modes hold even when the tests run as root."""
        def apply_limits():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            if not traced:
                for which, value in (limits or {}).items():
                    resource.setrlimit(which, (value, value))

        env = self.env(with_curl)
        if limits or traced or kill_at:
            # The leak check at exit needs descriptors of its own, and cannot
            # stop the process's threads while strace traces it.
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        trace = self.bin.parent / "strace.log"
        command = [str(self.program), *args]
        if traced:
            # The limits hold for the tool only, not for strace writing its log.
            held = ["--%s=%d" % (PRLIMIT_NAMES[which], value) for which, value in (limits or {}).items()]
            command = ["strace", "-qq", "-f", "-e", "trace=open,openat", "-o", str(trace)] + (
                ["prlimit"] + held if held else []) + command
        if kill_at:
            command = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + kill_at,
                       "-e", "inject=%s:signal=SIGKILL" % kill_at] + command
        command = obeying_modes(obey_modes) + command
        seen = len(self.calls())
        result = subprocess.run(command, cwd=self.cwd, env=env, capture_output=True,
                                timeout=timeout, preexec_fn=apply_limits if limits else None)
        result.created = [p for p in created_files(trace) if p.startswith("/tmp/gourlo-")] if traced else []
        assert_no_temp_left(self.calls()[seen:], result.created)
        result.stdout = result.stdout.decode("utf-8", "surrogateescape")
        result.stderr = result.stderr.decode("utf-8", "surrogateescape")
        return result


@pytest.fixture
def tool(tmp_path, game_home, tls_files):
    return Tool(game_home, tmp_path, tls_files[0])


def snapshot(directory, folder_times=True):
    """Every file under directory with its bytes, mode, inode and mtime;
    without folder_times, a folder's mtime (which a temporary file made and
    removed again changes) is left out."""
    files = {}
    for path in sorted(Path(directory).rglob("*")):
        st = path.lstat()
        data = path.read_bytes() if path.is_file() else None
        mtime = st.st_mtime_ns if folder_times or not path.is_dir() else None
        files[str(path.relative_to(directory))] = (data, st.st_mode, st.st_ino, mtime)
    return files
