"""Session start-up as a BBS host sees it: every way a door session starts or
refuses to start, and the caller identity each kind of drop file gives."""
import os
import pwd
import socket
import termios

import pytest

import bbs_host as bbs


def open_session(host, door, connection_kind="pipe", args=(), env=None, charset="cp437"):
    session = host.start(door, host.connection(connection_kind), args=args, env=env, charset=charset)
    session.wait_for("READY")
    return session


def leave(session):
    session.send(b"q")
    assert session.wait_exit() == 0


# ---- Fatal start-up failures: one message on standard error, status 0 ----

TALVEN_BROKEN = bbs.talven_drp().replace(b"1.0\n", b"1.0.0\n", 1)
FIFO = "a FIFO nobody writes to"
ZERO_DEVICE = "a link to /dev/zero"


@pytest.mark.parametrize("files, args, env, message", [
    pytest.param({}, [], {}, b"Unable to read door information (drop) file.", id="no drop file"),
    pytest.param({}, ["-BPS", "19200"], {}, b"Unable to read door information (drop) file.",
                 id="speed without port"),
    pytest.param({}, ["-PORT", "COM1"], {}, b"Unable to read door information (drop) file.",
                 id="port without speed"),
    pytest.param({"exitinfo.bbs": bbs.exitinfo_bbs()}, [], {},
                 b"Unable to read door information (drop) file.", id="exitinfo without dorinfo1.def"),
    pytest.param({"talven.drp": bbs.talven_drp()}, [], {"TALVEN_DRP": "talven.drp"},
                 b"Unable to read or validate TALVEN.DRP.", id="talven path not absolute"),
    pytest.param({"talven.drp": TALVEN_BROKEN}, [], {"TALVEN_DRP": "@node/talven.drp"},
                 b"Unable to read or validate TALVEN.DRP.", id="talven invalid"),
    pytest.param({"dorinfo1.def": bbs.dorinfo()}, ["-HANDLE", "7"], {},
                 b"Unable to use provided serial port handle.", id="handle option alone"),
    pytest.param({"door.sys": bbs.door_sys(com="COM0:HANDLE7")}, [], {},
                 b"Unable to use provided serial port handle.", id="door.sys handle"),
    pytest.param({"door32.sys": bbs.door32_sys(comm_type=1, handle=7)}, [], {},
                 b"Unable to use provided serial port handle.", id="door32.sys comm type 1"),
    pytest.param({"door.sys": FIFO}, [], {}, b"Unable to read door information (drop) file.", id="fifo found"),
    pytest.param({"door.sys": FIFO}, ["-D", "@node/door.sys"], {}, b"Unable to read door information (drop) file.",
                 id="fifo named"),
    pytest.param({"door.sys": ZERO_DEVICE}, [], {}, b"Unable to read door information (drop) file.",
                 id="device"),
    pytest.param({"talven.drp": FIFO}, [], {"TALVEN_DRP": "@node/talven.drp"},
                 b"Unable to read or validate TALVEN.DRP.", id="talven fifo"),
    pytest.param({"dorinfo1.def": bbs.dorinfo()}, ["-NOFOSSIL"], {},
                 b"Unable to access serial port, cannot continue.\n", id="serial access asked for"),
    pytest.param({"dorinfo1.def": bbs.dorinfo()}, [], {"SESSION_DOOR_RESERVATIONS": "@node/missing/rsv"},
                 b"Unable to initialize shared reservations.", id="reservation file unusable"),
])
def test_fatal_start_up_writes_its_message_and_ends_with_status_0(host, session_door, files, args, env, message):
    for name, content in files.items():
        if content == FIFO:
            os.mkfifo(host.node_dir / name)
        elif content == ZERO_DEVICE:
            (host.node_dir / name).symlink_to("/dev/zero")
        else:
            host.write_drop_file(name, content)
    env = {name: value.replace("@node", str(host.node_dir)) for name, value in env.items()}
    args = [arg.replace("@node", str(host.node_dir)) for arg in args]
    status, stderr = host.run(session_door, args=args, env=env)
    assert (status, stderr) == (0, message)


# ---- Sessions that start: the caller identity of each kind of drop file ----

DOOR_SYS = bbs.door_sys()
DOOR_SYS_SHORT_FORM = "".join(DOOR_SYS.splitlines(keepends=True)[:31])


@pytest.mark.parametrize("files, drop_file_type, user_id", [
    ({"dorinfo1.def": bbs.dorinfo()}, 0, ":Mary Caller"),
    ({"exitinfo.bbs": bbs.exitinfo_bbs(user_number=42), "dorinfo1.def": bbs.dorinfo()}, 1, "42:Mary Caller"),
    ({"chain.txt": bbs.chain_txt(user_number=0, name="", alias="ace")}, 3, "0:Ace"),
    ({"sfdoors.dat": bbs.sfdoors_dat(user_number=7)}, 4, "7:Mary Caller"),
    ({"callinfo.bbs": bbs.callinfo_bbs()}, 5, ":Mary Caller"),
    ({"door.sys": DOOR_SYS_SHORT_FORM}, 6, "42:Mary Caller"),
    ({"door.sys": bbs.door_sys_short(name="SAM")}, 7, ":Sam"),
    ({"door.sys": DOOR_SYS}, 10, "42:Mary Caller"),
    ({"tribbs.sys": bbs.tribbs_sys(user_number=65535)}, 12, "65535:Mary Caller"),
    ({"door32.sys": bbs.door32_sys(comm_type=0, user_number=3)}, 13, "3:Mary Caller"),
], ids=["dorinfo", "exitinfo", "chain.txt", "sfdoors.dat", "callinfo.bbs", "door.sys 31 lines",
        "door.sys short form", "door.sys long form", "tribbs.sys", "door32.sys"])
def test_each_drop_file_gives_its_caller_identity(host, session_door, files, drop_file_type, user_id):
    for name, content in files.items():
        host.write_drop_file(name, content)
    session = open_session(host, session_door)
    facts = session.facts()
    assert (facts["drop_file_type"], facts["user_id"]) == (str(drop_file_type), user_id)
    session.wait_for(f"id=[{user_id}]")
    leave(session)


def test_talven_drp_identity_is_the_user_id_line_as_written(host, session_door):
    path = host.write_drop_file("TALVEN.DRP", bbs.talven_drp(user_id="bbs:Mary/42 ☠"))
    session = open_session(host, session_door, env={"TALVEN_DRP": str(path)}, charset="utf-8")
    facts = session.facts()
    assert (facts["drop_file_type"], facts["user_id"], facts["time_limit_off"]) == ("14", "bbs:Mary/42 ☠", "1")
    leave(session)


def test_talven_drp_takes_precedence_over_a_drop_file_in_the_node_directory(host, session_door):
    host.write_drop_file("door.sys", DOOR_SYS)
    path = host.write_drop_file("TALVEN.DRP", bbs.talven_drp(user_id="talven-id"))
    session = open_session(host, session_door, env={"TALVEN_DRP": str(path)})
    assert session.facts()["user_id"] == "talven-id"
    leave(session)


def test_drop_file_option_reads_the_named_file_without_a_search(host, session_door):
    host.write_drop_file("chain.txt", bbs.chain_txt(user_number=1))
    path = host.write_drop_file("DOOR.SYS", DOOR_SYS)
    session = open_session(host, session_door, args=["-DROPFILE", str(path)])
    assert session.facts()["user_id"] == "42:Mary Caller"
    leave(session)


@pytest.mark.parametrize("named", ["@node/door32.sys", "@node/node9", "door32.sys"],
                         ids=["missing file", "missing directory", "missing file, relative"])
def test_drop_file_option_naming_nothing_never_plays_another_caller(host, session_door, named):
    """An earlier caller's door.sys lies in the node directory and in the
    environment's directory; a -D that names no file there is refused, and
    neither file is read or written."""
    earlier = bbs.door_sys(name="EARLIER CALLER", user_number=7)
    host.write_drop_file("door.sys", earlier)
    (host.node_dir / "bbs").mkdir()
    host.write_drop_file("bbs/door.sys", earlier)
    before = {name: os.stat(host.node_dir / name).st_mtime_ns for name in ("door.sys", "bbs/door.sys")}
    status, stderr = host.run(session_door, args=["-D", named.replace("@node", str(host.node_dir))],
                              env={"BBS": str(host.node_dir / "bbs")})
    assert (status, stderr) == (0, b"Unable to read door information (drop) file.")
    for name, mtime in before.items():
        assert host.read_drop_file(name) == earlier.encode("latin-1")
        assert os.stat(host.node_dir / name).st_mtime_ns == mtime


def test_drop_file_option_naming_a_directory_searches_it(host, session_door):
    (host.node_dir / "node1").mkdir()
    host.write_drop_file("node1/door.sys", DOOR_SYS)
    host.write_drop_file("chain.txt", bbs.chain_txt(user_number=1))
    session = open_session(host, session_door, args=["-D", str(host.node_dir / "node1")])
    assert session.facts()["user_id"] == "42:Mary Caller"
    leave(session)


@pytest.mark.parametrize("comm_type, handle, telnet", [
    (0, 7, False), (0, -1, False), (1, 7, False), (1, -1, False), (2, -1, True), (2, 0, True),
])
def test_socket_option_is_the_connection_whatever_door32_sys_says(host, session_door, comm_type, handle, telnet):
    """-SOCKET names the caller's socket over the comm type and handle of
    DOOR32.SYS; comm type 2 still says the socket speaks telnet (IAC NOP is
    then no key)."""
    connection = host.connection("socket")
    host.write_drop_file("door32.sys", bbs.door32_sys(comm_type=comm_type, handle=handle))
    session = host.start(session_door, connection, args=["-SOCKET", str(connection.fd)])
    session.wait_for("READY")
    assert session.facts()["channel_method"] == "5"
    session.send(b"\xff\xf1x")
    session.wait_for("key=120")
    assert ("key=255" in session.screen_text()) != telnet
    leave(session)


@pytest.mark.parametrize("drop_name, drop_file", [
    ("door32.sys", bbs.door32_sys(comm_type=2, handle=4294967301)),
    ("door32.sys", bbs.door32_sys(comm_type=1, handle=4294967301)),
    ("door.sys", bbs.door_sys(com="COM0:SOCKET4294967301")),
    ("door.sys", bbs.door_sys(com="COM0:HANDLE4294967301")),
], ids=["DOOR32.SYS telnet", "DOOR32.SYS serial", "DOOR.SYS socket", "DOOR.SYS handle"])
def test_a_descriptor_number_beyond_an_int_names_no_descriptor(host, session_door, drop_name, drop_file):
    """4294967301 holds the number 5 in its low 32 bits, and the door has a
    socket open as descriptor 5: it never sends there. Like -SOCKET, the
    door takes the number for none, so the caller is on standard input and
    output."""
    ours, doors = socket.socketpair()
    host.write_drop_file(drop_name, drop_file)
    session = host.start(session_door, host.connection("pipe"), descriptors={5: doors.fileno()})
    doors.close()
    session.wait_for("READY")
    assert session.facts()["channel_method"] == "6"
    leave(session)
    ours.settimeout(10)
    assert ours.recv(65536) == b""   # the door has ended: all it sent there would come first
    ours.close()


# ---- Sessions without a drop file ----

def test_speed_and_port_on_the_command_line_start_a_session_without_a_drop_file(host, session_door):
    session = open_session(host, session_door, args=["-BPS", "38400", "-PORT", "COM1", "-USERNAME", "Sam", "Spade"])
    facts = session.facts()
    assert (facts["drop_file_type"], facts["baud"], facts["user_id"]) == ("100", "38400", ":Sam Spade")
    leave(session)


def test_no_drop_file_and_no_name_gives_an_empty_identity(host, session_door):
    session = open_session(host, session_door, args=["-B", "2400", "-P", "0"])
    assert session.facts()["user_id"] == ""
    leave(session)


def test_local_session_with_a_user_name(host, session_door):
    session = open_session(host, session_door, args=["-LOCAL", "-USERNAME", "Sam", "Spade", "-BBSNAME", "X" * 30])
    facts = session.facts()
    assert facts["user_id"] == ":Sam Spade"
    assert (facts["drop_file_type"], facts["baud"], facts["minutes_left"], facts["ansi_mode"]) == ("100", "1", "60", "1")
    assert facts["user_location"] == "X" * 25
    leave(session)


def test_local_session_without_a_user_name_takes_the_operating_system_account(host, session_door):
    account = pwd.getpwuid(os.getuid())
    connection = host.connection("pty", speed=termios.B9600)
    session = host.start(session_door, connection, args=["-LOCAL"])
    session.wait_for("READY")
    facts = session.facts()
    name, alias = account.pw_gecos[:35], account.pw_name[:35]
    assert facts["user_id"] == ":" + (name or alias)
    assert (facts["user_name"], facts["user_alias"]) == (name, alias)
    assert facts["system_name"] == socket.gethostname()[:39]
    assert facts["baud"] == "9600"
    leave(session)


@pytest.mark.parametrize("lang, converted, shown", [
    ("C.UTF-8", "1", "utf-8"),
    ("C.utf8", "0", "cp437"),
])
def test_local_session_converts_to_utf8_only_in_a_locale_named_utf_8(host, session_door, lang, converted, shown):
    session = host.start(session_door, host.connection("pipe"), args=["-LOCAL", "-USERNAME", "Sam"],
                         env={"LANG": lang}, charset=shown)
    session.wait_for("╔══╗ box")
    assert session.facts()["cp437_to_utf8"] == converted
    row, column = session.find("SESSION DOOR")
    title = session.cell(row, column)
    assert (title.fg, title.bg, title.bold) == ("brown", "blue", True)
    leave(session)


def test_start_up_puts_its_own_inactivity_limit_over_the_programs(host, session_door):
    host.write_drop_file("dorinfo1.def", bbs.dorinfo())
    session = open_session(host, session_door, env={"SESSION_DOOR_EARLY_INACTIVITY": "5"})
    assert session.facts()["inactivity_seconds"] == "200"
    leave(session)


def test_maxtime_withholds_minutes_and_the_write_back_returns_them(host, session_door):
    host.write_drop_file("door.sys", bbs.door_sys(minutes=45))
    session = open_session(host, session_door, args=["-MAXTIME", "30"])
    facts = session.facts()
    assert (facts["minutes_left"], facts["maxtime_withheld"]) == ("30", "15")
    leave(session)
    assert host.read_drop_file("door.sys").splitlines()[18] == b"45"


def test_node_number_from_the_environment_chooses_the_dorinfo_name(host, session_door):
    host.write_drop_file("dorinfo1.def", bbs.dorinfo(first="WRONG"))
    host.write_drop_file("dorinfoC.def", bbs.dorinfo(first="NODE", last="TWELVE"))
    session = open_session(host, session_door, args=["-NODE", "7"], env={"SBBSNNUM": "12"})
    assert (session.facts()["node_number"], session.facts()["user_id"]) == ("12", ":Node Twelve")
    leave(session)
