"""The sysop's documentation against the programs it describes: the manual
pages render without a groff warning and install where the manual finds
them, the guide's build and install lines make the game directory it
describes, and every option or command that the guide, the README or a
manual page shows for gourlo or GOURLO-CONFIG is one the program knows, as
its own option list, usage line or behaviour tells."""
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
GUIDE = SOURCE / "docs" / "sysop-guide.md"
GUIDES = [SOURCE / "README.md", GUIDE]
MAN_PAGES = {"gourlo": SOURCE / "docs" / "gourlo.6", "GOURLO-CONFIG": SOURCE / "docs" / "GOURLO-CONFIG.8"}
PROGRAMS = ("gourlo", "GOURLO-CONFIG")

# Known answers of GOURLO-CONFIG --hash-selftest: SHA-256 of "abc", and
# HMAC-SHA256 of the fox sentence under the key "key".
HASH_SELFTEST = ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
                 "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8\n")


# ---- What the documents show ----
# Each finding is (program, option word, the words documented after it up to
# the next option, where). A program named in a command line owns the
# option words that follow it; the first cell of a guide table row that
# starts with an option lists options of gourlo (the tool's rows name it).

SHELL_SEPARATORS = ("|", "&&", ";")


def _ends_command(word):
    """A shell separator or a redirection: no more words of the command."""
    return word in SHELL_SEPARATORS or re.match(r"\d*[<>]", word) is not None


def _is_option(word):
    return re.match(r"-{1,2}[A-Za-z?]", word) is not None


def _option_values(words):
    """The words after an option up to the next option, without the commas
    that separate alternative spellings."""
    values = []
    for word in words:
        if _is_option(word) or _ends_command(word):
            break
        if word.rstrip(","):
            values.append(word.rstrip(","))
    return values


def _command_options(words, where):
    findings = []
    for start, word in enumerate(words):
        program = Path(word).name
        if program not in PROGRAMS:
            continue
        rest = words[start + 1:]
        for i, option in enumerate(rest):
            if _ends_command(option):
                break
            if _is_option(option):
                findings.append((program, option, _option_values(rest[i + 1:]), where))
    return findings


def _split(text, comments=False):
    try:
        return shlex.split(text, comments=comments)
    except ValueError:
        return text.split()


def markdown_options(path):
    findings = []
    fenced = False
    for number, line in enumerate(path.read_text().splitlines(), 1):
        where = f"{path.name}:{number}"
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            findings += _command_options(_split(line, comments=True), where)
            continue
        spans = re.findall(r"`([^`]+)`", line)
        for span in spans:
            findings += _command_options(_split(span), where)
        if line.startswith("|"):
            first_cell = line.split("|")[1]
            for span in re.findall(r"`([^`]+)`", first_cell):
                words = _split(span)
                if words and _is_option(words[0]):
                    findings.append(("gourlo", words[0], _option_values(words[1:]), where))
    return findings


def _roff_text(text):
    """Roff text as it prints: fonts switched, dashes and quotes unescaped."""
    text = re.sub(r"\\f[RBIP]", "", text)
    return text.replace("\\-", "-").replace("\\&", "").replace("\\(aq", "'")


def man_options(program, path):
    """The options of the page's tagged paragraphs, and of its example lines."""
    findings = []
    lines = path.read_text().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path.name}:{number}"
        if number > 1 and lines[number - 2] == ".TP" and line.startswith(".B"):
            # A font macro's arguments print joined: " n\fR, " is the
            # value n and a comma before the next spelling.
            words = " ".join(_split(_roff_text(line.split(None, 1)[1]))).split()
            for i, word in enumerate(words):
                if _is_option(word):
                    findings.append((program, word, _option_values(words[i + 1:]), where))
        elif not line.startswith("."):
            findings += _command_options(_split(_roff_text(line)), where)
    return findings


def documented():
    findings = []
    for path in GUIDES:
        findings += markdown_options(path)
    for program, path in MAN_PAGES.items():
        findings += man_options(program, path)
    return findings


def guide_section(number):
    """The text of the guide's numbered section, from its heading to the next."""
    text = GUIDE.read_text()
    start = text.index(f"\n## {number}. ")
    return text[start:text.index("\n## ", start + 1)]


def fenced_blocks(text):
    """The lines of each fenced block of the text."""
    blocks, block = [], None
    for line in text.splitlines():
        if line.startswith("```"):
            if block is not None:
                blocks.append(block)
            block = None if block is not None else []
        elif block is not None:
            block.append(line)
    return blocks


def first_column_paths(text, after):
    """The backquoted paths in the first column of the table that follows the
    line `after`, without a trailing slash."""
    rows = text[text.index(after):].split("\n\n")[1].splitlines()
    return {span.rstrip("/") for row in rows[2:] for span in re.findall(r"`([^`]+)`", row.split("|")[1])}


# ---- What the programs say ----

def run(program, args, cwd, stdin=b""):
    return subprocess.run([str(program), *args], cwd=cwd, input=stdin, capture_output=True, timeout=60)


def gourlo_help_words(gourlo, cwd):
    """The option words of the door's own option list."""
    result = run(gourlo, ["-HELP"], cwd)
    assert result.returncode == 1
    return set(re.findall(r"(?:^| )-([A-Z?]+)", result.stdout.decode("ascii")))


def tool_usage_forms(gourlo_config, cwd):
    """Each command of the usage line with its number of arguments."""
    result = run(gourlo_config, [], cwd)
    assert result.returncode == 2
    usage = result.stderr.decode("ascii").strip()
    assert usage.startswith("Usage: GOURLO-CONFIG ")
    forms = {}
    for alternative in usage[len("Usage: GOURLO-CONFIG "):].split(" | "):
        words = alternative.split()
        forms[words[0]] = len(words) - 1
    return forms


def door_copy(gourlo, directory):
    """A game directory of its own: the door works where its executable is."""
    game = directory / "game"
    game.mkdir(parents=True)
    shutil.copy2(gourlo, game / "gourlo")
    (game / "hub").mkdir()
    return game


def screen_until(process, marker, timeout=30):
    output = b""
    deadline = time.monotonic() + timeout
    while marker not in output and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.2)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            output += chunk
    return output


def converts_cp437_to_utf8(gourlo, tmp_path):
    """A session described on the command line alone, on pipes: its header's
    shade blocks go out as CP437 bytes, or as UTF-8 with -CP437UTF8."""
    game = door_copy(gourlo, tmp_path)
    screens = {}
    for option in ([], ["-CP437UTF8"]):
        process = subprocess.Popen(
            [str(game / "gourlo"), "-BPS", "38400", "-PORT", "0", "-USERNAME", "Doc", "Reader", *option],
            cwd=tmp_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
                 **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}})
        try:
            screens[bool(option)] = screen_until(process, b"GOURLO CAN PLAY")
            process.send_signal(signal.SIGHUP)
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdin.close()
            process.stdout.close()
            process.stderr.close()
    shades = "\u2591\u2592\u2593\u2588"
    return (shades.encode("cp437") in screens[False] and shades.encode("utf-8") in screens[True]
            and b"\xdb" not in screens[True])


def chat_dialogue_answers(gourlo, tmp_path, option):
    """The chat options run the settings dialogue instead of a door session;
    each is driven to an answer that needs no hub."""
    game = door_copy(gourlo, tmp_path)
    if option == "--chat-disable":
        result = run(game / "gourlo", [option], tmp_path)
        return (result.returncode == 0 and result.stdout == b"Shared live chat disabled; hidden from the menu.\n"
                and b'"enabled":false' in (game / "chat.json").read_bytes())
    if option == "--chat-enable":
        (game / "chat.json").write_text('{"enabled":false,"bbs":"Doc","secret":"","url":"http://hub.invalid"}\n')
        result = run(game / "gourlo", [option], tmp_path)
        return result.returncode == 1 and result.stdout == b"Chat requires HTTPS.\n"
    if option == "--chat-config":
        result = run(game / "gourlo", [option], tmp_path, stdin=b"maybe\n")
        return result.returncode == 1 and result.stdout.endswith(b"Enter Y or N.\n")
    return False


# ---- The checks ----

@pytest.mark.parametrize("page", MAN_PAGES.values(), ids=MAN_PAGES.keys())
def test_manual_page_renders_without_warnings(page):
    assert shutil.which("groff") and shutil.which("man"), "install groff-base and man-db"
    checked = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", str(page)], capture_output=True, timeout=60)
    assert (checked.returncode, checked.stderr) == (0, b"")
    shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", str(page)], capture_output=True,
                           timeout=60, env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat"})
    assert (shown.returncode, shown.stderr) == (0, b"")
    text = re.sub(r".\x08", "", shown.stdout.decode("utf-8"))
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "SEE ALSO"):
        assert f"\n{heading}\n" in text
    assert all(len(line) <= 80 for line in text.splitlines())


def test_install_puts_the_manual_pages_beside_the_game_directory_layout(build_dir, tmp_path):
    everything, game_only = tmp_path / "all", tmp_path / "game"
    for prefix, extra in ((everything, []), (game_only, ["--component", "game"])):
        subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix), *extra],
                       check=True, capture_output=True, timeout=120)
    assert sorted(str(p.relative_to(game_only)) for p in game_only.rglob("*")) == ["GOURLO-CONFIG", "gourlo", "hub"]
    assert (everything / "share/man/man6/gourlo.6").read_bytes() == MAN_PAGES["gourlo"].read_bytes()
    assert (everything / "share/man/man8/GOURLO-CONFIG.8").read_bytes() == MAN_PAGES["GOURLO-CONFIG"].read_bytes()
    # The guide's way of reading them where they were installed.
    for page in MAN_PAGES:
        shown = subprocess.run(["man", "-M", str(everything / "share/man"), page], capture_output=True, timeout=60,
                               env={**os.environ, "MANPAGER": "cat", "PAGER": "cat"})
        assert shown.returncode == 0 and f"{page} - ".encode() in re.sub(rb".\x08", b"", shown.stdout)


def test_the_guides_build_lines_build_and_install_the_two_programs(tmp_path):
    """Section 2's lines as shown, run from the source tree into a build
    directory and prefixes of the test's own. scripts/bootstrap.sh installs
    packages, so it is only checked to be there; the SQLite source it fetches
    is what the other builds already use. The build makes the two programs
    and nothing else, and the installation is the game directory of the
    guide's table; the manual pages installed on their own are the pages."""
    section = guide_section(2)
    blocks = fenced_blocks(section)
    assert blocks[0][0] == "scripts/bootstrap.sh"
    assert os.access(SOURCE / "scripts" / "bootstrap.sh", os.X_OK)
    build = tmp_path / "build"
    prefixes = []
    for line in blocks[0][1:] + blocks[1]:
        words = shlex.split(line)
        assert words[0] == "cmake", line
        for i, word in enumerate(words[:-1]):
            if word in ("-B", "--build", "--install"):
                assert words[i + 1] == "build", line
                words[i + 1] = str(build)
            elif word == "--prefix":
                prefixes.append(tmp_path / "prefix" / words[i + 1].lstrip("/"))
                words[i + 1] = str(prefixes[-1])
        result = subprocess.run(words, cwd=SOURCE, capture_output=True, timeout=1200)
        assert result.returncode == 0, (line, result.stdout[-2000:], result.stderr[-2000:])

    # Only the two programs were built: no test, fuzz target or benchmark.
    built = [p.name for p in build.rglob("*")
             if p.is_file() and os.access(p, os.X_OK) and "CMakeFiles" not in p.parts]
    assert sorted(built) == ["GOURLO-CONFIG", "gourlo"]
    assert not (build / "tests").exists()

    def installed(prefix):
        return {str(p.relative_to(prefix)) for p in prefix.rglob("*")
                if p.is_file() or not any(p.iterdir())}

    game_directory, manual = prefixes
    assert installed(game_directory) == first_column_paths(section, "The game directory then holds:")
    assert installed(manual) == {"share/man/man6/gourlo.6", "share/man/man8/GOURLO-CONFIG.8"}
    for page, path in MAN_PAGES.items():
        assert (manual / "share/man" / ("man6" if page == "gourlo" else "man8") / path.name).read_bytes() == \
            path.read_bytes()


def test_the_documents_show_the_options_of_both_programs():
    """Guards the extraction below: a change of table or page layout that
    hid the options from it would otherwise pass unnoticed."""
    found = {(program, option) for program, option, _, _ in documented()}
    for program, option in [("gourlo", "-SOCKET"), ("gourlo", "-DROPFILE"), ("gourlo", "--chat-enable"),
                            ("gourlo", "-CP437UTF8"), ("GOURLO-CONFIG", "--setup"), ("GOURLO-CONFIG", "--sync"),
                            ("GOURLO-CONFIG", "--hash-selftest")]:
        assert (program, option) in found


def test_every_documented_gourlo_option_is_known_to_the_door(gourlo, tmp_path):
    help_words = gourlo_help_words(gourlo, tmp_path)
    behaviour = {"-CP437UTF8": converts_cp437_to_utf8}
    settled = {}
    unknown = []
    for program, option, after, where in documented():
        if program != "gourlo":
            continue
        takes_value = bool(after) and not after[0].startswith("[")
        key = (option.upper(), takes_value)
        if key not in settled:
            name = option.lstrip("-/").upper()
            if takes_value:
                # The door's own message for a value option given last names it.
                result = run(gourlo, [option], tmp_path)
                settled[key] = (result.returncode, result.stdout) == (
                    1, f"Missing parameter for option: {option}\r\n".encode())
            elif option.startswith("--chat-"):
                settled[key] = chat_dialogue_answers(gourlo, tmp_path / option, option)
            elif option.upper() in behaviour:
                settled[key] = behaviour[option.upper()](gourlo, tmp_path / name)
            else:
                settled[key] = name in help_words
        if not settled[key]:
            unknown.append(f"{where}: {option} {' '.join(after)}".strip())
    assert unknown == []


def test_every_documented_tool_command_is_known_to_the_tool(gourlo_config, tmp_path):
    forms = tool_usage_forms(gourlo_config, tmp_path)
    selftest = run(gourlo_config, ["--hash-selftest"], tmp_path)
    assert (selftest.returncode, selftest.stdout.decode()) == (0, HASH_SELFTEST)
    forms["--hash-selftest"] = 0   # a diagnostic the usage line leaves out
    wrong = []
    for program, option, after, where in documented():
        if program != "GOURLO-CONFIG":
            continue
        if forms.get(option) != len(after):
            wrong.append(f"{where}: {option} {' '.join(after)}".strip())
    assert wrong == []
