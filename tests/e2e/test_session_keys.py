"""The caller's keys: what the door receives after telnet filtering, and the
raw key trace "gourlo-raw-enter.log" that records every carriage return and
line feed in the current directory, which the door may change after start-up
as gourlo does; doors of several nodes flooding it at once."""
import fcntl

import pytest

import bbs_host as bbs

TRACE = "gourlo-raw-enter.log"
RECORD = "raw incoming key=13\n"
# Whole records that fit in the trace's limit of 1 MiB.
TRACE_RECORDS_MAX = 1024 * 1024 // len(RECORD)


def start(host, session_door, kind, game_dir):
    connection = host.connection(kind)
    if kind == "telnet":
        host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=2, handle=connection.fd))
    else:
        host.write_drop_file("door.sys", bbs.door_sys(com=f"COM0:SOCKET{connection.fd}"))
    session = host.start(session_door, connection, env={"SESSION_DOOR_CHDIR": str(game_dir)})
    session.wait_for("READY")
    return session


@pytest.mark.parametrize("kind, sent, keys, traced", [
    # A plain socket passes every byte; od_get_key skips line feeds.
    ("socket", b"x\r\n", [120, 13], [13, 10]),
    ("socket", b"\n\r", [13], [10, 13]),
    # Telnet: CR LF and CR NUL arrive as one CR, commands and escapes are filtered.
    ("telnet", b"x\r\n", [120, 13], [13]),
    ("telnet", b"\r\x00a", [13, 97], [13]),
    ("telnet", b"\xff\xfb\x01b\xff\xfa\x18\x00\r\n\xff\xf0c", [98, 99], []),
    ("telnet", b"\r\r\n", [13, 13], [13, 13]),
    ("telnet", b"\n", [], [10]),
], ids=["socket CR LF", "socket LF CR", "telnet CR LF", "telnet CR NUL",
        "telnet commands", "telnet CR CR LF", "telnet LF"])
def test_keys_and_raw_trace_after_telnet_filtering(host, session_door, tmp_path, kind, sent, keys, traced):
    session = start(host, session_door, kind, tmp_path)
    session.send(sent + b"!")
    session.wait_for("key=33")
    shown = [int(line[4:]) for line in session.screen_lines() if line.startswith("key=")]
    assert shown == keys + [33]
    session.send(b"q")
    assert session.wait_exit() == 0
    trace = tmp_path / TRACE
    expected = "".join(f"raw incoming key={key}\n" for key in traced)
    assert (trace.read_text() if trace.exists() else "") == expected
    assert not (host.node_dir / TRACE).exists()


# Five doors, each sent 8,000 Enter keys at once, trace into one file: every
# record is there and whole, and near the limit the records together fill
# it exactly, without passing it.
@pytest.mark.parametrize("before", [0, TRACE_RECORDS_MAX - 100], ids=["room for all", "room for 100"])
def test_doors_tracing_at_once_write_whole_records_within_the_limit(host, session_door, tmp_path, before):
    doors, enters = 5, 8000
    trace = tmp_path / TRACE
    trace.write_text(RECORD * before)
    sessions = [start(host, session_door, "socket", tmp_path) for _ in range(doors)]
    for session in sessions:
        session.send(b"\r" * enters + b"!")
    for session in sessions:
        session.wait_for("key=33", timeout=120)
        session.send(b"q")
    assert [session.wait_exit() for session in sessions] == [0] * doors
    assert trace.read_text() == RECORD * min(before + doors * enters, TRACE_RECORDS_MAX)


def test_a_trace_held_locked_by_another_process_never_stops_the_door(host, session_door, tmp_path):
    """Anyone who can read the trace can lock it: the door then skips its
    records instead of waiting, and goes on answering the caller."""
    trace = tmp_path / TRACE
    trace.write_text("")
    with open(trace) as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        session = start(host, session_door, "socket", tmp_path)
        session.send(b"\r" * 20 + b"!")
        session.wait_for("key=33", timeout=30)
        session.send(b"q")
        assert session.wait_exit() == 0
    assert trace.read_text() == ""
