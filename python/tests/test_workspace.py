"""Workspaces: writing a fresh one, and what a missing one does to a request."""

import os
import pathlib

import pytest

import quorvantis
from support import WORKED_EXAMPLE, in_new_thread


@pytest.mark.parametrize("as_path", [str, pathlib.Path], ids=["str", "Path"])
def test_init_workspace_writes_the_file_and_replaces_it_only_when_asked(tmp_path, as_path):
    directory = tmp_path / "new" / "工作区"  # missing parents, non-ASCII name
    written = quorvantis.init_workspace(as_path(directory))
    assert pathlib.Path(written) == directory / "AREAXDB.XDB"
    assert os.path.getsize(written) > 0

    with pytest.raises(quorvantis.Error) as raised:
        quorvantis.init_workspace(as_path(directory))
    assert raised.value.kind == "Engine"
    assert quorvantis.init_workspace(as_path(directory), replace=True) == written


def test_init_workspace_in_a_directory_that_cannot_be_made_raises_error(tmp_path):
    blocker = tmp_path / "a file"
    blocker.write_text("not a directory")
    with pytest.raises(quorvantis.Error) as raised:
        quorvantis.init_workspace(blocker / "sub")
    assert raised.value.kind == "Engine"


def test_a_fresh_workspace_computes_on_a_new_thread(tmp_path, monkeypatch):
    quorvantis.init_workspace(tmp_path)
    monkeypatch.setenv("QUORVANTIS_WORKSPACE", str(tmp_path))
    assert in_new_thread(quorvantis.area, WORKED_EXAMPLE) == 1.0
    assert quorvantis.areas([WORKED_EXAMPLE] * 3, jobs=3) == [1.0, 1.0, 1.0]


def test_a_missing_workspace_fails_the_request_naming_the_file(tmp_path, monkeypatch):
    empty = tmp_path / "没有工作区"
    empty.mkdir()
    monkeypatch.setenv("QUORVANTIS_WORKSPACE", str(empty))
    # Each thread opens its workspace when its first object is created: use a new thread.
    with pytest.raises(quorvantis.Error) as raised:
        in_new_thread(quorvantis.area, WORKED_EXAMPLE)
    assert raised.value.kind == "Engine"
    assert "没有工作区" in str(raised.value) and "AREAXDB.XDB" in str(raised.value)
