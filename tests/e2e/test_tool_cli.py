"""GOURLO-CONFIG's command line: usage errors, the hash self-test, "--get"
with the settings-file reading rules, and "--upgrade"."""
import json

import pytest

from hub_fixtures import *  # noqa: F401,F403
from hub_fixtures import USAGE, snapshot

SETTINGS_ON = '{"bbs_name":"Moon","score_sharing":{"enabled":true,"domain":"moon.example","bbs_name":"Moon"}}'
SECRET_32 = "s" * 32


@pytest.mark.parametrize("args", [
    [],
    ["--get", "gourlo.json"],                # a count of three
    ["--SYNC"],
    ["sync"],
    ["--setup", "Moon", "moon.example"],
    ["--setup", "Moon", "moon.example", "Y", "extra"],
    ["--sync", "now"],
    ["--upgrade", "x"],
    ["--hash-selftest", "x"],
    ["--get", "a", "b", "c"],
    [""],
])
def test_anything_else_prints_the_usage_text_and_exits_2(tool, args):
    result = tool.run(*args)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", USAGE)


def test_hash_selftest_prints_two_known_answers(tool):
    result = tool.run("--hash-selftest")
    assert result.returncode == 0 and result.stderr == ""
    assert result.stdout == ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
                             "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8\n")


GET_DOCUMENT = ('{"name":"Moon \\"BBS\\"","on":true,"off":false,"count":42,"ratio":1.5,"none":null,'
                '"nested":{"a":[1,"x"],"b":{}},"list":[true,null],"text":"caf\\u00e9"}')


@pytest.mark.parametrize("path, printed", [
    ("$.name", 'Moon "BBS"\n'),
    ("$.on", "1\n"),
    ("$.off", "0\n"),
    ("$.count", "42\n"),
    ("$.ratio", "1.5\n"),
    ("$.nested", '{"a":[1,"x"],"b":{}}\n'),
    ("$.list", "[true,null]\n"),
    ("$.nested.a[1]", "x\n"),
    ("$.text", "caf\u00e9\n"),
    ("$.none", ""),
    ("$.missing", ""),
    ("$.list[1]", ""),
    ("not a path", ""),
    ("$[", ""),
])
def test_get_prints_the_value_as_sqlite_gives_it(tool, game_home, path, printed):
    (game_home / "doc.json").write_text(GET_DOCUMENT)
    result = tool.run("--get", "doc.json", path)
    assert (result.returncode, result.stdout, result.stderr) == (0, printed, "")


def test_get_on_a_missing_file_reads_it_as_empty_object(tool):
    result = tool.run("--get", "nowhere.json", "$")
    assert (result.returncode, result.stdout, result.stderr) == (0, "{}\n", "")
    assert (tool.run("--get", "nowhere.json", "$.a").stdout) == ""


def pad_to(size):
    """A JSON object of exactly size bytes."""
    text = '{"a":""}'
    return '{"a":"' + "x" * (size - len(text)) + '"}'


@pytest.mark.parametrize("content, message", [
    (1048576, None),
    (1048577, "GOURLO: Configuration too large\n"),
    ("[1,2]", "GOURLO: Invalid JSON object; configuration preserved\n"),
    ('"text"', "GOURLO: Invalid JSON object; configuration preserved\n"),
    ('{"a":', "GOURLO: Invalid JSON object; configuration preserved\n"),
    ("", "GOURLO: Invalid JSON object; configuration preserved\n"),
])
def test_settings_file_size_limit_and_object_check(tool, game_home, content, message):
    (game_home / "doc.json").write_text(pad_to(content) if isinstance(content, int) else content)
    result = tool.run("--get", "doc.json", "$.a")
    if message is None:
        assert result.returncode == 0 and result.stdout == "x" * 1048568 + "\n"
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", message)


def test_settings_file_that_cannot_be_opened_is_not_taken_as_missing(tool, game_home):
    (game_home / "plain").write_text("{}")
    (game_home / "loop.json").symlink_to("loop.json")
    for path in ("plain/doc.json", "loop.json"):
        result = tool.run("--get", path, "$")
        assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: Cannot read configuration\n")


def write_upgrade_case(game_home, settings, credential):
    if settings is not None:
        (game_home / "gourlo.json").write_text(settings)
    if credential is not None:
        (game_home / "hub" / "sync.json").write_text(json.dumps(credential))


@pytest.mark.parametrize("settings, credential, message", [
    (None, None, "Cannot read configuration"),
    ('{"score_sharing":{"enabled":false}}', None, None),     # sharing off: hub/sync.json not read
    ('{"bbs_name":"Moon"}', None, None),
    ('{"score_sharing":{"enabled":"yes"}}', None, None),
    ("[]", None, "Invalid JSON object; configuration preserved"),
    (SETTINGS_ON, None, "Cannot read configuration"),
    (SETTINGS_ON, {"bbs": "Moon", "secret": SECRET_32}, None),
    ('{"score_sharing":{"enabled":1}}', {"bbs": "Moon", "secret": SECRET_32}, None),
    ('{"score_sharing":{"enabled":"1"}}', {"bbs": "Moon", "secret": "s" * 31},
     "Existing credential is invalid; no configuration changes made"),
    (SETTINGS_ON, {"bbs": "Moon", "secret": "s" * 31}, "Existing credential is invalid; no configuration changes made"),
    (SETTINGS_ON, {"bbs": "Moon"}, "Required configuration field missing"),
    (SETTINGS_ON, {"secret": SECRET_32}, "Required configuration field missing"),
    (SETTINGS_ON, {"bbs": "", "secret": SECRET_32}, "Required configuration field missing"),
])
def test_upgrade_checks_without_writing(tool, game_home, settings, credential, message):
    write_upgrade_case(game_home, settings, credential)
    before = snapshot(game_home)
    result = tool.run("--upgrade")
    if message is None:
        assert (result.returncode, result.stdout, result.stderr) == \
            (0, "Existing configuration retained without rewriting.\n", "")
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", "GOURLO: %s\n" % message)
    assert snapshot(game_home) == before
