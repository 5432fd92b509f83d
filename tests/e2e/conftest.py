"""Shared pytest fixtures: where the build put the programs under test.

ctest hands every end-to-end test GOURLO_BUILD (the build directory) and
GOURLO_GAME_DIR (the game directory in it, holding `gourlo` and
`GOURLO-CONFIG`).
"""
import os
from pathlib import Path

import pytest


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
