"""GOURLO-CONFIG --setup: argument rules, the saved files byte for byte with
their member order and modes, safe saving with numbered backups, automatic
enrollment at the hub (the built-in URL reached through the curl wrapper),
the kept identity, the HTTPS rule, and files left untouched on every failure.
Every run also checks that no temporary file is left in /tmp."""
import json
import os
import resource
import socket
import stat

import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import DEFAULT_SCORES_URL, snapshot

SAVED = "Configuration saved. Existing scores and synchronization state preserved.\n"
KEPT_SECRET = "k" * 40


def settings_text(name, enabled, domain, identity):
    return ('{\n    "bbs_name": "%s",\n    "score_sharing": {\n        "enabled": %s,\n'
            '        "domain": "%s",\n        "bbs_name": "%s"\n    }\n}') % (name, enabled, domain, identity)


def credential_text(url, identity, secret):
    return ('{\n    "url": "%s",\n    "bbs": "%s",\n    "game": "gourlo",\n    "secret": "%s",\n'
            '    "outbox": "data/interbbs-outbox.tsv",\n    "state": "data/interbbs-sync.sqlite"\n}') % (
                url, identity, secret)


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_sharing_off_writes_only_the_settings_file(tool, game_home):
    result = tool.run("--setup", "Moon BBS", "moon.example", "N")
    assert (result.returncode, result.stdout, result.stderr) == (0, SAVED, "")
    assert (game_home / "gourlo.json").read_text() == settings_text("Moon BBS", "false", "moon.example", "Moon BBS")
    assert mode_of(game_home / "gourlo.json") == 0o600
    assert sorted(os.listdir(game_home)) == ["gourlo.json", "hub"]
    assert os.listdir(game_home / "hub") == [] and tool.calls() == []


def test_sharing_on_enrolls_at_the_default_hub_and_saves_both_files(tool, game_home, tls_hub):
    tool.default_hub = tls_hub
    result = tool.run("--setup", "Moon BBS", "moon.example", "Y")
    assert (result.returncode, result.stdout, result.stderr) == (0, SAVED, "")

    [call] = tool.calls()
    args = call["args"]
    assert args[:13] == ["-q", "--fail", "--silent", "--show-error", "--max-time", "20", "--proto", "=http,https",
                         "--max-filesize", "1048576", "--write-out", "%{response_code}", "--output"]
    assert args[13].startswith("/tmp/gourlo-reply-") and len(args[13]) == len("/tmp/gourlo-reply-XXXXXX")
    assert args[14:17] == ["--header", "Content-Type: application/json", "--data-binary"]
    assert args[17].startswith("@/tmp/gourlo-body-") and len(args[17]) == len("@/tmp/gourlo-body-XXXXXX")
    assert args[18:] == [DEFAULT_SCORES_URL + "/v1/enroll/auto"]

    [request] = tls_hub.requests()
    assert (request["method"], request["path"]) == ("POST", "/v1/enroll/auto")
    assert request["body"] == '{"bbs":"Moon BBS","game":"gourlo"}' == call["body"]
    assert request["headers"]["content-type"] == "application/json"
    assert "x-zulmar-signature" not in request["headers"]

    secret = tls_hub.state()["secrets"]["Moon BBS"]
    assert (game_home / "hub" / "sync.json").read_text() == credential_text(DEFAULT_SCORES_URL, "Moon BBS", secret)
    assert (game_home / "gourlo.json").read_text() == settings_text("Moon BBS", "true", "moon.example", "Moon BBS")
    assert mode_of(game_home / "hub" / "sync.json") == mode_of(game_home / "gourlo.json") == 0o600


@pytest.mark.parametrize("bbs, domain", [
    ("B" * 21, "moon.example"),
    ("", "moon.example"),
    ('Moon "BBS"', "moon.example"),
    ("Moon\\BBS", "moon.example"),
    ("Moon\tBBS", "moon.example"),
    ("Moon\rBBS", "moon.example"),
    ("Moon\nBBS", "moon.example"),
    ("Moon BBS", ""),
    ("Moon BBS", "moon\texample"),
    ("Moon BBS", "moon\rexample"),
    ("Moon BBS", "moon\nexample"),
])
def test_bad_arguments_are_refused_before_anything_is_written(tool, game_home, tls_hub, bbs, domain):
    tool.default_hub = tls_hub
    result = tool.run("--setup", bbs, domain, "Y")
    assert (result.returncode, result.stdout, result.stderr) == (
        1, "", "GOURLO: BBS display name must be 1-20 bytes; domain must be nonempty\n")
    assert os.listdir(game_home / "hub") == [] and not (game_home / "gourlo.json").exists()
    assert tls_hub.requests() == []


def test_twenty_byte_name_is_accepted_and_a_lower_case_y_switches_sharing_off(tool, game_home):
    result = tool.run("--setup", "B" * 20, "moon.example", "y")
    assert result.returncode == 0
    assert (game_home / "gourlo.json").read_text() == settings_text("B" * 20, "false", "moon.example", "B" * 20)
    assert tool.calls() == []


def test_unchanged_save_rewrites_nothing_and_a_changed_one_keeps_numbered_backups(tool, game_home, tls_hub):
    tool.default_hub = tls_hub
    assert tool.run("--setup", "Moon BBS", "moon.example", "Y").returncode == 0
    first = snapshot(game_home)
    assert tool.run("--setup", "Moon BBS", "moon.example", "Y").returncode == 0
    assert snapshot(game_home) == first
    assert len(tls_hub.requests()) == 1            # the kept secret is used; no second enrollment

    settings = game_home / "gourlo.json"
    old_inode = settings.stat().st_ino
    os.link(settings, game_home / "gourlo.json.previous.2")
    assert tool.run("--setup", "Moon BBS", "moon2.example", "Y").returncode == 0
    backup = game_home / "gourlo.json.previous.1"
    assert backup.stat().st_ino == old_inode and settings.stat().st_ino != old_inode
    assert backup.read_text() == settings_text("Moon BBS", "true", "moon.example", "Moon BBS")
    assert settings.read_text() == settings_text("Moon BBS", "true", "moon2.example", "Moon BBS")

    assert tool.run("--setup", "Moon BBS", "moon3.example", "Y").returncode == 0
    assert (game_home / "gourlo.json.previous.3").read_text() == \
        settings_text("Moon BBS", "true", "moon2.example", "Moon BBS")
    assert sorted(p.name for p in game_home.glob("*.tmp.*")) == []
    assert sorted(os.listdir(game_home / "hub")) == ["sync.json"]


@pytest.mark.parametrize("share", ["Y", "N"])
def test_kept_identity_is_announced_and_used_without_enrolling(tool, game_home, tls_hub, share):
    credential = {"url": tls_hub.url, "bbs": "Night Owl", "secret": KEPT_SECRET, "note": "kept"}
    (game_home / "hub" / "sync.json").write_text(json.dumps(credential))
    before = snapshot(game_home / "hub")
    result = tool.run("--setup", "Other", "other.example", share)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, SAVED, "Keeping enrolled BBS identity: Night Owl\n")
    enabled = "true" if share == "Y" else "false"
    assert (game_home / "gourlo.json").read_text() == settings_text("Other", enabled, "other.example", "Night Owl")
    assert tls_hub.requests() == []
    if share == "N":
        assert snapshot(game_home / "hub") == before
    else:
        assert json.loads((game_home / "hub" / "sync.json").read_text()) == {
            "url": tls_hub.url, "bbs": "Night Owl", "secret": KEPT_SECRET, "note": "kept", "game": "gourlo",
            "outbox": "data/interbbs-outbox.tsv", "state": "data/interbbs-sync.sqlite"}


def test_other_members_keep_their_place_and_set_paths_are_not_overwritten(tool, game_home, tls_hub):
    (game_home / "gourlo.json").write_text(
        '{"theme":"dark","score_sharing":{"extra":[1,2],"enabled":false},"bbs_name":"Old"}')
    (game_home / "hub" / "sync.json").write_text(json.dumps(
        {"state": "elsewhere/cursor.sqlite", "secret": KEPT_SECRET, "url": tls_hub.url, "outbox": "x/out.tsv",
         "allow_insecure_http": False}))
    assert tool.run("--setup", "New", "new.example", "Y").returncode == 0
    assert (game_home / "gourlo.json").read_text() == (
        '{\n    "theme": "dark",\n    "score_sharing": {\n        "extra": [\n            1,\n            2\n'
        '        ],\n        "enabled": true,\n        "domain": "new.example",\n        "bbs_name": "New"\n'
        '    },\n    "bbs_name": "New"\n}')
    assert (game_home / "hub" / "sync.json").read_text() == (
        '{\n    "state": "elsewhere/cursor.sqlite",\n    "secret": "%s",\n    "url": "%s",\n'
        '    "outbox": "x/out.tsv",\n    "allow_insecure_http": false,\n    "bbs": "New",\n'
        '    "game": "gourlo"\n}') % (KEPT_SECRET, tls_hub.url)


def test_enrollment_body_is_escaped_by_sqlite_and_other_bytes_pass_unchanged(tool, game_home, tls_hub):
    identity = 'Caf\u00e9 "Owl"\\\t'
    (game_home / "hub" / "sync.json").write_text(json.dumps({"url": tls_hub.url, "bbs": identity, "secret": "short"}))
    result = tool.run("--setup", "Cafe", "cafe.example", "Y")
    assert result.returncode == 0
    [request] = tls_hub.requests()
    assert request["body"].encode("latin-1") == b'{"bbs":"Caf\xc3\xa9 \\"Owl\\"\\\\\\t","game":"gourlo"}'
    assert json.loads((game_home / "hub" / "sync.json").read_text())["secret"] == tls_hub.state()["secrets"][identity]


@pytest.mark.parametrize("kept_url", ["http://127.0.0.1:8080", "HTTPS://hub.example", "ftp://hub.example", ""])
def test_sharing_on_requires_an_https_url(tool, game_home, tls_hub, kept_url):
    (game_home / "hub" / "sync.json").write_text(json.dumps({"url": kept_url, "bbs": "Moon", "secret": KEPT_SECRET}))
    before = snapshot(game_home)
    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stderr) == (
        1, "GOURLO: Setup requires HTTPS; existing custom settings are preserved during upgrades\n")
    assert snapshot(game_home) == before


ENROLL_FAILED = "Automatic enrollment failed; configuration unchanged"
BAD_SECRET = "Invalid enrollment credential; configuration unchanged"


@pytest.mark.parametrize("fault, message", [
    ({"action": "status", "status": 500}, ENROLL_FAILED),
    ({"action": "status", "status": 409}, ENROLL_FAILED),
    ({"action": "drop"}, ENROLL_FAILED),
    ({"action": "malformed"}, ENROLL_FAILED),
    ({"action": "reply", "reply": "[1,2]"}, ENROLL_FAILED),
    ({"action": "oversize", "size": 1048577}, ENROLL_FAILED),
    ({"action": "redirect", "location": "file:///etc/passwd", "reply": {"secret": "s" * 40}}, ENROLL_FAILED),
    ({"action": "reply", "reply": {"secret": "s" * 31}}, BAD_SECRET),
    ({"action": "reply", "reply": {"ok": True}}, BAD_SECRET),
    ("hub down", ENROLL_FAILED),
    ("curl missing", ENROLL_FAILED),
])
def test_enrollment_failures_leave_both_files_untouched(tool, game_home, tls_hub, fault, message):
    (game_home / "gourlo.json").write_text(settings_text("Moon", "false", "moon.example", "Moon"))
    (game_home / "hub" / "sync.json").write_text('{"bbs":"Moon","secret":"too short","custom":1}')
    tool.default_hub = tls_hub
    if fault == "hub down":
        tls_hub.url = "https://localhost:%d" % closed_port()
    elif fault != "curl missing":
        tls_hub.rules(dict(path="/v1/enroll/auto", **fault))
    before = snapshot(game_home, folder_times=False)
    result = tool.run("--setup", "Moon", "moon.example", "Y", with_curl=fault != "curl missing")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.endswith("GOURLO: %s\n" % message)
    assert snapshot(game_home, folder_times=False) == before


def test_reply_of_exactly_the_size_limit_is_used(tool, game_home, tls_hub):
    tool.default_hub = tls_hub
    tls_hub.rules({"path": "/v1/enroll/auto", "action": "oversize", "size": 1048576})
    assert tool.run("--setup", "Moon", "moon.example", "Y").returncode == 0
    assert json.loads((game_home / "hub" / "sync.json").read_text())["secret"] == tls_hub.state()["secrets"]["Moon"]


def test_missing_hub_folder_stops_setup_before_any_enrollment(tool, game_home, tls_hub):
    os.rmdir(game_home / "hub")
    tool.default_hub = tls_hub
    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stderr) == (1, "GOURLO: Cannot safely save configuration\n")
    assert tls_hub.requests() == [] and os.listdir(game_home) == []
    assert tool.run("--setup", "Moon", "moon.example", "N").returncode == 0
    assert os.listdir(game_home) == ["gourlo.json"]

    # Once the folder is there, the one enrollment is made and kept.
    (game_home / "hub").mkdir()
    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stdout, result.stderr) == (0, SAVED, "")
    assert json.loads((game_home / "hub" / "sync.json").read_text())["secret"] == tls_hub.state()["secrets"]["Moon"]
    assert len(tls_hub.requests()) == 1


def test_a_read_only_game_directory_stops_setup_before_any_enrollment(tool, game_home, tls_hub):
    (game_home / "gourlo.json").write_text(settings_text("Moon", "false", "moon.example", "Moon"))
    os.chmod(game_home, 0o555)
    tool.default_hub = tls_hub
    before = snapshot(game_home, folder_times=False)
    result = tool.run("--setup", "Moon", "moon.example", "Y", obey_modes=True)
    os.chmod(game_home, 0o755)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: Cannot safely save configuration\n")
    assert tls_hub.requests() == [] and snapshot(game_home, folder_times=False) == before


def test_a_setup_killed_after_the_hub_answered_leaves_the_secret_for_the_next_run(tool, game_home, tls_hub):
    """SIGKILL as the tool renames the new Hub credential file into place:
    the secret is only in the temporary file beside it, which the next setup
    takes instead of enrolling again (the hub would answer 409)."""
    tool.default_hub = tls_hub
    killed = tool.run("--setup", "Moon", "moon.example", "Y", kill_at="rename")
    assert killed.returncode != 0 and killed.stdout == ""
    secret = tls_hub.state()["secrets"]["Moon"]
    [left] = (game_home / "hub").glob("sync.json.tmp.*")
    assert json.loads(left.read_text())["secret"] == secret and mode_of(left) == 0o600
    assert not (game_home / "hub" / "sync.json").exists()
    assert len(list(game_home.glob("gourlo.json.tmp.*"))) == 1

    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stdout, result.stderr) == (0, SAVED, "")
    assert (game_home / "hub" / "sync.json").read_text() == credential_text(DEFAULT_SCORES_URL, "Moon", secret)
    assert (game_home / "gourlo.json").read_text() == settings_text("Moon", "true", "moon.example", "Moon")
    assert len(tls_hub.requests("/v1/enroll/auto")) == 1
    assert sorted(os.listdir(game_home)) == ["gourlo.json", "hub"]
    assert os.listdir(game_home / "hub") == ["sync.json"]


def test_leftovers_without_a_secret_go_and_a_kept_secret_outranks_a_left_one(tool, game_home, tls_hub):
    for name in ("gourlo.json.tmp.aaaaaa", "hub/sync.json.tmp.bbbbbb", "hub/sync.json.tmp.cccccc"):
        (game_home / name).write_text("{" if name.endswith("b") else json.dumps({"secret": "L" * 40, "bbs": "Lost"}))
    (game_home / "hub" / "sync.json").write_text(json.dumps({"url": tls_hub.url, "bbs": "Moon", "secret": KEPT_SECRET}))
    result = tool.run("--setup", "Moon", "moon.example", "N")
    assert (result.returncode, result.stderr) == (0, "")
    assert sorted(os.listdir(game_home / "hub")) == ["sync.json", "sync.json.tmp.bbbbbb", "sync.json.tmp.cccccc"]
    assert not (game_home / "gourlo.json.tmp.aaaaaa").exists()

    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stderr) == (0, "")
    assert json.loads((game_home / "hub" / "sync.json").read_text())["secret"] == KEPT_SECRET
    assert sorted(os.listdir(game_home / "hub")) == ["sync.json", "sync.json.previous.1"]
    assert tls_hub.requests() == []


def test_backups_of_files_holding_a_secret_are_private(tool, game_home, tls_hub):
    (game_home / "gourlo.json").write_text(settings_text("Moon", "false", "moon.example", "Moon"))
    (game_home / "hub" / "sync.json").write_text(json.dumps({"url": tls_hub.url, "bbs": "Moon", "secret": KEPT_SECRET}))
    for name in ("gourlo.json", "hub/sync.json"):
        os.chmod(game_home / name, 0o644)
    assert tool.run("--setup", "Moon", "moon.example", "Y").returncode == 0
    for name in ("gourlo.json", "gourlo.json.previous.1", "hub/sync.json", "hub/sync.json.previous.1"):
        assert mode_of(game_home / name) == 0o600, name
    assert json.loads((game_home / "hub" / "sync.json.previous.1").read_text())["secret"] == KEPT_SECRET


def test_a_fatal_request_error_removes_both_temporary_files(tool, game_home, tls_hub):
    """The body may not be written whole (a file size limit of 16 bytes):
    both temporary files exist when the tool stops; the trace names them."""
    tool.default_hub = tls_hub
    before = snapshot(game_home, folder_times=False)
    result = tool.run("--setup", "Moon", "moon.example", "Y", limits={resource.RLIMIT_FSIZE: 16}, traced=True)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: Cannot write HTTP request\n")
    assert sorted(p[:-6] for p in result.created) == ["/tmp/gourlo-body-", "/tmp/gourlo-reply-"]
    assert snapshot(game_home, folder_times=False) == before and tls_hub.requests() == []


def test_an_empty_kept_identity_counts_as_absent(tool, game_home, tls_hub):
    (game_home / "hub" / "sync.json").write_text(json.dumps({"url": tls_hub.url, "bbs": "", "secret": KEPT_SECRET}))
    result = tool.run("--setup", "Moon", "moon.example", "Y")
    assert (result.returncode, result.stderr) == (0, "")
    assert json.loads((game_home / "hub" / "sync.json").read_text())["bbs"] == "Moon"
    assert (game_home / "gourlo.json").read_text() == settings_text("Moon", "true", "moon.example", "Moon")


@pytest.mark.parametrize("share", ["Y", "N"])
def test_settings_that_cannot_take_the_values_stop_setup_before_anything_is_done(tool, game_home, tls_hub, share):
    """json_set changes nothing under a member that is not an object: setup
    must not report "saved" then, nor enroll."""
    (game_home / "gourlo.json").write_text('{"bbs_name": "Moon", "score_sharing": 5}')
    tool.default_hub = tls_hub
    before = snapshot(game_home)
    result = tool.run("--setup", "Moon", "moon.example", share)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: Cannot update JSON settings\n")
    assert snapshot(game_home) == before and tls_hub.requests() == []
