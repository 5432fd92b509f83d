"""Carrier loss on each kind of connection: the kernel notices the caller is
gone while the door waits for a key and ends the session with status 1; and
the drop file the host handed over tells the door which connection it has."""
import time

import pytest

import bbs_host as bbs


def start_on(host, door, kind, faketime=None):
    """A session on a connection of the kind, described by the drop file that
    hosts use for it."""
    connection = host.connection(kind)
    env = {}
    if kind in ("pipe", "pty"):
        host.write_drop_file("door.sys", bbs.door_sys(com="COM1:"))
    elif kind == "socket":
        host.write_drop_file("door.sys", bbs.door_sys(com=f"COM0:SOCKET{connection.fd}"))
    elif kind == "telnet":
        host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=2, handle=connection.fd))
    elif kind == "descriptor":
        path = host.write_drop_file("TALVEN.DRP", bbs.talven_drp(kind="serial", descriptor=connection.fd))
        env["TALVEN_DRP"] = str(path)
    session = host.start(door, connection, env=env, faketime=faketime)
    session.wait_for("READY")
    return session


@pytest.mark.parametrize("kind, how", [
    ("pipe", None),
    ("pty", None),
    ("pty", "signal"),
    ("socket", None),
    ("socket", "shutdown"),
    ("telnet", None),
    ("telnet", "shutdown"),
    ("descriptor", None),
], ids=["pipe hang-up signal", "terminal hung up", "terminal hang-up signal", "socket closed",
        "socket shut down", "telnet socket closed", "telnet socket shut down", "inherited descriptor hang-up"])
def test_carrier_loss_while_waiting_for_a_key_ends_with_status_1(host, session_door, kind, how):
    session = start_on(host, session_door, kind)
    session.send(b"x")
    session.wait_for("key=120")
    session.drop_carrier(how)
    assert session.wait_exit(timeout=10) == 1


@pytest.mark.parametrize("kind, method", [
    ("pipe", 6), ("socket", 5), ("telnet", 5), ("descriptor", 6),
])
def test_the_connection_named_by_the_drop_file_is_the_one_used(host, session_door, kind, method):
    session = start_on(host, session_door, kind)
    assert session.facts()["channel_method"] == str(method)
    session.send(b"q")
    assert session.wait_exit() == 0



@pytest.mark.parametrize("kind", ["pipe", "pty", "descriptor"])
def test_a_host_that_stops_reading_ends_the_session(host, session_door, kind):
    """A stalled host is a lost caller: the door is not held inside one write.
    200 kB into a connection nobody reads: the send gives up after its ten
    1-second waits, and the session then ends as on a lost carrier."""
    session = start_on(host, session_door, kind)
    session.stop_reading()
    started = time.monotonic()
    session.send(b"f")
    assert session.wait_exit(timeout=120) == 1
    assert time.monotonic() - started >= 10


@pytest.mark.parametrize("kind", ["socket", "telnet"])
def test_a_caller_on_a_socket_who_stops_reading_ends_at_the_inactivity_limit(host, session_door, kind):
    """On a socket a caller who stops reading is not taken for gone: what the
    socket does not take is lost, and the session ends as any caller who
    types nothing, at the inactivity limit (its clocks here run 20 times as
    fast, so 200 seconds pass in 10)."""
    session = start_on(host, session_door, kind, faketime="+0 x20")
    session.stop_reading()
    started = time.monotonic()
    session.send(b"f")
    assert session.wait_exit(timeout=120) == 4
    assert time.monotonic() - started >= 9
