#!/usr/bin/python3
"""Idle CPU of a door process waiting for a key.

A BBS host (tests/e2e/bbs_host.py) starts the test door on each kind of
remote connection; once the door waits in od_get_key, the process's CPU time
(the scheduler's own count in nanoseconds, /proc/PID/task/*/schedstat) is
measured over a stretch of wall time. The waiting input call blocks in the
connection read, so the goal is below 0.5% of one core.

    bench/idle_cpu.py [build directory] [seconds]   (defaults: build, 20)

Prints one line per connection; exit status 1 when any is at or above the goal.
"""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import bbs_host as bbs  # noqa: E402

GOAL_PERCENT = 0.5


def cpu_seconds(pid):
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir()) / 1e9


def measure(door, kind, seconds):
    host = bbs.BbsHost()
    try:
        connection = host.connection(kind)
        if kind == "socket":
            host.write_drop_file("door.sys", bbs.door_sys(com=f"COM0:SOCKET{connection.fd}"))
        elif kind == "telnet":
            host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=2, handle=connection.fd))
        else:
            host.write_drop_file("door.sys", bbs.door_sys(com="COM1:"))
        session = host.start(door, connection)
        session.wait_for("READY")
        pid = session.process.pid
        start_cpu, start_wall = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        cpu, wall = cpu_seconds(pid) - start_cpu, time.monotonic() - start_wall
        session.send(b"q")
        session.wait_exit()
        return 100.0 * cpu / wall
    finally:
        host.close()


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    door = build / "test-doors" / "session_door"
    if not door.exists():
        sys.exit(f"{door} is missing; build the target session_door first")
    worst = 0.0
    for kind in ("socket", "telnet", "pipe", "pty"):
        percent = measure(door, kind, seconds)
        worst = max(worst, percent)
        print(f"{kind:7} door waiting for a key over {seconds:.0f} s: {percent:.3f}% of one core "
              f"(goal below {GOAL_PERCENT}%)")
    return 0 if worst < GOAL_PERCENT else 1


if __name__ == "__main__":
    sys.exit(main())
