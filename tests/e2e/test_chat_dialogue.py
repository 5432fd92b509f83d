"""The chat settings dialogue: gourlo started with "--chat-config",
"--chat-enable" or "--chat-disable" on the console, in a game directory of
its own. Covered: every prompt and message, where the hub secret comes from
and in which order, the enrollment request (the real curl against the HTTPS
test hub, reached through the built-in scores URL), chat.json written as one
line with the other members kept as they stood and a numbered backup, and
every refusal leaving the game directory as it was."""
import json
import os
import shutil
import stat
import subprocess

import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import DEFAULT_SCORES_URL, GAME_BUILD_DIR, obeying_modes, snapshot

DEFAULT_CHAT_URL = "https://chat.zulmar.net"
SECRET = "k" * 40
HEADING = "\nZulmar shared lobby setup (independent of score sharing)\n"
ASK_ENABLE = "Enable shared live chat? Y/N [%s]: "
ASK_CREDENTIALS = "Existing Hub credential file (or NONE for a new BBS) [%s]: "
ASK_NAME = "BBS enrollment name [%s]: "
ENABLED = "Shared live chat enabled. Existing scores and profiles preserved.\n"
DISABLED = "Shared live chat disabled; hidden from the menu.\n"
UNREADABLE = "Cannot read existing chat.json; preserved unchanged.\n"
INVALID = "Invalid chat.json; preserved unchanged.\n"
ENTER_Y_OR_N = "Enter Y or N.\n"
NEEDS_HTTPS = "Chat requires HTTPS.\n"
BAD_CREDENTIAL = "Invalid Hub credential; no settings changed.\n"
BAD_NAME = "Invalid BBS name.\n"
ENROLL_FAILED = ("Enrollment failed. If this BBS is already registered, reuse its original Hub credential file;"
                 " no settings changed.\n")
CANNOT_SAVE = "Cannot safely save chat settings.\n"
ENDED = "End of input; no settings changed.\n"


def settings_line(enabled, bbs, secret, url=DEFAULT_CHAT_URL, rest=""):
    return '{"enabled":%s,"bbs":"%s","secret":"%s","url":"%s"%s}\n' % (
        "true" if enabled else "false", bbs, secret, url, rest)


class Dialogue:
    """A game directory holding the door, and runs of its chat options."""

    def __init__(self, home, tool):
        self.home, self.tool = home, tool
        shutil.copy2(GAME_BUILD_DIR / "gourlo", home / "gourlo")
        (home / "gourlo.json").write_text('{"bbs_name": "|04Moon |01BBS"}')
        (home / "data").mkdir()  # the door makes it in every run

    def run(self, option, answers="", prefix=()):
        """prefix: a command the door runs under (strace, setpriv)."""
        env = self.tool.env()
        if prefix:
            env["ASAN_OPTIONS"] = "detect_leaks=0"  # the leak check cannot run under strace
        result = subprocess.run([*prefix, str(self.home / "gourlo"), option], cwd="/", input=answers.encode(),
                                env=env, capture_output=True, timeout=60)
        for call in self.tool.calls():
            for path in call["temp_paths"]:
                assert not os.path.exists(path), "temporary file left: " + path
        return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode("latin-1")

    def settings(self):
        return (self.home / "chat.json").read_text()

    def write_settings(self, text):
        (self.home / "chat.json").write_text(text)

    def write_credentials(self, bbs, secret, path="hub/sync.json"):
        (self.home / path).write_text(json.dumps({"url": "https://scores.example", "bbs": bbs, "game": "gourlo",
                                                  "secret": secret}, indent=4))

    def files(self):
        return sorted(name for name in os.listdir(self.home) if name.startswith("chat.json"))


@pytest.fixture
def dialogue(game_home, tool):
    return Dialogue(game_home, tool)


# ---- Switching off and on without asking ----

def test_disable_without_a_file_writes_the_defaults(dialogue):
    assert dialogue.run("--chat-disable") == (0, DISABLED, "")
    assert dialogue.settings() == settings_line(False, "Moon BBS", "")
    assert stat.S_IMODE(os.stat(dialogue.home / "chat.json").st_mode) == 0o600
    assert dialogue.files() == ["chat.json"] and dialogue.tool.calls() == []


def test_enable_with_a_kept_secret_asks_nothing_and_keeps_the_other_members(dialogue):
    old = ('{ "theme" : { "a" : [1, 2] } , "enabled":false,"bbs":"Old \\"Moon\\"","secret":"%s",'
           '"url":"https://chat.example/x","en\\u0061bled":0, "motd": "be \\u0041 nice"}') % SECRET
    dialogue.write_settings(old)
    assert dialogue.run("--chat-enable") == (0, ENABLED, "")
    rest = ',"theme" : { "a" : [1, 2] },"motd": "be \\u0041 nice"'
    assert dialogue.settings() == settings_line(True, 'Old \\"Moon\\"', SECRET, "https://chat.example/x", rest)
    assert dialogue.files() == ["chat.json", "chat.json.previous.1"]
    assert (dialogue.home / "chat.json.previous.1").read_text() == old
    # Off again: the secret stays, the next backup number is taken.
    assert dialogue.run("--chat-disable") == (0, DISABLED, "")
    assert dialogue.settings() == settings_line(False, 'Old \\"Moon\\"', SECRET, "https://chat.example/x", rest)
    assert dialogue.files() == ["chat.json", "chat.json.previous.1", "chat.json.previous.2"]
    assert dialogue.tool.calls() == []


def test_an_empty_file_counts_as_none(dialogue):
    dialogue.write_settings("")
    assert dialogue.run("--chat-disable") == (0, DISABLED, "")
    assert dialogue.settings() == settings_line(False, "Moon BBS", "")
    assert dialogue.files() == ["chat.json"]


# ---- The question ----

@pytest.mark.parametrize("enabled, default", [("true", "Y"), ("1", "Y"), ("7", "Y"), ('"1"', "Y"),
                                              ("false", "N"), ("0", "N"), ('"true"', "Y"), ("null", "N")])
def test_an_empty_answer_takes_the_default_from_the_old_file(dialogue, enabled, default):
    dialogue.write_settings('{"enabled":%s,"bbs":"Moon","secret":"%s","url":"https://c.example"}' % (enabled, SECRET))
    status, out, err = dialogue.run("--chat-config", "\n")
    assert (status, err) == (0, "")
    assert out == HEADING + ASK_ENABLE % default + (ENABLED if default == "Y" else DISABLED)
    assert dialogue.settings() == settings_line(default == "Y", "Moon", SECRET, "https://c.example")


@pytest.mark.parametrize("answer, enabled", [("Y", True), ("y", True), ("N", False), ("n", False)])
def test_each_answer(dialogue, answer, enabled):
    dialogue.write_settings('{"enabled":false,"bbs":"Moon","secret":"%s","url":"https://c.example"}' % SECRET)
    status, out, _ = dialogue.run("--chat-config", answer + "\r\n")
    assert (status, out) == (0, HEADING + ASK_ENABLE % "N" + (ENABLED if enabled else DISABLED))
    assert dialogue.settings() == settings_line(enabled, "Moon", SECRET, "https://c.example")


# ---- Refusals: one line, status 1, nothing written ----

def refused(dialogue, option, answers, expected_out):
    before = snapshot(dialogue.home)
    status, out, err = dialogue.run(option, answers)
    assert (status, out, err) == (1, expected_out, "")
    assert snapshot(dialogue.home) == before


@pytest.mark.parametrize("answer", [
    pytest.param("yes", id="yes"), pytest.param("Q", id="Q"), pytest.param("y ", id="y blank"),
    pytest.param(" n", id="blank n"), pytest.param("N" * 40, id="long"),
])
def test_an_answer_other_than_y_or_n_is_refused(dialogue, answer):
    refused(dialogue, "--chat-config", answer + "\n", HEADING + ASK_ENABLE % "N" + ENTER_Y_OR_N)


@pytest.mark.parametrize("option, answers, asked", [
    pytest.param("--chat-config", "", HEADING + ASK_ENABLE % "N", id="config, no answer"),
    pytest.param("--chat-config", "y", HEADING + ASK_ENABLE % "N" + ASK_CREDENTIALS % "hub/sync.json",
                 id="config, last answer without line feed"),
    pytest.param("--chat-config", "y\nNONE\n",
                 HEADING + ASK_ENABLE % "N" + ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS",
                 id="config, no name"),
    pytest.param("--chat-enable", "", ASK_CREDENTIALS % "hub/sync.json", id="enable, no answer"),
    pytest.param("--chat-enable", "none\n", ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS",
                 id="enable, no name"),
])
@pytest.mark.parametrize("old", [None, settings_line(False, "Moon BBS", "")], ids=["new", "off without secret"])
def test_end_of_input_at_any_question_changes_nothing_and_enrolls_nothing(dialogue, tls_hub, option, answers,
                                                                           asked, old):
    """A script that runs out of answers (or gives none, </dev/null) takes
    no default for them: a real empty line does that."""
    dialogue.tool.default_hub = tls_hub
    if old:
        dialogue.write_settings(old)
    refused(dialogue, option, answers, asked + ENDED)
    assert tls_hub.requests() == []


def test_an_unreadable_or_invalid_chat_json_is_preserved(dialogue):
    chat = dialogue.home / "chat.json"
    chat.write_text(" " * 16381 + "{}")
    refused(dialogue, "--chat-disable", "", UNREADABLE)
    chat.write_text(" " * 16380 + "{}")
    assert dialogue.run("--chat-disable")[0] == 0
    chat.write_text('{"enabled":true,}')
    refused(dialogue, "--chat-enable", "", INVALID)
    chat.write_text('["enabled"]')
    refused(dialogue, "--chat-enable", "", INVALID)


@pytest.mark.parametrize("make", [
    pytest.param(lambda path: path.symlink_to("chat.json"), id="symlink loop"),
    pytest.param(lambda path: path.mkdir(), id="directory"),
    pytest.param(lambda path: os.mkfifo(path), id="fifo"),
])
def test_a_chat_json_that_is_there_but_cannot_be_read_is_never_replaced(dialogue, make):
    make(dialogue.home / "chat.json")
    for option in ("--chat-disable", "--chat-enable", "--chat-config"):
        refused(dialogue, option, "y\n", UNREADABLE)


def test_switching_on_needs_https(dialogue):
    dialogue.write_settings('{"enabled":false,"bbs":"Moon","secret":"%s","url":"http://c.example"}' % SECRET)
    refused(dialogue, "--chat-enable", "", NEEDS_HTTPS)
    assert dialogue.run("--chat-disable")[0] == 0


def test_a_secret_with_a_backquote_cannot_be_saved(dialogue):
    dialogue.write_settings('{"enabled":true,"bbs":"Moon","secret":"%s`","url":"https://c.example"}' % SECRET)
    refused(dialogue, "--chat-disable", "", CANNOT_SAVE)


def test_a_short_secret_in_the_old_file_is_refused(dialogue):
    dialogue.write_settings('{"enabled":false,"bbs":"Moon","secret":"%s","url":"https://c.example"}' % ("k" * 31))
    refused(dialogue, "--chat-enable", "", BAD_CREDENTIAL)


def test_backups_run_out_after_9999(dialogue):
    dialogue.write_settings(settings_line(False, "Moon", SECRET))
    for n in range(1, 10000):
        os.link(dialogue.home / "chat.json", dialogue.home / ("chat.json.previous.%d" % n))
    refused(dialogue, "--chat-enable", "", CANNOT_SAVE)


def test_a_taken_backup_name_is_passed_over_even_when_it_cannot_be_read(dialogue):
    dialogue.write_settings(settings_line(False, "Moon", SECRET))
    (dialogue.home / "chat.json.previous.1").symlink_to("nowhere")
    assert dialogue.run("--chat-enable") == (0, ENABLED, "")
    assert os.readlink(dialogue.home / "chat.json.previous.1") == "nowhere"
    assert (dialogue.home / "chat.json.previous.2").read_text() == settings_line(False, "Moon", SECRET)
    assert dialogue.settings() == settings_line(True, "Moon", SECRET)


# ---- Where the secret comes from ----

def test_the_secret_and_name_come_from_the_hub_credential_file(dialogue):
    dialogue.write_credentials("Moon Hub", SECRET)
    assert dialogue.run("--chat-enable") == (0, ENABLED, "")
    assert dialogue.settings() == settings_line(True, "Moon Hub", SECRET)
    assert dialogue.tool.calls() == []


def test_a_short_secret_in_the_hub_credential_file_is_refused_before_any_enrollment(dialogue):
    dialogue.write_credentials("Moon Hub", "s" * 20)
    refused(dialogue, "--chat-config", "y\n", HEADING + ASK_ENABLE % "N" + BAD_CREDENTIAL)
    assert dialogue.tool.calls() == []


def test_a_named_credential_file_is_asked_for_when_hub_sync_json_has_no_secret(dialogue):
    (dialogue.home / "hub" / "sync.json").write_text('{"bbs":"Ignored"')
    dialogue.write_credentials("Other Hub", SECRET, "other.json")
    status, out, err = dialogue.run("--chat-config", "y\nother.json\n")
    assert (status, err) == (0, "")
    assert out == HEADING + ASK_ENABLE % "N" + ASK_CREDENTIALS % "hub/sync.json" + ENABLED
    assert dialogue.settings() == settings_line(True, "Other Hub", SECRET)


def test_enrollment_at_the_default_hub_when_no_secret_is_found(dialogue, tls_hub):
    dialogue.tool.default_hub = tls_hub
    (dialogue.home / "hub" / "sync.json").write_text('{"bbs":"Moon Hub","url":"https://elsewhere.example"}')
    status, out, err = dialogue.run("--chat-config", 'y\nmissing.json\nNew "Moon" \\ BBS\n')
    assert (status, err) == (0, "")
    assert out == (HEADING + ASK_ENABLE % "N" + ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon Hub"
                   + ENABLED)
    issued = tls_hub.state()["secrets"]['New "Moon" \\ BBS']
    assert dialogue.settings() == settings_line(True, 'New \\"Moon\\" \\\\ BBS', issued)
    assert issued not in out

    [call] = dialogue.tool.calls()
    assert call["body"] == '{"bbs":"New \\"Moon\\" \\\\ BBS","game":"gourlo"}'
    assert call["args"][-1] == DEFAULT_SCORES_URL + "/v1/enroll/auto"
    assert call["args"][12:15] == ["Content-Type: application/json", "--header", "X-Zulmar-Signature: "]
    [enrollment] = tls_hub.requests("/v1/enroll/auto")
    assert enrollment["body"] == call["body"]
    assert json.loads((dialogue.home / "hub" / "sync.json").read_text())["bbs"] == "Moon Hub"
    assert sorted(os.listdir(dialogue.home / "hub")) == ["sync.json"]


def test_none_skips_to_enrollment_under_the_display_name(dialogue, tls_hub):
    dialogue.tool.default_hub = tls_hub
    status, out, _ = dialogue.run("--chat-config", "y\nnone\n\n")
    assert status == 0
    assert out == HEADING + ASK_ENABLE % "N" + ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS" + ENABLED
    assert dialogue.settings() == settings_line(True, "Moon BBS", tls_hub.state()["secrets"]["Moon BBS"])


def test_an_answer_too_long_keeps_the_value_and_the_rest_of_its_line_is_no_answer(dialogue, tls_hub):
    dialogue.tool.default_hub = tls_hub
    status, out, _ = dialogue.run("--chat-enable", "x" * 1500 + "\nNight Owl\n")
    assert (status, out) == (0, ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS" + ENABLED)
    assert json.loads(dialogue.settings())["bbs"] == "Night Owl"


@pytest.mark.parametrize("name", ["Moon `BBS`", "Caf\xe9"])
def test_an_enrollment_name_outside_printable_ascii_is_refused(dialogue, tls_hub, name):
    dialogue.tool.default_hub = tls_hub
    before = snapshot(dialogue.home)
    status, out, _ = dialogue.run("--chat-enable", "NONE\n" + name + "\n")
    assert (status, out) == (1, ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS" + BAD_NAME)
    assert snapshot(dialogue.home) == before and tls_hub.requests() == []


@pytest.mark.parametrize("rule", [
    pytest.param(None, id="already enrolled"),
    pytest.param({"action": "reply", "reply": {"secret": "s" * 31}}, id="short secret"),
    pytest.param({"action": "reply", "reply": {"secret": "s" * 257}}, id="secret too long"),
    pytest.param({"action": "reply", "reply": {"ok": True}}, id="no secret"),
    pytest.param({"action": "malformed"}, id="not json"),
    pytest.param({"action": "oversize", "size": 4095}, id="reply of 4095 bytes"),
    pytest.param({"action": "drop"}, id="connection dropped"),
])
def test_a_failed_enrollment_changes_nothing(dialogue, tls_hub, rule):
    dialogue.tool.default_hub = tls_hub
    if rule is None:
        tls_hub.enroll("Moon BBS", "x" * 40)
    else:
        tls_hub.rules(dict(rule, path="/v1/enroll/auto"))
    dialogue.write_settings(settings_line(False, "Moon BBS", ""))
    before = snapshot(dialogue.home)
    status, out, _ = dialogue.run("--chat-enable", "NONE\n\n")
    assert (status, out) == (1, ASK_CREDENTIALS % "hub/sync.json" + ASK_NAME % "Moon BBS" + ENROLL_FAILED)
    assert snapshot(dialogue.home) == before


def test_a_reply_just_below_the_enrollment_limit_is_taken(dialogue, tls_hub):
    dialogue.tool.default_hub = tls_hub
    tls_hub.rules({"path": "/v1/enroll/auto", "action": "oversize", "size": 4094})
    assert dialogue.run("--chat-enable", "NONE\n\n")[0] == 0
    assert json.loads(dialogue.settings())["secret"] == tls_hub.state()["secrets"]["Moon BBS"]


def test_a_read_only_game_directory_is_refused_before_any_enrollment(dialogue, tls_hub):
    dialogue.tool.default_hub = tls_hub
    os.chmod(dialogue.home, 0o555)
    before = snapshot(dialogue.home, folder_times=False)
    status, out, _ = dialogue.run("--chat-enable", "NONE\n\n", prefix=obeying_modes(True))
    os.chmod(dialogue.home, 0o755)
    assert (status, out) == (1, ASK_CREDENTIALS % "hub/sync.json" + CANNOT_SAVE)
    assert snapshot(dialogue.home, folder_times=False) == before and tls_hub.requests() == []


def test_a_dialogue_killed_after_the_hub_answered_leaves_the_secret_for_the_next_run(dialogue, tls_hub):
    """SIGKILL as the door renames the new chat.json into place: the next
    dialogue takes the secret from the file left beside it instead of
    enrolling again (the hub would answer 409), and removes that file."""
    dialogue.tool.default_hub = tls_hub
    dialogue.write_settings(settings_line(False, "Moon BBS", ""))
    kill = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:signal=SIGKILL"]
    status, out, _ = dialogue.run("--chat-enable", "NONE\n\n", prefix=kill)
    assert status != 0 and not out.endswith(ENABLED)
    secret = tls_hub.state()["secrets"]["Moon BBS"]
    [left] = dialogue.home.glob("chat.json.tmp.*")
    assert left.read_text() == settings_line(True, "Moon BBS", secret)
    assert stat.S_IMODE(left.stat().st_mode) == 0o600

    assert dialogue.run("--chat-enable") == (0, ENABLED, "")
    assert dialogue.settings() == settings_line(True, "Moon BBS", secret)
    assert len(tls_hub.requests("/v1/enroll/auto")) == 1
    # The killed run had linked its backup already; the next one adds its own.
    assert dialogue.files() == ["chat.json", "chat.json.previous.1", "chat.json.previous.2"]


def test_the_backup_of_a_chat_json_holding_a_secret_is_private(dialogue):
    dialogue.write_settings(settings_line(True, "Moon BBS", SECRET))
    os.chmod(dialogue.home / "chat.json", 0o644)
    assert dialogue.run("--chat-disable") == (0, DISABLED, "")
    for name in ("chat.json", "chat.json.previous.1"):
        assert stat.S_IMODE((dialogue.home / name).stat().st_mode) == 0o600, name
    assert (dialogue.home / "chat.json.previous.1").read_text() == settings_line(True, "Moon BBS", SECRET)
