"""Line input, answer keys, the sysop page inside and outside the paging hours
(the door's local clock set with libfaketime), the pause prompt and the key
buffer, seen from the caller's end of a socket; and an ordinary session that
leaves no "DOOR.LOG" behind."""
import pytest

import bbs_host as bbs

REASON_PROMPT = b"               Why would you like to chat? (Blank line to cancel)\r\n"
REASON_LINE = b"[" + b"\xc4" * 77 + b"]\r\n "
UNAVAILABLE = (b"\r\n\r\nSorry, the system operator is not available at this time.\r\n"
               b"Press [Enter] to continue")
PAGING = b"\r\nPaging system operator for chat"
NO_RESPONSE = b" No response.\r\n\r\nPress [Enter] to continue"
PROMPT = b"Continue? [Y/n/=]"


@pytest.fixture(scope="session")
def lineinput_door(build_dir):
    return build_dir / "test-doors" / "lineinput_door"


def start(host, door, env=None, faketime=None):
    connection = host.connection("socket")
    host.write_drop_file("door.sys", bbs.door_sys(com=f"COM0:SOCKET{connection.fd}"))
    session = host.start(door, connection, env={"TZ": "UTC0", **(env or {})}, faketime=faketime)
    session.wait_for("READY")
    return session


def run(session, keys, result):
    """Sends a command with its keys; returns what the door sent meanwhile.
    The result line counts as sent once its line end is there too, so none of
    it is left over for the next command."""
    result = result.encode() + b"\r\n"
    before = session.output()
    session.send(keys)
    session.wait_for_output(result, count=before.count(result) + 1)
    return session.output()[len(before):]


def leave(session):
    session.send(b"q")
    assert session.wait_exit() == 0


def test_line_input_answer_keys_and_key_buffer(host, lineinput_door):
    session = start(host, lineinput_door)
    # Backspace edits; keys outside a to z are ignored; the ninth letter too.
    sent = run(session, b"lab\bA1cdefghijk\r", "LINE=[acdefghi]")
    assert sent.startswith(b"ab\b \bcdefghi\r\n")
    sent = run(session, b"l\bx\r", "LINE=[x]")
    assert sent.startswith(b"x\r\n"), "a backspace at the start shows nothing"
    # Lower case matches, the answer comes back as written; NUL matches nothing.
    run(session, b"a\x00qy", "ANSWER=Y")
    # Keys that arrived with the command are dropped by the clear.
    run(session, b"kxyz", "PENDING=1 AFTER=0")
    run(session, b"lok\r", "LINE=[ok]")
    leave(session)


@pytest.mark.parametrize("hours, clock, allowed", [
    (None, "12:00:00", True),
    (None, "23:00:00", False),
    (None, "07:59:00", False),
    ("1320-480", "23:00:00", True),
    ("1320-480", "07:59:00", True),
    ("1320-480", "08:00:00", False),
    ("600-600", "03:00:00", True),
])
def test_page_within_and_outside_the_paging_hours(host, lineinput_door, hours, clock, allowed):
    env = {"LINEINPUT_DOOR_PAGE_DURATION": "2"}
    if hours is not None:
        env["LINEINPUT_DOOR_PAGE_HOURS"] = hours
    session = start(host, lineinput_door, env=env, faketime=f"@2024-10-30 {clock}")
    before = len(session.output())
    session.send(b"phelp me\r")
    session.wait_for_output(UNAVAILABLE if not allowed else NO_RESPONSE)
    session.send(b"\r")
    count = 1 if allowed else 0
    session.wait_for(f"PAGED count={count} wants=1 reason=[help me]")
    sent = session.output()[before:]
    assert sent.startswith(b"\x1b[2J\x1b[1;1H")
    assert REASON_PROMPT in sent and REASON_LINE + b"help me\r\n" in sent
    if allowed:
        assert PAGING + b".\x07.\x07" + NO_RESPONSE + b"\r\n\r\n" in sent
        assert UNAVAILABLE not in sent
    else:
        assert b"help me\r\n" + UNAVAILABLE in sent
        assert PAGING not in sent
    leave(session)


def test_empty_reason_cancels_the_page(host, lineinput_door):
    session = start(host, lineinput_door)
    sent = run(session, b"p\r", "PAGED count=0 wants=0 reason=[]")
    assert REASON_LINE + b"\r\n" in sent
    assert PAGING not in sent and UNAVAILABLE not in sent
    leave(session)


def test_pause_prompt_keys(host, lineinput_door):
    session = start(host, lineinput_door)
    for keys, result in [(b"y", "MORE=go pausing=1"), (b" ", "MORE=go pausing=1"),
                         (b"\r", "MORE=go pausing=1"), (b"x=", "MORE=go pausing=0"),
                         (b"N", "MORE=stop pausing=1"), (b"\x03", "MORE=stop pausing=1"),
                         (b"s", "MORE=stop pausing=1")]:
        sent = run(session, b"m" + keys, result)
        assert PROMPT in sent, keys
        assert b"\b \b" * len(PROMPT) + result.encode() in sent, keys
    leave(session)


def test_a_dropped_caller_ends_the_line_input_of_a_door_that_keeps_running(host, lineinput_door):
    """With no_exit set the exit waits for the call that noticed the carrier
    loss; that call must come back with what was typed."""
    session = start(host, lineinput_door, env={"LINEINPUT_DOOR_NO_EXIT": "1"})
    session.send(b"lab")
    session.wait_for_output(b"ab")
    session.drop_carrier()
    assert session.wait_exit(timeout=20) == 0
    assert b"RETURNED LINE=[ab]" in session.stderr()


def test_an_ordinary_session_creates_no_log_file(host, lineinput_door):
    session = start(host, lineinput_door, env={"LINEINPUT_DOOR_PAGE_DURATION": "1"},
                    faketime="@2024-10-30 12:00:00")
    run(session, b"lhi\r", "LINE=[hi]")
    session.send(b"pchat\r")
    session.wait_for_output(NO_RESPONSE)
    session.send(b"\r")
    session.wait_for("PAGED count=1")
    leave(session)
    # Only the drop file and the raw key trace of the Enter keys are there.
    assert sorted(path.name for path in host.node_dir.iterdir()) == ["door.sys", "gourlo-raw-enter.log"]
