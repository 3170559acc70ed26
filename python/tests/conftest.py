import os

import pytest

import quorvantis


@pytest.fixture(scope="session", autouse=True)
def workspace(tmp_path_factory):
    """A fresh workspace for the whole run, named by QUORVANTIS_WORKSPACE before any
    AreaClass exists (each thread reads it when it opens its workspace)."""
    directory = tmp_path_factory.mktemp("workspace")
    quorvantis.init_workspace(str(directory))
    os.environ["QUORVANTIS_WORKSPACE"] = str(directory)
    return directory


@pytest.fixture
def messages():
    """The library's messages, in order; the default handler is restored afterwards."""
    received = []
    quorvantis.set_message_handler(received.append)
    yield received
    quorvantis.set_message_handler(None)
