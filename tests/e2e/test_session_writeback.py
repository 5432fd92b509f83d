"""What the BBS host finds in its node directory after the door has ended:
the drop file written back in its own format, also when the door changed to
its game directory after start-up (as gourlo does) and the drop file was
named relative to the node directory."""
import pytest

import bbs_host as bbs


def run_session(host, door, tmp_path, args=()):
    session = host.start(door, host.connection("pipe"), args=args,
                         env={"SESSION_DOOR_CHDIR": str(tmp_path)})
    session.wait_for("READY")
    session.send(b"q")
    assert session.wait_exit() == 0


@pytest.mark.parametrize("args", [[], ["-DROPFILE", "door.sys"]], ids=["found by the search", "named relative"])
def test_door_sys_is_rewritten_in_the_node_directory(host, session_door, tmp_path, args):
    host.write_drop_file("door.sys", bbs.door_sys(name="mary caller", minutes=50))
    run_session(host, session_door, tmp_path, args)
    lines = host.read_drop_file("door.sys").split(b"\n")
    # Written back with line feeds, the name in capitals.
    assert (lines[0], lines[9], lines[18]) == (b"COM1:", b"MARY CALLER", b"50")
    assert not (tmp_path / "door.sys").exists()


def test_exitinfo_bbs_is_updated_in_place(host, session_door, tmp_path):
    host.write_drop_file("exitinfo.bbs", bbs.exitinfo_bbs(user_name="OLD NAME"))
    host.write_drop_file("dorinfo1.def", bbs.dorinfo(first="MARY", last="CALLER"))
    run_session(host, session_door, tmp_path)
    record = host.read_drop_file("exitinfo.bbs")
    assert len(record) == bbs.EXITINFO_SIZE
    assert bbs.exitinfo_user_name(record) == "Mary Caller"


@pytest.mark.parametrize("name, content", [
    ("door32.sys", bbs.door32_sys(comm_type=0)),
    ("dorinfo1.def", bbs.dorinfo()),
    ("callinfo.bbs", bbs.callinfo_bbs()),
])
def test_formats_without_write_back_are_left_as_the_host_wrote_them(host, session_door, tmp_path, name, content):
    host.write_drop_file(name, content)
    run_session(host, session_door, tmp_path)
    assert host.read_drop_file(name) == content.encode("latin-1")
