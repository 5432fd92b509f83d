"""Drop files as real BBS hosts leave them, run through the door the way the
sysop guide's chapter on BBS hosts says.

The files are kept in real-hosts/ beside this test (their README says what
every line holds); they are copied into a node directory of their own and
never changed in place. Hosts the fixtures do not cover (ENiGMA, EleBBS,
Renegade, IcyBoard) get copies of fixtures of the same format with the
lines those hosts write differently.

Every launch is run three ways: gourlo itself with the guide's command line
(`-D` with the full path) up to its lobby and out again; the test door with
the same command line, whose caller then hangs up; and the test door
started in the drop-file directory with `-D` and the bare file name, which
changes to another directory before it quits, as gourlo does. Each must
find the caller's identity, minutes and ANSI, and after a session of a few
seconds every file the host reads back must be byte for byte as the host
wrote it. A session of more than a minute changes only the time the caller
has left, on the lines (or record fields) that hold it, each written the
way its format writes it. Each host's directory is also searched without
`-D`: lower-case names are found, upper-case names are refused as the guide
says."""
import re
import shlex
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from game_door import new_survivor

SOURCE = Path(__file__).resolve().parents[2]
REAL_HOSTS = Path(__file__).resolve().parent / "real-hosts"
GUIDE = SOURCE / "docs" / "sysop-guide.md"
CHAPTER = "### Setting up with your BBS host"
NO_DROP_FILE = b"Unable to read door information (drop) file."
NOW = "@2026-07-14 14:05:00"   # the fixtures' "now": no October screens

LONG_SESSION = "@2026-07-14 14:05:00 x60"   # a second of the test is a minute of the door's

# The lines of each written-back text format that hold the time left, and
# how the format writes them for a caller with m minutes left.
TIME_LINES = {
    "door.sys": {18: lambda m: f"{m * 60}", 19: lambda m: f"{m}"},
    "chain.txt": {16: lambda m: f"    {m * 60}.00"},
    "sfdoors.dat": {7: lambda m: f"{m}"},
    "tribbs.sys": {7: lambda m: f"{m}"},
}
# EXITINFO.BBS: the bytes that time accounting may move. Basic record: time
# credit and the time field; RA2 record: time credit, minutes left, and the
# marker byte set when the record is changed.
EXITINFO_TIME_BYTES = {
    "basic": {387, 388, 435, 436},
    "ra2": {721, 722, 1293, 1294, 2263},
}


def lines_of(data):
    """The lines of a file, each with its own line end."""
    return re.findall(rb"[^\n]*\n|[^\n]+$", data)


def with_lines(data, replaced):
    """A copy of the file with lines (numbered from 1) replaced, keeping each
    line's own end; a number one past the end appends a line."""
    lines = lines_of(data)
    for number, text in replaced.items():
        end = b"\r\n" if lines[0].endswith(b"\r\n") else b"\n"
        if number > len(lines):
            lines.append(text + end)
        else:
            line = lines[number - 1]
            end = line[len(line.rstrip(b"\r\n")):]
            lines[number - 1] = text + end
    return b"".join(lines)


def real_hosts(path):
    if not REAL_HOSTS.is_dir():
        pytest.fail(f"{REAL_HOSTS} holds the real hosts' drop files; it is missing", pytrace=False)
    return REAL_HOSTS / path


def fixture(path):
    return real_hosts(path).read_bytes()


def fixture_dir(path):
    """Every file one host leaves for a launch, by name."""
    return {p.name: p.read_bytes() for p in sorted(real_hosts(path).iterdir())}


def pascal(text, size):
    """string[size]: a length byte and size characters."""
    return bytes([len(text)]) + text + bytes(size - len(text))


def ra2_exitinfo():
    """A RemoteAccess 2 EXITINFO.BBS as EleBBS leaves it: 115200 stored as
    11520, the caller's name and location as the user base holds them (a
    capital after the comma), user number 42, 60 minutes left, and a host
    value in byte 1203."""
    record = bytearray(2363)
    record[0:2] = (11520).to_bytes(2, "little")
    record[241:277] = pascal(b"Sammy", 35)
    record[277:303] = pascal(b"Springfield, IL", 25)
    record[675] = 0x08                       # ANSI
    record[1202] = 1                         # male
    record[1203] = 0x5A                      # first byte of a field the host reads back
    record[1293:1295] = (60).to_bytes(2, "little")
    record[1299:1301] = (42).to_bytes(2, "little")
    for offset in (100, 1000, 1250, 1800, 2300):
        record[offset] = 0xA5
    return bytes(record)


@dataclass
class Launch:
    """One door launch as a host makes it."""
    name: str
    files: dict               # name -> content, as the host leaves them
    drop: str                 # the drop file the command line names
    recipe: str = None        # the guide's command line; None: -D with the full path
    identity: str = None      # None: start-up is refused
    minutes: int = 60
    connection: str = "pipe"
    handle_line: bool = False    # DOOR32.SYS line 2 gets the socket's descriptor
    socket_option: bool = False  # the command line names the socket: -SOCKET n
    extra_args: list = field(default_factory=list)


SYNCHRONET = "/sbbs/node3/"
LAUNCHES = [
    Launch("synchronet door32 socket", fixture_dir("synchronet/door32-socket"), "DOOR32.SYS",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}DOOR32.SYS", "42:Sam Tester", connection="telnet",
           handle_line=True),
    Launch("synchronet door32 stdio", fixture_dir("synchronet/door32-stdio-lowercase"), "door32.sys",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}door32.sys", "42:Sam Tester"),
    Launch("synchronet door.sys native", fixture_dir("synchronet/door.sys-52-native"), "DOOR.SYS",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}DOOR.SYS", "42:Sammy"),
    Launch("synchronet door.sys gap", fixture_dir("synchronet/door.sys-gap31-dos"), "DOOR.SYS",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}DOOR.SYS", "42:Sammy"),
    Launch("synchronet chain.txt", fixture_dir("synchronet/chain"), "CHAIN.TXT",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}CHAIN.TXT", "42:Sam Tester"),
    Launch("synchronet sfdoors.dat", fixture_dir("synchronet/sfdoors"), "SFDOORS.DAT",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}SFDOORS.DAT", "42:Sammy"),
    Launch("synchronet tribbs.sys", fixture_dir("synchronet/tribbs"), "TRIBBS.SYS",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}TRIBBS.SYS", "42:Sammy"),
    Launch("synchronet callinfo.bbs", fixture_dir("synchronet/callinfo"), "CALLINFO.BBS",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}CALLINFO.BBS", ":Sammy"),
    Launch("synchronet dorinfo3.def", fixture_dir("synchronet/rbbs-dorinfo3-exitinfo"), "DORINFO3.DEF",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}DORINFO3.DEF", ":Sammy"),
    Launch("synchronet upper-case exitinfo.bbs", fixture_dir("synchronet/rbbs-dorinfo3-exitinfo"), "EXITINFO.BBS"),
    # Synchronet names DORINFO by the node in hex: node 16 writes DORINFO10.DEF.
    Launch("synchronet dorinfo10.def of node 16",
           {"DORINFO10.DEF": fixture("synchronet/rbbs-dorinfo3-exitinfo/DORINFO3.DEF"),
            "EXITINFO.BBS": fixture("synchronet/rbbs-dorinfo3-exitinfo/EXITINFO.BBS")},
           "DORINFO10.DEF", identity=":Sammy"),
    Launch("synchronet exitinfo.bbs", fixture_dir("synchronet/rbbs1-lowercase-exitinfo"), "exitinfo.bbs",
           f"/opt/gourlo/gourlo -D {SYNCHRONET}exitinfo.bbs", "42:Sammy"),
    Launch("synchronet dorinfo1.def alone", fixture_dir("synchronet/rbbs1-lowercase-exitinfo"), "dorinfo1.def",
           identity=":Sammy"),
    Launch("wwiv door.sys", fixture_dir("wwiv/node3-temp"), "door.sys",
           "/opt/gourlo/gourlo -D /wwiv/e/3/temp/door.sys", "42:Sam Tester"),
    Launch("wwiv chain.txt", fixture_dir("wwiv/node3-temp"), "chain.txt",
           "/opt/gourlo/gourlo -D /wwiv/e/3/temp/chain.txt", "42:Sam Tester", minutes=61),
    # Line 9 holds seconds: the guide says not to use it.
    Launch("wwiv door32.sys", fixture_dir("wwiv/node3-temp"), "door32.sys", identity="42:Sam Tester", minutes=3600),
    Launch("wwiv dorinfo1.def", fixture_dir("wwiv/node3-temp"), "dorinfo1.def", identity=":Sammy"),
    Launch("wwiv callinfo.bbs", fixture_dir("wwiv/node3-temp"), "callinfo.bbs", identity=":Sam Tester"),
    Launch("mystic door32 socket on stdio", fixture_dir("mystic/door32"), "door32.sys",
           "/opt/gourlo/gourlo -D /mystic/temp3/door32.sys", "42:Sam Tester", connection="telnet-stdio"),
    Launch("mystic door32 pipes", fixture_dir("mystic/door32"), "door32.sys",
           "/opt/gourlo/gourlo -D /mystic/temp3/door32.sys", "42:Sam Tester"),
    Launch("mystic door.sys", fixture_dir("mystic/door"), "DOOR.SYS",
           "/opt/gourlo/gourlo -D /mystic/temp3/DOOR.SYS", "42:Sam Tester"),
    Launch("mystic chain.txt", fixture_dir("mystic/chain"), "CHAIN.TXT",
           "/opt/gourlo/gourlo -D /mystic/temp3/CHAIN.TXT", "42:Sam Tester"),
    # A sysop's time left: Mystic writes the 999 minutes of the level as
    # seconds without a limit, Synchronet the 1440 minutes per call of a
    # time-exempt caller; both are beyond a 16-bit number of seconds.
    Launch("mystic chain.txt of a sysop with 999 minutes",
           {"CHAIN.TXT": with_lines(fixture("mystic/chain/CHAIN.TXT"), {16: b"59940"})}, "CHAIN.TXT",
           identity="42:Sam Tester", minutes=999),
    Launch("synchronet chain.txt of a time-exempt sysop",
           {"CHAIN.TXT": with_lines(fixture("synchronet/chain/CHAIN.TXT"), {16: b"86400"})}, "CHAIN.TXT",
           identity="42:Sam Tester", minutes=1440),
    Launch("mystic dorinfo1.def", fixture_dir("mystic/dorinfo"), "DORINFO1.DEF",
           "/opt/gourlo/gourlo -D /mystic/temp3/DORINFO1.DEF", ":Sammy"),
    Launch("enigma door32.sys",
           {"door32.sys": with_lines(fixture("synchronet/door32-socket/DOOR32.SYS"),
                                     {1: b"2", 2: b"-1", 4: b"ENiGMA 1/2 v0.0.14", 9: b"546"})},
           "door32.sys", "/opt/gourlo/gourlo -D /enigma/drop/node3/door32.sys -MAXTIME 60", "42:Sam Tester"),
    Launch("elebbs exitinfo.bbs",
           {"exitinfo.bbs": ra2_exitinfo(),
            "dorinfo1.def": with_lines(fixture("wwiv/node3-temp/dorinfo1.def"), {5: b"115200 BAUD,N,8,1", 13: b""}),
            "door.sys": with_lines(fixture("mystic/door/DOOR.SYS"), {53: b""})},
           "exitinfo.bbs", "/opt/gourlo/gourlo -D /elebbs/node3/exitinfo.bbs", "42:Sammy"),
    Launch("elebbs door.sys", {"door.sys": with_lines(fixture("mystic/door/DOOR.SYS"), {53: b""})},
           "door.sys", "/opt/gourlo/gourlo -D /elebbs/node3/door.sys", "42:Sam Tester"),
    # Renegade's door.sys: lower case, DOS line ends, a 12-hour time on line 44.
    Launch("renegade door.sys",
           {"door.sys": with_lines(fixture("synchronet/door.sys-gap31-dos/DOOR.SYS"), {44: b"2:05 pm"})},
           "door.sys", "/opt/gourlo/gourlo -D /renegade/node3/door.sys", "42:Sammy"),
    # Renegade's SFDOORS.DAT: 33 lines.
    Launch("renegade sfdoors.dat",
           {"SFDOORS.DAT": with_lines(fixture("synchronet/sfdoors/SFDOORS.DAT"), {33: b"FALSE"})},
           "SFDOORS.DAT", identity="42:Sammy"),
    # IcyBoard's line 17 as it writes it, with its typo.
    Launch("icyboard sfdoors.dat",
           {"SFDOORS.DAT": with_lines(fixture("synchronet/sfdoors/SFDOORS.DAT"), {17: "FALSȨ".encode()})},
           "SFDOORS.DAT", "/opt/gourlo/gourlo -D /icy/node3/SFDOORS.DAT", "42:Sammy"),
    # A DOOR.SYS that ends after line 51.
    Launch("door.sys of 51 lines",
           {"DOOR.SYS": b"".join(lines_of(fixture("synchronet/door.sys-52-native/DOOR.SYS"))[:51])},
           "DOOR.SYS", identity="42:Sammy"),
    # The GAP form of 31 lines, with DOS line ends and empty lines.
    Launch("gap door.sys of 31 lines",
           {"DOOR.SYS": b"".join(lines_of(with_lines(fixture("synchronet/door.sys-gap31-dos/DOOR.SYS"),
                                                     {11: b"", 13: b"", 25: b"", 27: b""}))[:31])},
           "DOOR.SYS", identity="42:Sammy"),
    # Comm type 0 whatever the handle: the socket named on the command line.
    Launch("wwiv door32.sys with -SOCKET", fixture_dir("wwiv/node3-temp"), "door32.sys", identity="42:Sam Tester",
           minutes=3600, connection="socket", socket_option=True),
    Launch("synchronet door32 stdio with -SOCKET", fixture_dir("synchronet/door32-stdio-lowercase"), "door32.sys",
           identity="42:Sam Tester", connection="socket", socket_option=True),
    Launch("tribbs documented", fixture_dir("doc-tribbs-swag"), "TRIBBS.SYS",
           "/opt/gourlo/gourlo -D /tribbs/node3/TRIBBS.SYS", "42:Sam Tester"),
]
STARTING = [launch for launch in LAUNCHES if launch.identity is not None]

# What the search finds in each host's directory as the host leaves it:
# (the file read, identity), or None when it is refused.
SEARCHES = {
    "doc-tribbs-swag": None,
    "mystic/chain": None,
    "mystic/door": None,
    "mystic/door32": ("door32.sys", "42:Sam Tester"),
    "mystic/dorinfo": None,
    "synchronet/callinfo": None,
    "synchronet/chain": None,
    "synchronet/door.sys-52-native": None,
    "synchronet/door.sys-gap31-dos": None,
    "synchronet/door32-socket": None,
    "synchronet/door32-stdio-lowercase": ("door32.sys", "42:Sam Tester"),
    "synchronet/rbbs-dorinfo3-exitinfo": None,
    "synchronet/rbbs1-lowercase-exitinfo": ("exitinfo.bbs", "42:Sammy"),
    "synchronet/sfdoors": None,
    "synchronet/tribbs": None,
    "wwiv/node3-temp": ("dorinfo1.def", ":Sammy"),   # node 1: dorinfo1.def comes first
}


def guide_recipes():
    text = GUIDE.read_text()
    chapter = text[text.index(CHAPTER):]
    chapter = chapter[:chapter.index("\n## ")]
    return [line for line in chapter.splitlines() if line.startswith("/opt/gourlo/gourlo")]


# ---- Running a launch ----

def place(host, launch):
    """The host's files in the node directory, and the connection; DOOR32.SYS
    gets the socket's descriptor where the host writes one."""
    conn = host.connection(launch.connection)
    for name, content in launch.files.items():
        if launch.handle_line and name == launch.drop:
            content = with_lines(content, {2: str(conn.fd).encode()})
        host.write_drop_file(name, content)
    return conn, {name: host.read_drop_file(name) for name in launch.files}


def arguments(host, launch, conn, relative=False):
    """The command line after the program: the guide's, with its example
    directory replaced by the node directory."""
    if launch.recipe is None:
        words = ["-D", f"/example/{launch.drop}"]
    else:
        words = shlex.split(launch.recipe)[1:]
    at = words.index("-D") + 1
    words[at] = launch.drop if relative else str(host.node_dir / launch.drop)
    if launch.socket_option:
        words += ["-SOCKET", str(conn.fd)]
    return words + launch.extra_args


def assert_given_back(host, placed):
    """Every file the host left is as the host wrote it."""
    changed = [name for name, content in placed.items() if host.read_drop_file(name) != content]
    assert changed == [], f"changed: {changed}"


def assert_only_the_time_changed(host, launch, placed):
    """After a session of more than a minute the drop file differs from what
    the host wrote only in the time left, on the lines or bytes that hold
    it, each in its format's own way; every other file is untouched."""
    assert_given_back(host, {name: content for name, content in placed.items() if name != launch.drop})
    before, after = placed[launch.drop], host.read_drop_file(launch.drop)
    kind = launch.drop.lower()
    if kind == "exitinfo.bbs":
        moved = EXITINFO_TIME_BYTES["ra2" if len(before) >= 2363 else "basic"]
        assert len(after) == len(before)
        assert [at for at in range(len(before)) if after[at] != before[at] and at not in moved] == []
        if len(before) >= 2363:
            left = int.from_bytes(after[1293:1295], "little")
            assert 0 < left < launch.minutes and after[2263] == 9
        return
    old, new = lines_of(before), lines_of(after)
    assert len(new) == len(old)
    changed = {number for number, (a, b) in enumerate(zip(old, new), 1) if a != b}
    assert changed and changed <= set(TIME_LINES[kind]), f"lines changed: {sorted(changed)}"

    def written_with(minutes):
        return all(new[number - 1] == form(minutes).encode() + old[number - 1][len(old[number - 1].rstrip(b"\r\n")):]
                   for number, form in TIME_LINES[kind].items())

    assert [minutes for minutes in range(1, launch.minutes) if written_with(minutes)] != []


def assert_facts(session, identity, minutes, connection):
    facts = session.facts()
    assert (facts["user_id"], int(facts["minutes_left"]), facts["ansi_mode"]) == (identity, minutes, "1")
    on_socket = connection == "socket" or connection.startswith("telnet")
    assert facts["channel_method"] == ("5" if on_socket else "6")


# ---- The checks ----

def test_every_recipe_of_the_guide_is_run_here():
    shown = guide_recipes()
    run = {launch.recipe for launch in LAUNCHES if launch.recipe is not None}
    assert len(shown) == len(set(shown)), "a recipe shown twice"
    assert set(shown) == run


@pytest.mark.parametrize("launch", STARTING, ids=[launch.name for launch in STARTING])
def test_gourlo_reaches_its_lobby_and_gives_the_file_back(host, game, launch):
    conn, placed = place(host, launch)
    session = host.start(game.door, conn, args=arguments(host, launch, conn), faketime=NOW,
                         charset="cp437")
    session.wait_for("[N] SILENT", timeout=30)
    session.send(b"n")
    new_survivor(session, enter=b"\r\0" if launch.connection.startswith("telnet") else b"\r")
    session.wait_for("[Q] RETURN TO BBS", timeout=30)
    assert b"\x1b[" in session.output()   # ANSI colour
    session.send(b"q")
    assert session.wait_exit() == 0
    assert game.profile(launch.identity).exists()
    assert_given_back(host, placed)


@pytest.mark.parametrize("way", ["full path, caller hangs up", "relative path, quits"])
@pytest.mark.parametrize("launch", STARTING, ids=[launch.name for launch in STARTING])
def test_the_door_takes_the_caller_from_the_host(host, session_door, tmp_path, launch, way):
    relative = way.startswith("relative")
    conn, placed = place(host, launch)
    session = host.start(session_door, conn, args=arguments(host, launch, conn, relative),
                         env={"SESSION_DOOR_CHDIR": str(tmp_path)})
    session.wait_for("READY", timeout=30)
    assert_facts(session, launch.identity, launch.minutes, launch.connection)
    if relative:
        session.send(b"q")
        assert session.wait_exit() == 0
    else:
        session.drop_carrier()
        assert session.wait_exit() == 1
    assert_given_back(host, placed)
    assert list(tmp_path.iterdir()) == [], "written into the directory the door moved to"


WRITTEN_BACK = [launch for launch in STARTING if launch.drop.lower() in set(TIME_LINES) | {"exitinfo.bbs"}]


@pytest.mark.parametrize("launch", WRITTEN_BACK, ids=[launch.name for launch in WRITTEN_BACK])
def test_a_session_of_more_than_a_minute_changes_only_the_time_left(host, session_door, launch):
    conn, placed = place(host, launch)
    session = host.start(session_door, conn, args=arguments(host, launch, conn), faketime=LONG_SESSION)
    session.wait_for("READY", timeout=30)
    with session.typing():
        time.sleep(1.6)
    session.send(b"q")
    assert session.wait_exit() == 0
    assert_only_the_time_changed(host, launch, placed)


@pytest.mark.parametrize("launch", [launch for launch in LAUNCHES if launch.identity is None],
                         ids=[launch.name for launch in LAUNCHES if launch.identity is None])
def test_refused_where_the_guide_says(host, session_door, launch):
    conn, placed = place(host, launch)
    assert host.run(session_door, args=arguments(host, launch, conn)) == (0, NO_DROP_FILE)
    assert {name: host.read_drop_file(name) for name in placed} == placed


def test_icyboards_door_sys_ends_the_session_at_once_as_the_guide_says(host, gourlo):
    """IcyBoard's DOOR.SYS has 51 lines, one short ahead of line 19, so from
    there on every line comes one early; the guide says not to use it. Which
    line is missing makes no difference from line 19 on: here it is line 13.
    The graphics line's GR is then read as the minutes left."""
    lines = lines_of(fixture("synchronet/door.sys-52-native/DOOR.SYS"))
    icyboard = b"".join(lines[:12] + lines[13:])
    assert lines_of(icyboard)[18] == b"GR\n"
    conn = host.connection("pipe")
    host.write_drop_file("DOOR.SYS", icyboard)
    session = host.start(gourlo, conn, args=["-D", str(host.node_dir / "DOOR.SYS")], faketime=NOW)
    assert session.wait_exit(timeout=30) == 3
    assert b"Sorry, you have used up all of your time for this session." in session.output()
    assert b"[N] SILENT" not in session.output()


@pytest.mark.parametrize("directory", SEARCHES, ids=list(SEARCHES))
def test_the_search_finds_lower_case_names_only(host, session_door, tmp_path, directory):
    launch = Launch(directory, fixture_dir(directory), "")
    _, placed = place(host, launch)
    found = SEARCHES[directory]
    if found is None:
        assert host.run(session_door) == (0, NO_DROP_FILE)
        assert {name: host.read_drop_file(name) for name in placed} == placed
        return
    name, identity = found
    minutes = 61 if name == "chain.txt" else 60
    session = host.start(session_door, host.connection("pipe"), env={"SESSION_DOOR_CHDIR": str(tmp_path)})
    session.wait_for("READY", timeout=30)
    assert_facts(session, identity, minutes, "pipe")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert_given_back(host, placed)
