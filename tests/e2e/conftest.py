"""Shared pytest fixtures: where the build put the programs under test, and
a BBS host (bbs_host.py) that starts them the way a BBS does.

ctest hands every end-to-end test GOURLO_BUILD (the build directory) and
GOURLO_GAME_DIR (the game directory in it, holding `gourlo` and
`GOURLO-CONFIG`).
"""
import os
from pathlib import Path

import pytest

from bbs_host import BbsHost
from game_door import GameDirectory


def _directory_from_env(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set; run the end-to-end tests through ctest", pytrace=False)
    path = Path(value)
    if not path.is_dir():
        pytest.fail(f"{name} names {path}, which is not a directory", pytrace=False)
    return path


@pytest.fixture(scope="session")
def build_dir():
    return _directory_from_env("GOURLO_BUILD")


@pytest.fixture(scope="session")
def game_dir():
    return _directory_from_env("GOURLO_GAME_DIR")


@pytest.fixture(scope="session")
def gourlo(game_dir):
    return game_dir / "gourlo"


@pytest.fixture(scope="session")
def gourlo_config(game_dir):
    return game_dir / "GOURLO-CONFIG"


@pytest.fixture(scope="session")
def session_door(build_dir):
    """The test door: reports what start-up made of the session, echoes keys."""
    return build_dir / "test-doors" / "session_door"


@pytest.fixture
def game(game_dir):
    """A fresh copy of the game directory; a test file may ask for more."""
    directory = GameDirectory(game_dir)
    yield directory
    directory.close()


@pytest.fixture
def host():
    bbs = BbsHost()
    yield bbs
    bbs.close()
