"""A caller's way from door start to the lobby and out again, as a BBS host
and the caller's terminal see it: the sound screen and its music bytes, the
survivor profile of a new and a returning caller, the blanks of a handle,
the lobby of the month,
the exit statuses, the maintenance marker, the caller-identity screen, the
background start of GOURLO-CONFIG, and the chat options."""
import os
import subprocess

import pytest

import bbs_host as bbs
from game_door import IDENTITY, new_survivor, profile_key, start_caller

ESC = b"\x1b"
BAND = b"\xb0\xb1\xb2\xdb\xdb\xdb\xdb\xb2\xb1\xb0"
TEST_SCALE = ESC + b"[|MFT150O4L8CDEFGAB>C\x0e\x0f"
MARCH = "@2026-03-15 12:00:00"
FAREWELL_BELOW_ROW_2 = ESC + b"[0m" + ESC + b"[2;1H\r\n" + ESC + b"[K"


def test_new_caller_then_returning_caller(host, game):
    session = start_caller(host, game, faketime=MARCH)
    session.wait_for("SyncTERM: enable ANSI music in setup.")
    # The header band, the BBS name and the band again behind it.
    assert ESC + b"[2;2H" + BAND + ESC + b"[2;15HZULMAR ONLINE" + ESC + b"[2;30H" + BAND in session.output()
    assert session.screen_lines()[4] == "  GOURLO CAN PLAY ANSI MUSIC NOTES."
    session.send(b"t")
    session.wait_for("Did you hear the scale? Choose Y/N.")
    assert session.output().count(TEST_SCALE) == 1
    session.send(b"y")

    session.wait_for("CHOOSE YOUR SURVIVOR")
    # Cut by the layout clip beside the art panel: 41 characters from column 3.
    assert ESC + b"[13;3HUp to 24 visible characters; color codes " + ESC in session.output()
    session.send(b"|12Gr|14im\r")
    session.wait_for("HANDLE PREVIEW")
    assert session.find("GrIM") is None and session.find("Grim") == (8, 4)
    for column, colour in ((4, "red"), (5, "red"), (6, "brown"), (7, "brown")):
        cell = session.cell(8, column)
        assert (cell.fg, cell.bold) == (colour, True), column
    session.send(b"y")
    session.wait_for("CHOOSE M / F")
    session.send(b"f")
    session.wait_for("CHOOSE YOUR CLASS")
    session.send(b"2")

    session.wait_for("[Q] RETURN TO BBS")
    lines = session.screen_lines()
    assert lines[0].startswith(" GOURLO - WICKERWANE") and lines[0][41:] == "THE STOLEN SPRING"
    assert lines[4][:46].rstrip() == "  March"
    # The goal, wrapped at 39 characters.
    assert [line[:46].rstrip() for line in lines[6:9]] == ["  Break the vault and return the first", "  rain.", ""]
    assert lines[18][:46].rstrip() == "  March 15, 2026 UTC - NEW MONTH, NEW STORY"
    assert lines[20][:46].strip() == ""
    session.send(b"q")
    assert session.wait_exit() == 0
    assert game.profile().read_bytes() == b"|12Gr|14im\t1\t1\n"
    stored = os.stat(game.profile())

    again = start_caller(host, game, faketime=MARCH)
    again.wait_for("[N] SILENT")
    again.send(b"n")
    again.wait_for("YOUR SURVIVOR PROFILE WAS FOUND:")
    assert again.find("GrIM") is None and again.find("Grim") == (7, 3)
    assert (again.cell(7, 3).fg, again.cell(7, 5).fg) == ("red", "brown")
    again.send(b"c")
    again.wait_for("[Q] RETURN TO BBS")
    again.send(b"\x1b")
    assert again.wait_exit() == 0
    assert b"\x1b[|" not in again.output(), "no music with the sound off"
    after = os.stat(game.profile())
    assert (after.st_ino, after.st_mtime_ns) == (stored.st_ino, stored.st_mtime_ns)
    assert game.sync_starts() == []


def test_a_handle_loses_its_blanks_and_one_of_blanks_only_is_refused(host, game):
    session = start_caller(host, game, faketime=MARCH)
    session.wait_for("[N] SILENT")
    session.send(b"n")
    session.wait_for("CHOOSE YOUR SURVIVOR")
    # Blanks only are no handle: the preview offers TRAVELER, as for an
    # empty entry.
    session.send(b"   \r")
    session.wait_for("HANDLE PREVIEW")
    assert session.find("TRAVELER") == (8, 4)
    session.send(b"n")
    session.wait_for_output(b"CHOOSE YOUR SURVIVOR", 2)
    session.wait_for("Example: |04Sti|01ng|04Ray")
    # The blanks around a handle go before the preview; the one after its
    # colour code is inside it and stays.
    session.send(b"  |12 j  \r")
    session.wait_for_output(b"HANDLE PREVIEW", 2)
    session.wait_for("[Y] YES, KEEP IT")
    assert session.screen_lines()[8] == "     j"
    assert (session.cell(8, 5).fg, session.cell(8, 5).bold) == ("red", True)
    session.send(b"y")
    session.wait_for("CHOOSE M / F")
    session.send(b"m")
    session.wait_for("CHOOSE YOUR CLASS")
    session.send(b"1")
    session.wait_for("[Q] RETURN TO BBS")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert game.profile().read_bytes() == b"|12 j\t0\t0\n"

    # A profile stored with blanks around its handle, as an older gourlo
    # kept one, is welcomed back without them; one of blanks only is no
    # profile.
    game.profile().write_bytes(b"  Ann \t1\t2\n")
    again = start_caller(host, game, faketime=MARCH)
    again.wait_for("[N] SILENT")
    again.send(b"n")
    again.wait_for("YOUR SURVIVOR PROFILE WAS FOUND:")
    assert again.find("Ann") == (7, 3)
    again.send(b"c")
    again.wait_for("[Q] RETURN TO BBS")
    again.send(b"q")
    assert again.wait_exit() == 0
    game.profile().write_bytes(b"   \t1\t2\n")
    blank = start_caller(host, game, faketime=MARCH)
    blank.wait_for("[N] SILENT")
    blank.send(b"n")
    new_survivor(blank, handle=b"Bo", gender=b"m", survivor_class=b"1")
    blank.wait_for("[Q] RETURN TO BBS")
    blank.send(b"q")
    assert blank.wait_exit() == 0
    assert game.profile().read_bytes() == b"Bo\t0\t0\n"


def test_profile_key_is_the_hash_of_the_caller_identity(host, game):
    session = start_caller(host, game, faketime=MARCH,
                           drop_file=("dorinfo1.def", bbs.dorinfo(first="SAM", last="SPADE")),
                           connection="pipe")
    session.wait_for("[N] SILENT")
    session.send(b"n")
    new_survivor(session, handle=b"", gender=b"m", survivor_class=b"5")
    session.wait_for("[Q] RETURN TO BBS")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert [path.name for path in (game.path / "data").iterdir()] == [f"profile-{profile_key(':Sam Spade')}.tsv"]
    assert game.profile(":Sam Spade").read_bytes() == b"TRAVELER\t0\t4\n"


def test_profile_saves_left_by_doors_that_no_longer_run_are_removed(host, game):
    """A door killed between writing a profile and renaming it leaves
    "profile-KEY.tsv.PID.tmp"; the next door removes it once that process is
    gone, and leaves the files of doors still running."""
    ended = subprocess.Popen(["true"])
    ended.wait()
    data = game.path / "data"
    data.mkdir()
    gone = [data / f"profile-{profile_key(IDENTITY)}.tsv.{ended.pid}.tmp",
            data / f"profile-{profile_key(':Someone Else')}.tsv.{ended.pid}.tmp"]
    running = data / f"profile-{profile_key(':Someone Else')}.tsv.{os.getpid()}.tmp"
    for path in gone + [running]:
        path.write_bytes(b"Half\t0\t")
    session = start_caller(host, game, faketime=MARCH)
    session.wait_for("[N] SILENT")
    session.send(b"n")
    session.wait_for("CHOOSE YOUR SURVIVOR")
    assert [path.exists() for path in gone + [running]] == [False, False, True]
    new_survivor(session, handle=b"Rin", gender=b"f", survivor_class=b"1")
    session.wait_for("[Q] RETURN TO BBS")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert game.profile().read_bytes() == b"Rin\t1\t0\n"


@pytest.mark.parametrize("key", [b"c", b"Q", b"\x1b"])
def test_no_caller_identity_ends_with_status_1(host, game, key):
    game.share_scores()
    session = start_caller(host, game, faketime=MARCH, connection="pipe",
                           drop_file=("dorinfo1.def", bbs.dorinfo(first="", last="")))
    session.wait_for("[C] CONTINUE     [Q] RETURN TO BBS")
    lines = session.screen_lines()
    assert lines[0][41:] == "BBS CALLER ID REQUIRED"
    assert lines[6] == "  No caller identity in BBS drop file."
    assert lines[8] == "  Check drop file and door runtime setup."
    assert session.cell(6, 2).fg == "red" and session.cell(8, 2).fg == "brown"
    session.send(b"x" + key)
    assert session.wait_exit() == 1
    # The start-up sync had already been started.
    assert len(game.sync_starts(wait_for=1)) == 1
    assert not (game.path / "data").exists() or list((game.path / "data").iterdir()) == []


def test_no_caller_identity_and_no_key_ends_at_the_inactivity_limit(host, game):
    """Other keys are passed over; the door's clocks run 60 times as fast."""
    session = start_caller(host, game, faketime=MARCH + " x60", connection="pipe",
                           drop_file=("dorinfo1.def", bbs.dorinfo(first="", last="")))
    session.wait_for("[C] CONTINUE     [Q] RETURN TO BBS")
    session.send(b"x")
    assert session.wait_exit(timeout=60) == 4


def test_maintenance_marker_turns_the_caller_away(host, game):
    game.share_scores()
    (game.path / ".gourlo-maintenance").write_text("")
    session = start_caller(host, game, faketime=MARCH)
    assert session.wait_exit() == 0
    # The message, then the terminal left clean below it.
    assert session.output() == b"GOURLO is being updated. Please return shortly.\r\n" + FAREWELL_BELOW_ROW_2
    assert game.sync_starts() == []


def caller_on(host, game, kind, minutes, faketime):
    """A caller on an inherited socket, plain (DOOR.SYS) or speaking telnet
    (DOOR32.SYS), with the minutes the BBS grants."""
    connection = host.connection(kind)
    if kind == "telnet":
        drop_file = ("door32.sys", bbs.door32_sys(comm_type=2, handle=connection.fd, minutes=minutes))
    else:
        drop_file = ("door.sys", bbs.door_sys(com=f"COM0:SOCKET{connection.fd}", minutes=minutes))
    host.write_drop_file(*drop_file)
    return host.start(game.door, connection, faketime=faketime)


# However the session ends, what the BBS shows next starts on a fresh, empty
# line below the door's last screen, in the terminal's plain colours: not in
# the lobby's bold colours, and not in the middle of the picture. The runtime
# ends the session on the sound screen for the time limit and for inactivity
# (with the clock at sixty times the speed).
@pytest.mark.parametrize("kind, key, minutes, faketime, status, last_text", [
    ("telnet", b"q", 60, MARCH, 0, "[Q] RETURN TO BBS"),
    ("socket", b"\x1b", 60, MARCH, 0, "[Q] RETURN TO BBS"),
    ("socket", None, 2, MARCH + " x60", 3, "Sorry, you have used up all of your time for this session."),
    ("socket", None, 60, MARCH + " x60", 4, "Maximum user inactivity time has elapsed, please call again."),
], ids=["Q over telnet", "Esc", "time up", "inactivity"])
def test_the_callers_terminal_is_left_clean(host, game, kind, key, minutes, faketime, status, last_text):
    session = caller_on(host, game, kind, minutes, faketime)
    session.wait_for("[N] SILENT")
    if key is not None:
        session.send(b"n")
        new_survivor(session)
        session.wait_for("[Q] RETURN TO BBS")
        session.send(key)
    assert session.wait_exit(timeout=60) == status
    row, column, attributes = session.cursor()
    lines = session.screen_lines()
    assert (column, lines[row:]) == (0, [""] * (len(lines) - row)), session.screen_text()
    assert (attributes.fg, attributes.bg, attributes.bold) == ("default", "default", False)
    assert last_text in "\n".join(lines[:row])


def test_background_sync_runs_detached_at_start_and_end(host, game):
    game.share_scores()
    # Without a fake clock, whose library would hold a descriptor of its own in the tool.
    session = start_caller(host, game)
    # The tool started at start-up is still running (it waits for "release")
    # while the caller goes on.
    session.wait_for("[N] SILENT")
    first = game.sync_starts(wait_for=1)
    assert len(first) == 1
    record = first[0]
    assert record["args"] == "--sync"
    assert record["cwd"] == str(game.path)
    # In a session of its own, made by the middle child that has since ended,
    # so the tool leads no session and never gets a controlling terminal.
    assert record["sid"] not in (str(session.process.pid), record["pid"])
    # Standard input, output and error on /dev/null; apart from the shell's
    # own script, no descriptor of the door (none of the caller's socket).
    assert record["fds"][:3] == ["0:/dev/null", "1:/dev/null", "2:/dev/null"], record["fds"]
    assert all(fd.endswith("/GOURLO-CONFIG") for fd in record["fds"][3:]), record["fds"]

    session.send(b"n")
    new_survivor(session)
    session.wait_for("[Q] RETURN TO BBS")
    # The BBS name comes from the settings file.
    assert session.screen_lines()[1][14:27] == "Nightfall BBS"
    session.send(b"q")
    assert session.wait_exit() == 0
    records = game.sync_starts(wait_for=2)
    assert len(records) == 2 and records[1]["args"] == "--sync"


# A caller who opens the daily challenge and hangs up on its first screen:
# the runtime finds the lost carrier while the screen waits for a key and
# ends the session. Nothing is recorded on either kind of day (with the seal,
# or on days 1, 4, 7 ... the shadows' offer), and the reservation stays
# behind as after any session the runtime ended. (A key that arrives with
# the hang-up is not acted on: the key decoding's kernel pass sees the line
# gone first.)
@pytest.mark.parametrize("moment, stamp", [("@2026-03-04 12:00:00", 2026062), ("@2026-03-05 12:00:00", 2026063)],
                         ids=["shadows", "seal"])
def test_hang_up_in_the_daily_challenge_records_nothing(host, game, moment, stamp):
    session = start_caller(host, game, faketime=moment)
    session.wait_for("[N] SILENT")
    session.send(b"n")
    new_survivor(session)
    session.wait_for("[Q] RETURN TO BBS")
    session.send(b"d")
    session.wait_for("[C] CONTINUE")
    session.drop_carrier("shutdown")
    assert session.wait_exit() == 1
    data = game.path / "data"
    assert not (data / "daily.tsv").exists() and not (data / "daily-lock.tsv").exists()
    assert not (data / "interbbs-outbox.tsv").exists()
    assert [path.name for path in data.glob("*.running")] == [f"profile-{profile_key(IDENTITY)}-{stamp}.running"]


@pytest.mark.parametrize("setup", ["no settings file", "sharing off", "no hub/sync.json"])
def test_no_background_sync_without_sharing_and_credentials(host, game, setup):
    if setup == "sharing off":
        game.share_scores()
        game.settings('{"bbs_name": "Nightfall BBS", "score_sharing": {"enabled": false}}')
    elif setup == "no hub/sync.json":
        game.share_scores()
        (game.path / "hub" / "sync.json").unlink()
    session = start_caller(host, game, faketime=MARCH)
    session.wait_for("[N] SILENT")
    session.send(b"n")
    new_survivor(session)
    session.wait_for("[Q] RETURN TO BBS")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert game.sync_starts(wait_for=1, timeout=1) == []


@pytest.mark.parametrize("option, enabled", [("--chat-config", "false"), ("--chat-enable", "true"),
                                             ("--chat-disable", "false")])
def test_chat_option_alone_runs_no_door_session(game, tmp_path, option, enabled):
    secret = "k" * 40
    (game.path / "chat.json").write_text(
        '{"enabled":false,"bbs":"Moon","secret":"%s","url":"https://chat.example"}' % secret)
    result = subprocess.run([str(game.door), option], cwd=tmp_path, capture_output=True, timeout=30,
                            input=b"\n")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout.endswith(b"Shared live chat enabled. Existing scores and profiles preserved.\n"
                                  if enabled == "true" else b"Shared live chat disabled; hidden from the menu.\n")
    # It worked in the game directory, not in the one it was started in.
    assert (game.path / "chat.json").read_text() == (
        '{"enabled":%s,"bbs":"Moon","secret":"%s","url":"https://chat.example"}\n' % (enabled, secret))
    assert (game.path / "data").is_dir()
    assert list(tmp_path.iterdir()) == []


def test_chat_option_with_more_arguments_starts_a_door_session(host, game):
    status, stderr = host.run(game.door, args=["--chat-enable", "LOCAL"])
    assert (status, stderr) == (0, b"Unable to read door information (drop) file.")
    session = host.start(game.door, host.connection("pty"), args=["--chat-enable", "-LOCAL"])
    session.wait_for("SYNCTERM ANSI MUSIC")
