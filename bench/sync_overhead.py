#!/usr/bin/python3
"""Benchmark: the cost GOURLO-CONFIG adds to each score upload.

A sync of N pending events (default 1,000) runs against the local test hub
(plain HTTP on 127.0.0.1). Then the same requests (the same bodies and
signatures, the same curl options, and the two leaderboard queries) are made
by bare curl commands from one shell script, against a hub that has been reset.
The tool's own cost is the difference of the two wall times; the goal is that
it stays under 10% of the bare curl time.

Usage: bench/sync_overhead.py [--events N] [--rounds R] [--game-dir BUILD/game]
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HUB = ROOT / "tests" / "hub" / "hub.py"
BBS, SECRET = "Bench BBS", "b" * 64
CURL = ["curl", "-q", "--fail", "--silent", "--show-error", "--max-time", "20", "--proto", "=http,https"]


def control(url, path, payload=None):
    data = json.dumps(payload).encode() if payload is not None else None
    with urllib.request.urlopen(urllib.request.Request(url + path, data=data), timeout=30) as answer:
        return json.loads(answer.read())


def prepare(game, url, events):
    for path in game.glob("data/*"):
        path.unlink()
    (game / "hub" / "sync.json").write_text(json.dumps({"url": url, "bbs": BBS, "game": "gourlo", "secret": SECRET}))
    with open(game / "data" / "interbbs-outbox.tsv", "w") as outbox:
        for i in range(events):
            outbox.write("gourlo\t20250101\tPlayer%d\t%d\t%s\t1700000000-%d-profile-0123456789abcdef.tsv\n"
                         % (i, i * 7 % 100000, "story" if i % 2 else "daily", i + 1))
    control(url, "/_hub/reset", {})
    control(url, "/_hub/secrets", {BBS: SECRET})


def run_tool(tool, game):
    start = time.perf_counter()
    result = subprocess.run([str(tool), "--sync"], cwd=game, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("sync failed: " + result.stderr)
    return elapsed


def run_bare(url, requests, work):
    """The recorded requests again, as one shell script of curl commands."""
    script = ["set -e"]
    reply = work / "reply"
    for i, request in enumerate(requests):
        target = url + request["path"] + ("?" + request["query"] if request["query"] else "")
        args = CURL + ["--output", str(reply)]
        if request["method"] == "POST":
            body = work / ("body%d" % i)
            body.write_bytes(request["body"].encode("latin-1"))
            args += ["--header", "Content-Type: application/json",
                     "--header", "X-Zulmar-Signature: " + request["headers"]["x-zulmar-signature"],
                     "--data-binary", "@" + str(body)]
        script.append(" ".join(shlex.quote(a) for a in args + [target]))
    (work / "bare.sh").write_text("\n".join(script) + "\n")
    control(url, "/_hub/reset", {})
    control(url, "/_hub/secrets", {BBS: SECRET})
    start = time.perf_counter()
    subprocess.run(["/bin/sh", str(work / "bare.sh")], check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--events", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--game-dir", default=os.environ.get("GOURLO_GAME_DIR", ROOT / "build" / "game"))
    args = parser.parse_args()
    tool = Path(args.game_dir) / "GOURLO-CONFIG"

    hub = subprocess.Popen(["/usr/bin/python3", str(HUB)], stdout=subprocess.PIPE, text=True)
    try:
        url = "http://127.0.0.1:%d" % int(hub.stdout.readline().split()[1])
        with tempfile.TemporaryDirectory() as where:
            work = Path(where)
            game = work / "game"
            (game / "hub").mkdir(parents=True)
            (game / "data").mkdir()
            tool_times, bare_times = [], []
            for _ in range(args.rounds):
                prepare(game, url, args.events)
                tool_times.append(run_tool(tool, game))
                requests = control(url, "/_hub/requests")
                assert sum(r["path"] == "/v1/score" for r in requests) == args.events
                bare_times.append(run_bare(url, requests, work))
    finally:
        hub.terminate()
        hub.wait()

    tool_time, bare_time = statistics.median(tool_times), statistics.median(bare_times)
    overhead = tool_time - bare_time
    print("events:                %d (median of %d rounds)" % (args.events, args.rounds))
    print("GOURLO-CONFIG --sync:  %.3f s (%.2f ms per event)" % (tool_time, 1000 * tool_time / args.events))
    print("bare curl commands:    %.3f s (%.2f ms per event)" % (bare_time, 1000 * bare_time / args.events))
    print("tool's own cost:       %.3f s (%.3f ms per event)" % (overhead, 1000 * overhead / args.events))
    print("ratio to bare curl:    %.1f%% (goal: under 10%%)" % (100 * overhead / bare_time))


if __name__ == "__main__":
    main()
