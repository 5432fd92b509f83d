"""The lobby and the October screens under a fixed UTC clock: the October
offer, the opening slide show and its skip, the Halloween lobby with its
picture in mode 2, and the lobby following the clock across midnight into a
new month."""
import time

from game_door import new_survivor, start_caller

ESC = b"\x1b"
CLEAR = ESC + b"[2J"
TUNE_0 = ESC + b"[|MFT120O3L8C.E.G.C\x0e\x0f"
FIRST_LINE = b"OCTOBER. THE LAST LIGHT OF THE HARVEST."
# The last line, wrapped at 39 characters.
LAST_LINE = b"THE HARVEST HAS TEETH. SURVIVE THE" + ESC + b"[9;3HNIGHT."


def to_offer(session, sound=b"n"):
    session.wait_for("[N] SILENT")
    session.send(sound)
    new_survivor(session, handle=b"|04Sti|01ng|04Ray")
    session.wait_for("[W] WATCH THE 60-SECOND OPENING")


def screens(output):
    """The door's output cut at each screen clear."""
    return [CLEAR + piece for piece in output.split(CLEAR)[1:]]


def picture(screen):
    """The pumpkin's bytes on a screen: from its first cell to its last half block."""
    return screen[screen.index(ESC + b"[4;47H"):screen.rindex(b"\xdf") + 1]


def test_october_offer_then_lobby(host, game):
    session = start_caller(host, game, faketime="@2026-10-05 12:00:00")
    to_offer(session)
    lines = session.screen_lines()
    assert lines[0].startswith(" HUSKWRATH") and lines[0][41:] == "THE NIGHT IT BEGAN"
    assert lines[5] == "  WELCOME TO THE HARVEST, SURVIVOR."
    assert lines[7] == "  StingRay"
    assert [session.cell(7, column).fg for column in (2, 5, 7)] == ["red", "blue", "red"]
    assert lines[10] == "  [G] GO STRAIGHT TO THE LOBBY"
    session.send(b"xq g")
    session.wait_for("[Q] RETURN TO BBS")
    lines = session.screen_lines()
    assert lines[0][41:] == "A HALLOWEEN NIGHTMARE"
    assert lines[4][:46].rstrip() == "  THE HARVEST HAS TEETH."
    assert [line[:46].rstrip() for line in lines[6:8]] == ["  You brought home a pumpkin. Something",
                                                            "  else came home with you."]
    assert lines[18][:46].rstrip() == "  October 05, 2026 UTC - NEW MONTH, NEW STORY"
    assert TUNE_0 not in session.output()
    session.send(b"q")
    assert session.wait_exit() == 0


def test_opening_skipped_with_two_qs(host, game):
    session = start_caller(host, game, faketime="@2026-10-05 12:00:00")
    to_offer(session, sound=b"y")
    offered = len(session.output())
    session.send(b"wqq")
    session.wait_for("[Q] RETURN TO BBS")
    shown = screens(session.output()[offered:])
    assert len(shown) == 2, "one slide, then the lobby"
    assert b"THE PUMPKIN STAND" in shown[0] and FIRST_LINE in shown[0]
    assert session.output()[offered:].startswith(TUNE_0)


# On the final night the whole opening runs (at twenty times the speed of the
# clock): ten slides, the pumpkin in mode 0 for seven and mode 2 for the last
# three; the lobby then shows the Halloween line and the pumpkin in mode 2.
def test_halloween_opening_and_lobby(host, game):
    session = start_caller(host, game, faketime="@2026-10-31 20:00:00 x20")
    to_offer(session, sound=b"y")
    offered = len(session.output())
    session.send(b"W")
    session.wait_for("[Q] RETURN TO BBS", timeout=30)
    shown = screens(session.output()[offered:])
    assert len(shown) == 11
    slides, lobby = shown[:10], shown[10]
    titles = [b"THE PUMPKIN STAND"] * 4 + [b"THE ROAD HOME"] * 3 + [b"THE AWAKENING"] * 3
    for number, (slide, title) in enumerate(zip(slides, titles)):
        assert ESC + b"[1;42H" + title in slide, number
        assert ESC + b"[19;3HQ TWICE: SKIP TO GAME LOBBY" in slide, number
        colour = ESC + (b"[1;33m" if number < 7 else b"[1;31m")
        assert colour + ESC + b"[8;3H" in slide, number
    assert FIRST_LINE in slides[0] and LAST_LINE in slides[9]
    assert session.output()[offered:].count(TUNE_0) == 1
    quiet = {picture(slide) for slide in slides[:7]}
    burning = {picture(slide) for slide in slides[7:]}
    assert len(quiet) == 1 and len(burning) == 1 and quiet != burning
    assert picture(lobby) in burning

    lines = session.screen_lines()
    assert lines[18][:46].rstrip() == "  HALLOWEEN: FINAL BOSS, EXTRA DAMAGE!"
    assert session.cell(18, 2).fg == "brown" and session.cell(18, 2).bold
    session.send(b"q")
    assert session.wait_exit() == 0


# The lobby's title, picture and date line follow the UTC clock: the first
# redraw after midnight on October 31 shows November.
def test_lobby_follows_the_clock_into_a_new_month(host, game):
    session = start_caller(host, game, faketime="@2026-10-31 23:59:20 x4")
    to_offer(session)
    session.send(b"g")
    session.wait_for("HALLOWEEN: FINAL BOSS, EXTRA DAMAGE!")
    lobbies = len(screens(session.output()))
    deadline = time.monotonic() + 30
    while "THE FEAST OF SHADOWS" not in session.screen_text() and time.monotonic() < deadline:
        session.send(b"x")
        time.sleep(0.5)
    lines = session.screen_lines()
    assert lines[0].startswith(" GOURLO - WICKERWANE") and lines[0][41:] == "THE FEAST OF SHADOWS"
    assert lines[4][:46].rstrip() == "  November"
    assert lines[18][:46].rstrip() == "  November 01, 2026 UTC - NEW MONTH, NEW STORY"
    assert len(screens(session.output())) > lobbies
    session.send(b"q")
    assert session.wait_exit() == 0
