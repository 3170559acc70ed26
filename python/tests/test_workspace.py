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


def test_init_workspace_takes_any_file_system_path(tmp_path):
    raw = os.fsencode(tmp_path) + b"/raw-\xff"  # no UTF-8: a str holds it surrogate-escaped
    escaped = os.fsdecode(raw)
    assert quorvantis.init_workspace(escaped) == escaped + "/AREAXDB.XDB"
    assert os.path.exists(raw + b"/AREAXDB.XDB")
    assert quorvantis.init_workspace(raw, replace=True) == escaped + "/AREAXDB.XDB"


@pytest.mark.parametrize("directory, error, match", [
    pytest.param("a\0b", quorvantis.Error, "NUL", id="NUL in a str"),
    pytest.param(b"a\0b", quorvantis.Error, "NUL", id="NUL in bytes"),
    pytest.param("lone-\ud800", quorvantis.Error, "encoding", id="unpaired surrogate"),
    pytest.param(5, TypeError, "str, bytes or os.PathLike", id="int"),
])
def test_a_path_no_file_system_can_hold_is_refused(tmp_path, monkeypatch, directory, error,
                                                   match):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=match) as raised:
        quorvantis.init_workspace(directory)
    if error is quorvantis.Error:
        assert raised.value.kind == "InvalidArgument"
    assert os.listdir(tmp_path) == []  # not even a truncated prefix
