"""Sessions on a terminal: start-up switches the terminal to raw mode, and
whatever start-up opened is closed at exit, so the terminal gets its settings
back, also after a session whose drop file reported speed 0."""
import termios

import bbs_host as bbs

LFLAG = 3


def is_raw(settings):
    return not settings[LFLAG] & (termios.ICANON | termios.ECHO | termios.ISIG)


def test_speed_0_session_sends_nothing_ends_at_inactivity_and_restores_the_terminal(host, session_door):
    host.write_drop_file("dorinfo1.def", bbs.dorinfo(speed=0))
    connection = host.connection("pty")
    assert not is_raw(connection.original_settings)
    session = host.start(session_door, connection, faketime="+0 x60")
    assert session.wait_exit(timeout=60) == 4
    assert session.facts()["baud"] == "0"
    assert session.output() == b""
    assert connection.terminal_settings() == connection.original_settings


def test_local_console_session_runs_raw_and_restores_the_terminal(host, session_door):
    connection = host.connection("pty")
    session = host.start(session_door, connection, args=["-LOCAL", "-USERNAME", "Sysop"])
    session.wait_for("READY")
    assert is_raw(connection.terminal_settings())
    session.send(b"\x03")  # Ctrl-C is a key in raw mode, not a signal
    session.wait_for("key=3")
    session.send(b"q")
    assert session.wait_exit() == 0
    assert connection.terminal_settings() == connection.original_settings
