"""The clocks of a door session: the time limit with its warnings, the
TALVEN.DRP deadline and the inactivity limit. The door runs under libfaketime
with its clocks sped up, so minutes pass in seconds while the runtime keeps
its own limits."""
import datetime

import bbs_host as bbs

WARNING = "WARNING: You only have {} minute(s) remaining for this session."
TIME_USED_UP = b"Sorry, you have used up all of your time for this session."
INACTIVITY_WARNING = b"WARNING: Inactivity timeout in 10 seconds, press a key now to remain online."
INACTIVITY_EXIT = b"Maximum user inactivity time has elapsed, please call again."


def socket_session(host, door, drop_name, make_drop_file, faketime, env=None):
    connection = host.connection("socket")
    host.write_drop_file(drop_name, make_drop_file(connection))
    session = host.start(door, connection, env=env, faketime=faketime)
    session.wait_for("READY")
    return session


def assert_in_order(output, *texts):
    positions = [output.find(text) for text in texts]
    assert -1 not in positions and positions == sorted(positions), (texts, positions)


def test_time_limit_warns_at_3_2_and_1_minutes_then_ends_with_status_3(host, session_door):
    session = socket_session(host, session_door, "door.sys",
                             lambda c: bbs.door_sys(com=f"COM0:SOCKET{c.fd}", minutes=4), "+0 x20")
    with session.typing():
        assert session.wait_exit(timeout=60) == 3
    output = session.output()
    warnings = [WARNING.format(minutes).encode() for minutes in (3, 2, 1)]
    assert_in_order(output, *warnings, TIME_USED_UP)
    assert all(output.count(warning) == 1 for warning in warnings)
    # The host reads the minutes the caller has left back from the drop file.
    assert host.read_drop_file("door.sys").splitlines()[18] == b"0"


def talven_deadline(seconds_from_now):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds_from_now)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def test_talven_deadline_sets_the_minutes_and_ends_the_session_when_it_passes(host, session_door):
    session = socket_session(
        host, session_door, "TALVEN.DRP",
        lambda c: bbs.talven_drp(kind="socket", descriptor=c.fd, deadline=talven_deadline(150)), "+0 x30",
        env={"TALVEN_DRP": str(host.node_dir / "TALVEN.DRP")})
    facts = session.facts()
    assert (facts["minutes_left"], facts["time_limit_off"]) == ("3", "0")
    with session.typing():
        assert session.wait_exit(timeout=60) == 3
    output = session.output()
    assert WARNING.format(3).encode() not in output
    assert_in_order(output, WARNING.format(2).encode(), WARNING.format(1).encode(), TIME_USED_UP)


def test_talven_deadline_in_the_past_ends_the_session_at_once(host, session_door):
    connection = host.connection("socket")
    path = host.write_drop_file("TALVEN.DRP", bbs.talven_drp(kind="socket", descriptor=connection.fd,
                                                             deadline="2001-01-01T00:00:00Z"))
    session = host.start(session_door, connection, env={"TALVEN_DRP": str(path)})
    assert session.wait_exit() == 3
    assert TIME_USED_UP in session.output()


def test_inactivity_warns_once_then_ends_with_status_4(host, session_door):
    session = socket_session(host, session_door, "door.sys",
                             lambda c: bbs.door_sys(com=f"COM0:SOCKET{c.fd}"), "+0 x60")
    assert session.wait_exit(timeout=60) == 4
    output = session.output()
    assert output.count(INACTIVITY_WARNING) == 1
    assert_in_order(output, INACTIVITY_WARNING, INACTIVITY_EXIT)


def test_a_key_after_the_inactivity_warning_keeps_the_session(host, session_door):
    session = socket_session(host, session_door, "door.sys",
                             lambda c: bbs.door_sys(com=f"COM0:SOCKET{c.fd}"), "+0 x20")
    session.wait_for_output(INACTIVITY_WARNING, timeout=30)
    session.send(b"k")
    session.wait_for("key=107")
    session.send(b"q")
    assert session.wait_exit() == 0


def test_rip_caller_gets_a_normal_session(host, session_door):
    session = socket_session(host, session_door, "door.sys",
                             lambda c: bbs.door_sys(com=f"COM0:SOCKET{c.fd}", graphics="RIP"), None)
    assert session.output().startswith(b"!|*!|w0000270M12\x1b[2J\x1b[1;1H")
    assert (session.facts()["rip_mode"], session.facts()["minutes_left"]) == ("1", "60")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert host.read_drop_file("door.sys").splitlines()[18] == b"60"


def test_rip_caller_without_a_talven_deadline_gets_a_normal_session(host, session_door):
    connection = host.connection("socket")
    path = host.write_drop_file("TALVEN.DRP", bbs.talven_drp(kind="socket", descriptor=connection.fd, rip="Y"))
    session = host.start(session_door, connection, env={"TALVEN_DRP": str(path)})
    session.wait_for("READY")
    assert session.output().startswith(b"!|*")
    assert session.facts()["time_limit_off"] == "1"
    session.send(b"q")
    assert session.wait_exit() == 0
