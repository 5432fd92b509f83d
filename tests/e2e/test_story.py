"""Story mode and the daily challenge from the lobby, as a BBS host and the
caller's terminal see them, on dates set with libfaketime.

Each scripted adventure is played key by key against a small model of the
game's rules below: the generator and its step order, the guardian's
actions, patterns and counterattacks, the seals, the searches, the trunk,
the Halloween epilogue and the daily challenge's dated numbers. The model
says what the adventure must record; the door's score row, score event and
result screen must agree with it."""
import calendar
import codecs
import re
import time

import pyte
import pytest

from game_door import new_survivor, profile_key, start_caller, IDENTITY

OCTOBER = 9
CARVER, WARDEN, ALCHEMIST, SCOUT, MEDIUM = range(5)
# Class keys on the class screen and the handle's plain name.
HANDLE, PLAYER = b"|12Gr|14im", "Grim"


# ---- The model ----

class OutOfKeys(Exception):
    pass


class Adventure:
    """An adventure driven by a script of keys; `recorded` is (score, stage,
    hp) once the adventure reaches its recording, None when it was left."""

    def __init__(self, year, month, day, survivor_class, keys):
        self.year, self.month, self.day, self.survivor_class = year, month, day, survivor_class
        self.keys_left = list(keys)
        self.quit = False
        self.recorded = None
        self.state = 0

    # -- keys and the continue prompt --
    def key(self):
        if not self.keys_left:
            raise OutOfKeys
        return self.keys_left.pop(0)

    def upper_key(self):
        return self.key().upper()

    def waitc(self):
        while True:
            key = self.upper_key()
            if key in ("Q", "\x1b"):
                self.quit = True
                return
            if key == "C" or self.quit:
                return

    # -- the generator: state * 1664525 + 1013904223 mod 2^32, a draw is state >> 1 --
    def draw(self):
        self.state = (self.state * 1664525 + 1013904223) % 2 ** 32
        return self.state >> 1

    # -- the common start --
    def start(self, seed):
        self.state = seed or 1
        self.halloween = self.month == OCTOBER and self.day == 31
        self.explored, self.solved = [0] * 8, [False] * 8
        self.blade = self.armor = self.lantern = self.weapon = 0
        self.shield = False
        self.level, self.score, self.keys = 0, 0, 0
        self.hp = 120 if self.survivor_class == WARDEN else 100
        self.energy = 115 if self.survivor_class == SCOUT else 100
        self.clues = 1 if self.survivor_class == MEDIUM else 0
        self.coins = 32 if self.survivor_class == ALCHEMIST else 20

    def record(self):
        self.recorded = (self.score, self.level + 1, self.hp)

    # -- story mode --
    def story(self):
        self.start(self.year * 100 + self.month + 1)
        self.waitc()  # the month's intro, or October's opening scene
        for stage in range(8):
            if self.hp <= 0 or self.quit:
                break
            self.level = stage
            self.stage_menu()
        if self.quit:
            return
        if self.hp <= 0:
            self.record()
        elif self.halloween:
            self.epilogue()
        else:
            if self.month != OCTOBER:
                self.waitc()  # CAMPAIGN COMPLETE
            self.record()

    def stage_menu(self):
        while self.hp > 0 and not self.quit:
            key = self.key()
            if key in ("q", "Q", "\x1b"):
                self.quit = True
            elif key == "1":
                self.explore()
            elif key == "2":
                self.puzzle()
            elif key == "3":
                self.trunk()
            elif key == "4":
                self.combat()
                if self.hp > 0 and not self.quit:
                    self.hp = min(self.hp + 8, 100)
                return

    def explore(self):
        if self.explored[self.level] >= 3:
            self.waitc()
        else:
            self.explored[self.level] += 1
            if self.draw() % 3:
                self.score, self.coins = self.score + 30, self.coins + 5
            else:
                self.hp -= 8
        self.waitc()  # the discovery screen

    PRICES = (7, 9, 10, 8, 15, 16, 14)

    def trunk(self):
        while not self.quit:
            key = self.upper_key()
            if key in ("C", "Q", "\x1b"):
                self.quit = False
                return
            if key not in "1234567":
                continue
            supply = int(key) - 1
            price = self.PRICES[supply]
            if price > self.coins:
                continue
            self.coins -= price
            if supply < 3:
                self.weapon = supply + 1
            elif supply == 3:
                self.hp = min(self.hp + 25, 100)
            elif supply == 4:
                if self.blade > 11:
                    self.coins += price
                else:
                    self.blade += 4
            elif supply == 5:
                if self.armor > 8:
                    self.coins += price
                else:
                    self.armor += 3
            elif self.lantern > 2:
                self.coins += price
            else:
                self.lantern += 1

    def puzzle(self):
        if self.solved[self.level]:
            self.waitc()
            return
        if self.month == OCTOBER:
            answer = "21231223"[self.level]
        else:
            hint = (self.level + self.month) % 8
            answer = str((self.month + hint) % 3 + 1)
        key = self.upper_key()
        if key in ("Q", "\x1b"):
            self.quit = True
            return
        if self.quit:
            return
        if key == answer:
            self.score, self.clues, self.keys = self.score + 125, self.clues + 1, self.keys + 1
            self.solved[self.level] = True
        else:
            self.hp -= 12
        self.waitc()

    def combat(self):
        if self.hp <= 0 or self.quit:
            return
        top = 11 * self.level + 35
        health, rounds = top, 0
        pattern = (self.level + (0 if self.month == OCTOBER else self.month + 1)) % 8
        while self.hp > 0 and not self.quit:
            key = self.key()
            answered = True
            if key in ("q", "Q", "\x1b"):
                self.quit = True
                continue
            if key == "1" and self.energy >= 8:
                self.energy -= 8
                damage = (self.draw() & 7) + 10 + (4 if self.survivor_class == CARVER else 0) + self.blade
                gain = 3 * damage
            elif key == "2" and self.coins >= 3:
                self.coins -= 3
                damage = (self.draw() & 7) + 17
                gain = 3 * damage
            elif key == "3":
                self.shield, damage, gain = True, 0, 0
            elif key == "4" and self.weapon:
                supply, self.weapon = self.weapon, 0
                damage, gain = {1: (18, 54), 2: (24, 72), 3: (7 + 4 * self.lantern, 3 * (7 + 4 * self.lantern))}[supply]
                answered = supply != 3
            elif key == "5":
                self.energy, damage, gain = min(self.energy + 14, 100), 0, 0
            else:
                continue
            self.energy = max(self.energy, 0)
            i = rounds
            if pattern == 0 and i % 4 == 3:
                health += 3
            elif pattern == 1 and i % 3 == 2 and not self.shield:
                self.energy = max(self.energy - 5, 0)
            elif pattern == 2 and i % 4 == 1:
                health += 2
            elif pattern == 3 and i % 3 == 1 and damage > 0:
                damage = 3 * damage // 4
                gain = 3 * damage
            elif pattern == 4 and i % 4 == 2 and self.hp > 5:
                self.hp -= 3
            elif pattern == 5 and i % 4 == 0 and not self.shield:
                self.energy = max(self.energy - 4, 0)
            elif pattern == 6 and i % 3 == 0:
                health += 5
            elif pattern == 7 and health < top // 2 and i % 2 == 0:
                health += 4
            health -= damage
            self.score += gain
            n = i + 1
            if health > 0 and answered:
                counter = self.draw() % 7 + 5 + 2 * self.level - self.armor + (5 if self.halloween else 0)
                counter = max(counter, 1)
                if self.shield:
                    counter //= 3
                counter += {1: 3 * (n % 3 == 0), 2: 4 * (n % 4 == 0), 5: 5 * (n % 5 == 0),
                            7: 4 * (health < top // 2)}.get(pattern, 0)
                self.hp -= counter
            self.shield = False
            if n > 70:
                self.hp = 0
            rounds += 1
            if health <= 0:
                self.score += 100 * self.level + (600 if self.halloween else 250)
                self.coins += 2 * self.level + 12
                self.keys += 1
                self.waitc()
                return

    def epilogue(self):
        key = self.epilogue_key()
        if self.quit:
            return self.record()
        if key == "1":
            self.hp, self.score = self.hp - 12, self.score + 350
        elif key == "2" and (self.lantern > 0 or self.clues > 1):
            self.hp, self.score = min(self.hp + 15, 100), self.score + 500
        else:
            self.hp -= 20
        if self.hp <= 0:
            return self.record()
        key = self.epilogue_key()
        if self.quit:
            return self.record()
        if key == "1":
            self.score, self.coins = self.score + 800, self.coins + 10
        else:
            self.hp, self.score = self.hp - 15, self.score + 200
        if self.hp <= 0:
            return self.record()
        self.score += 1000
        self.waitc()
        self.record()

    def epilogue_key(self):
        key = self.upper_key()
        if key in ("Q", "\x1b"):
            self.quit = True
        return key

    # -- the daily challenge --
    def daily(self):
        d, m = self.day, self.month
        year_day = time.gmtime(calendar.timegm((self.year, m + 1, d, 12, 0, 0))).tm_yday - 1
        self.start(self.year * 1000 + year_day)
        self.level = (m + d + self.year) % 8
        self.hp = 4 * (d % 5) + 78
        self.coins = 3 * (d % 7) + 12
        if d % 3 == 0:
            self.armor = 2
        if d % 4 == 0:
            self.blade = 3
        if d % 5 == 0:
            self.clues += 1
        if d % 2 == 0:
            self.energy = 100 if self.survivor_class == SCOUT else 85
        if d % 7 == 0:
            self.hp = 4 * (d % 5) + 66
        if d % 11 == 0:
            self.coins = 3 * (d % 7) + 22
        if d % 13 == 0:
            self.energy = 65
        if d % 17 == 0:
            self.blade += 2
        if self.halloween:
            self.level, self.hp, self.coins, self.blade, self.armor = 7, 65, 9, 0, 0
        self.waitc()  # DAILY NIGHTMARE
        if self.quit:
            return
        while True:
            key = self.upper_key()
            if key in ("Q", "\x1b"):
                return
            if key in ("1", "2"):
                break
        if key == "1":
            k = ((((d - 1) % 31) * 13) + 7) % 5 if m == OCTOBER else (d + m + self.year) % 5
            if k == 0:
                self.score, self.coins = self.score + 100, self.coins + 12
            elif k == 1:
                self.score, self.hp = self.score + 160, self.hp - 10
            elif k == 2:
                self.score, self.energy, self.keys = self.score + 140, self.energy - 14, self.keys + 1
            elif k == 3:
                self.score, self.blade = self.score + 120, self.blade + 2
            else:
                self.score, self.clues = self.score + 110, self.clues + 1
        else:
            self.score += 25
            self.hp, self.energy = min(self.hp + 6, 100), min(self.energy + 8, 100)
        self.waitc()
        if self.quit:
            return
        if d % 3 == 1:
            key = self.key()
            if key == "1":
                self.hp, self.coins = self.hp - 7, self.coins + 8
            elif key == "2":
                self.hp = min(self.hp + 12, 100)
            elif key in ("q", "Q", "\x1b"):
                return
        else:
            self.puzzle()
        if self.quit:
            return
        if self.hp <= 0:
            return self.record()
        self.combat()
        if self.quit:
            return
        if self.hp > 0 and self.halloween:
            return self.epilogue()
        self.record()


def play(mode, moment, survivor_class, keys):
    year, month, day = (int(part) for part in moment[1:11].split("-"))
    adventure = Adventure(year, month - 1, day, survivor_class, keys)
    adventure.daily() if mode == "daily" else adventure.story()
    assert not adventure.keys_left, "the script goes on after the adventure's end"
    return adventure


# ---- The door ----

LOBBY_LINE = b"[H] HALL OF FAME (STORY / DAILY)"


def to_lobby(host, game, moment, survivor_class):
    returning = game.profile().exists()
    session = start_caller(host, game, faketime=moment)
    session.wait_for("[N] SILENT")
    session.send(b"n")
    if returning:
        session.wait_for("[C] CONTINUE WITH THIS SURVIVOR")
        session.send(b"c")
    else:
        new_survivor(session, handle=HANDLE, survivor_class=str(survivor_class + 1).encode())
    if moment[6:8] == "10":
        session.wait_for("[G] GO STRAIGHT TO THE LOBBY")
        session.send(b"g")
    session.wait_for("[H] HALL OF FAME")
    return session


def play_in_lobby(session, lobby_key, adventure, keys):
    """Plays a script from the lobby and waits for the lobby again; returns the
    screen at the adventure's result (None when it was left)."""
    lobbies = session.output().count(LOBBY_LINE)
    session.send(lobby_key + keys.encode("latin-1"))
    screen = None
    if adventure.recorded is not None:
        score, stage, _ = adventure.recorded
        session.wait_for(f"FINAL SCORE: {score}    BOSS REACHED: {stage}/8", timeout=180)
        # The result screen is whole once its continue prompt, drawn last, is there.
        session.wait_for("[C] CONTINUE     [Q] BACK TO LOBBY", timeout=30)
        screen = session.screen_text()
        session.send(b"c")
    session.wait_for_output(LOBBY_LINE, lobbies + 1, timeout=180)
    return screen


EVENT_TAG = re.compile(r"(\d+)-(\d+)-profile-" + profile_key(IDENTITY) + r"\.tsv")


def check_event(line, date, score, mode, sequence, moment):
    """A score event: its fields, and a tag stamped during the session."""
    fields = line.split("\t")
    assert fields[:5] == ["gourlo", date, PLAYER, str(score), mode]
    when, number = EVENT_TAG.fullmatch(fields[5]).groups()
    started = calendar.timegm(time.strptime(moment[1:], "%Y-%m-%d %H:%M:%S"))
    assert started <= int(when) < started + 600
    assert int(number) == sequence


JANUARY_VICTORY = ("C1C1C1C21C366C411C1C1C1C22C34C4111C1C1C1C23C346C41111C1C1C1C21C355C4111C1C1C1C22C345C42222"
                   "C1C1C1C23C34C422222C1C1C1C21C34C4222222C1C1C1C22C3444C4222222CC")

STORY_RUNS = [
    pytest.param("@2026-01-15 12:00:00", CARVER, JANUARY_VICTORY, "THE NIGHT IS YOURS", id="January victory"),
    pytest.param(
        "@2026-10-31 12:00:00", CARVER,
        "C1C1C1C22C411C1C1C1C21C422C22C35554C411C1C1C1C23C3466C4111C1C21C34C4111C1C1C1C22C346C41122C1C1C1"
        "C22C344C4222222C1C1C1C23C344477C4251511C11C",
        "THE NIGHT IS YOURS", id="October 31 epilogue"),
    pytest.param(
        "@2026-10-31 12:00:00", MEDIUM,
        "C1C1C1C422C1C1C1C422C1C1C34666C4222C1C1C1C32C44111C34C42222C1C342C44222C1C1C1C344552C441111C3442"
        "C4411111C2",
        "THE GUARDIANS WIN", id="October 31 no lantern at the thirteenth bell"),
    pytest.param(
        "@2026-06-10 12:00:00", WARDEN, "C1C1C1C22C41111C1C1C1C23C41111C1C1C1C21C41111",
        "THE GUARDIANS WIN", id="June defeat at stage 3"),
]


@pytest.mark.parametrize("moment, survivor_class, keys, title", STORY_RUNS)
def test_story_records_what_the_rules_predict(host, game, moment, survivor_class, keys, title):
    adventure = play("story", moment, survivor_class, keys)
    score, stage, _ = adventure.recorded
    session = to_lobby(host, game, moment, survivor_class)
    screen = play_in_lobby(session, b"s", adventure, keys)
    assert title in screen
    assert "Your score was saved. The harvest remembers." in screen
    session.send(b"q")
    assert session.wait_exit() == 0

    date = moment[1:11].replace("-", "")
    assert (game.path / "data" / "story.tsv").read_text() == f"{date}\t{PLAYER}\t{score}\t{stage}\t0\n"
    events = (game.path / "data" / "interbbs-outbox.tsv").read_text().splitlines()
    assert len(events) == 1
    check_event(events[0], date, score, "story", 1, moment)


def test_left_adventure_records_nothing_and_the_next_starts_afresh(host, game):
    moment = "@2026-03-03 12:00:00"
    # Nine wrong answers take the last health; Q at the prompt leaves anyway.
    left_keys = "C" + "2xC" * 8 + "2xQ"
    fallen_keys = "C" + "2xC" * 9
    left = play("story", moment, CARVER, left_keys)
    fallen = play("story", moment, CARVER, fallen_keys)
    assert left.recorded is None and fallen.recorded == (0, 1, -8)

    session = to_lobby(host, game, moment, CARVER)
    assert play_in_lobby(session, b"s", left, left_keys) is None
    assert not (game.path / "data" / "story.tsv").exists()
    # The second adventure of the session starts with full health again.
    screen = play_in_lobby(session, b"s", fallen, fallen_keys)
    assert "THE GUARDIANS WIN" in screen
    session.send(b"q")
    assert session.wait_exit() == 0
    assert (game.path / "data" / "story.tsv").read_text() == f"20260303\t{PLAYER}\t0\t1\t0\n"


def test_every_caller_of_a_month_starts_from_the_same_seed(host, game):
    """Two sessions of one month, on different days, play one script to one score."""
    keys = "C1C1C1C21C366C411C1C1C1C22C34C4111q"
    scores = []
    for moment in ("@2026-01-02 08:00:00", "@2026-01-30 23:00:00"):
        adventure = play("story", moment, CARVER, keys)
        session = to_lobby(host, game, moment, CARVER)
        play_in_lobby(session, b"s", adventure, keys)
        assert f"SCORE {adventure.score} TOKENS {adventure.coins}" in session.output().decode("cp437")
        session.send(b"q")
        assert session.wait_exit() == 0
        scores.append(adventure.score)
    assert scores[0] == scores[1] > 0


DAILY_RUNS = [
    # December 12: stage 2, 86 health, 85 stamina, 27 coins, blade 3, armor 2; the seal.
    pytest.param("@2026-12-12 12:00:00", CARVER, "C1C2C" + "1111111111C", id="December 12"),
    # October 31: stage 8 with 65 health and 9 candy; the shadows choice (rest), then a
    # guardian that hits harder than 77 health can bear.
    pytest.param("@2026-10-31 12:00:00", SCOUT, "C2C2" + "1111", id="October 31"),
]


@pytest.mark.parametrize("moment, survivor_class, keys", DAILY_RUNS)
def test_daily_challenge_records_what_the_rules_predict(host, game, moment, survivor_class, keys):
    adventure = play("daily", moment, survivor_class, keys)
    score, stage, _ = adventure.recorded
    session = to_lobby(host, game, moment, survivor_class)
    play_in_lobby(session, b"d", adventure, keys)
    session.send(b"q")
    assert session.wait_exit() == 0
    date = moment[1:11].replace("-", "")
    assert (game.path / "data" / "daily.tsv").read_text() == f"{date}\t{PLAYER}\t{score}\t{stage}\t1\n"
    events = (game.path / "data" / "interbbs-outbox.tsv").read_text().splitlines()
    assert len(events) == 1
    check_event(events[0], date, score, "daily", 1, moment)


CLEAR = b"\x1b[2J"
PICTURE = b"\x1b[4;47H"
STATUS_LINE = re.compile(rb"\x1b\[22;3H(STAGE [^\x1b]*)")


def screens_before_each_clear(output):
    """(what was sent for the screen, its rows) for each screen, as the
    caller's terminal shows it just before the next clear replaces it."""
    screen = pyte.Screen(80, 25)
    stream = pyte.Stream(screen)
    decoder = codecs.getincrementaldecoder("cp437")()
    for piece in output.split(CLEAR)[1:]:
        stream.feed(decoder.decode(CLEAR + piece))
        yield piece, list(screen.display)


def test_the_stage_status_line_stays_whole(host, game):
    """With a four-digit score and two-digit tokens the stage status line
    runs on into the art panel. Every stage screen, as it stands before the
    next one replaces it, shows the whole line: no picture drawn after it
    (here the flash of a heavy blow at stage 5) hides a figure."""
    moment = "@2026-01-15 12:00:00"
    keys = JANUARY_VICTORY[:87] + "q"
    adventure = play("story", moment, CARVER, keys)
    assert (adventure.level, adventure.score, adventure.coins) == (4, 3293, 10)
    session = to_lobby(host, game, moment, CARVER)
    start = len(session.output())
    play_in_lobby(session, b"s", adventure, keys)
    flashed = 0
    for sent, rows in screens_before_each_clear(session.output()[start:]):
        drawn = STATUS_LINE.findall(sent)
        if not drawn:
            continue
        status = drawn[-1].decode("cp437")
        assert rows[21][2:2 + len(status)] == status
        if len(status) >= 45 and sent.count(PICTURE) > 1:
            flashed += 1
    assert flashed == 1, "the flash over a status line that reaches the picture"
    session.send(b"q")
    assert session.wait_exit() == 0
