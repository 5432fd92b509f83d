"""What the BBS host finds in its node directory after the door has ended:
the drop file given back as the host wrote it, with only the values the
session changed written anew, in the file's own place also when the door
changed to its game directory after start-up (as gourlo does) and the drop
file was named relative to the node directory."""
import time

import pytest

import bbs_host as bbs

A_MINUTE_A_SECOND = "+0 x60"


def run_session(host, door, tmp_path, args=(), faketime=None, seconds=0.0):
    """A caller who stays for `seconds` of the test's time, then quits;
    returns what start-up made of the session."""
    session = host.start(door, host.connection("pipe"), args=args, faketime=faketime,
                         env={"SESSION_DOOR_CHDIR": str(tmp_path)})
    session.wait_for("READY")
    if seconds:
        with session.typing():
            time.sleep(seconds)
    session.send(b"q")
    assert session.wait_exit() == 0
    return session.facts()


@pytest.mark.parametrize("args", [[], ["-DROPFILE", "door.sys"]], ids=["found by the search", "named relative"])
def test_door_sys_gets_the_time_left_back_in_the_node_directory(host, session_door, tmp_path, args):
    written = bbs.door_sys(name="mary caller", minutes=50).encode("latin-1")
    host.write_drop_file("door.sys", written)
    run_session(host, session_door, tmp_path, args, faketime=A_MINUTE_A_SECOND, seconds=1.6)
    before, after = written.split(b"\r\n"), host.read_drop_file("door.sys").split(b"\r\n")
    # Lines 18 and 19 (seconds and minutes left) on their own DOS lines; the
    # name and every other line as the host wrote them.
    minutes = int(after[18])
    assert 0 < minutes < 50 and after[17] == str(minutes * 60).encode()
    assert [number for number, (a, b) in enumerate(zip(before, after), 1) if a != b] == [18, 19]
    assert len(after) == len(before)
    assert not (tmp_path / "door.sys").exists()


def test_door_sys_on_a_socket_comes_back_as_the_host_wrote_it(host, session_door):
    """Line 1 keeps its socket and line 5 its speed, so the same file starts
    the next session on the socket again."""
    connection = host.connection("socket")
    written = bbs.door_sys(com=f"COM0:SOCKET{connection.fd}", speed=38400).encode("latin-1")
    host.write_drop_file("door.sys", written)
    session = host.start(session_door, connection)
    session.wait_for("READY")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert host.read_drop_file("door.sys") == written


def test_exitinfo_bbs_keeps_the_hosts_values(host, session_door, tmp_path):
    """DORINFO1.DEF names the caller for the session; the record keeps its
    own name, as nothing in the session changed it."""
    record = bbs.exitinfo_bbs(user_name="OLD NAME")
    host.write_drop_file("exitinfo.bbs", record)
    host.write_drop_file("dorinfo1.def", bbs.dorinfo(first="MARY", last="CALLER"))
    assert run_session(host, session_door, tmp_path)["user_id"] == "42:Mary Caller"
    assert host.read_drop_file("exitinfo.bbs") == record


@pytest.mark.parametrize("name, content", [
    ("door32.sys", bbs.door32_sys(comm_type=0)),
    ("dorinfo1.def", bbs.dorinfo()),
    ("callinfo.bbs", bbs.callinfo_bbs()),
])
def test_formats_without_write_back_are_left_as_the_host_wrote_them(host, session_door, tmp_path, name, content):
    host.write_drop_file(name, content)
    run_session(host, session_door, tmp_path)
    assert host.read_drop_file(name) == content.encode("latin-1")
