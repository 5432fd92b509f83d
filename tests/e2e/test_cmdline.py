"""The door program's command line, run as a BBS host or a sysop would."""
import subprocess

import pytest

OPTION_LIST = (
    b"AVALIABLE COMMAND LINE OPTIONS \r\n"
    b"(Some can be overriden by config/drop file)\r\n"
    b" -C or -CONFIG    - Specfies configuration filename.\r\n"
    b" -L or -LOCAL     - Causes door to operate in local mode, without requiring a\r\n"
    b"                    door information (drop) file.\r\n"
    b" -D or -DROPFILE  - Door information file directory and/or filename.\r\n"
    b" -N x or -NODE x  - Sets the node number to use.\r\n"
    b" -B x or -BPS x   - Sets the serial port <---> modem bps (baud) rate to use.\r\n"
    b" -P x or -PORT x  - Sets serial port to use. For COM1: use -P 0 or -P COM1, for\r\n"
    b"                    COM2: use -P 1 or -P COM2, etc.\r\n"
    b" -ADDRESS x       - Sets serial port address in HEXIDECIMAL (if no FOSSIL).\r\n"
    b" -IRQ x           - Sets the serial port IRQ line (if FOSSIL is not used).\r\n"
    b" -NOFOSSIL        - Disables use of FOSSIL driver, even if available.\r\n"
    b" -NOFIFO          - Disables use of 16550 FIFO buffers (only if no FOSSIL).\r\n"
    b" -MAXTIME x       - Sets the maximum number of minutes that any user will be\r\n"
    b"                    permitted to access the door, regardless of time left.\r\n"
    b" -SILENT          - Operate in silent mode, with no local display.\r\n"
    b" -G or -GRAPHICS  - Unless followed by 0 or N, turns on ANSI display mode.\r\n"
    b" -BBSNAME x       - Name of BBS.\r\n"
    b" -USERNAME x      - Name of user who is currently online.\r\n"
    b" -TIMELEFT x      - User's time remaining online.\r\n"
    b" -SECURITY x      - User's security level.\r\n"
    b" -LOCATION x      - Location from which user is calling.\r\n"
    b" -?, -H or -HELP  - Displays command-line help and exits.\r\n"
)


def run(gourlo, cwd, *args):
    return subprocess.run([str(gourlo), *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


@pytest.mark.parametrize("args", [["-?"], ["/h"], ["-HELP"], ["-L", "-help", "-NODE"]])
def test_help_prints_the_option_list_and_exits_1(gourlo, tmp_path, args):
    result = run(gourlo, tmp_path, *args)
    assert result.stdout == OPTION_LIST
    assert result.returncode == 1


@pytest.mark.parametrize("args, option", [
    (["-NODE"], "-NODE"),
    (["-L", "/BbsName"], "/BbsName"),
    (["-USERNAME", "Jo", "-SOCKET"], "-SOCKET"),
])
def test_missing_value_names_the_option_and_exits_1(gourlo, tmp_path, args, option):
    result = run(gourlo, tmp_path, *args)
    assert result.stdout == f"Missing parameter for option: {option}\r\n".encode()
    assert result.returncode == 1


@pytest.mark.parametrize("minutes, kept", [("40000", 32767), ("32767", 32767), ("90", 90)])
def test_timeleft_beyond_16_bits_plays_with_32767_minutes(host, session_door, minutes, kept):
    """A number too large for its 16-bit field is held at 32767, never
    wrapped to a negative time that would end the session at once."""
    session = host.start(session_door, host.connection("pty"), args=["-LOCAL", "-TIMELEFT", minutes])
    session.wait_for("READY")
    assert f"minutes={kept}" in session.screen_text()
    session.send(b"x")
    session.wait_for("key=120")
    session.send(b"q")
    assert session.wait_exit() == 0
