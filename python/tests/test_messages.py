"""The library's one message, received by a Python callable."""

import sys

import pytest

import quorvantis
from support import MESSAGE, UNCLOSED, WORKED_EXAMPLE


@pytest.mark.parametrize("compute", [
    quorvantis.area,
    lambda s: quorvantis.AreaClass().area_calculate_ck(s),
    lambda s: quorvantis.areas([WORKED_EXAMPLE, s, WORKED_EXAMPLE], jobs=3)[1],
], ids=["area", "AreaClass", "areas on a worker thread"])
def test_the_handler_receives_the_message_and_the_area_is_zero(messages, compute):
    assert compute(UNCLOSED) == 0.0
    assert messages == [MESSAGE]


def test_setting_a_handler_answers_the_previous_one_and_none_restores_stderr(messages, capfd):
    def other(message):
        pass

    assert quorvantis.set_message_handler(other) == messages.append
    assert quorvantis.set_message_handler(None) is other
    assert quorvantis.set_message_handler(None) is None
    assert quorvantis.area(UNCLOSED) == 0.0
    assert MESSAGE in capfd.readouterr().err
    assert messages == []


def test_an_exception_in_the_handler_is_unraisable_and_the_request_goes_on():
    def failing(message):
        raise RuntimeError(f"cannot show {message}")

    reported = []
    hook, sys.unraisablehook = sys.unraisablehook, reported.append
    quorvantis.set_message_handler(failing)
    try:
        assert quorvantis.area(UNCLOSED) == 0.0
    finally:
        quorvantis.set_message_handler(None)
        sys.unraisablehook = hook
    assert len(reported) == 1
    assert isinstance(reported[0].exc_value, RuntimeError)
    assert MESSAGE in str(reported[0].exc_value)


def test_a_handler_that_is_not_callable_is_a_type_error():
    with pytest.raises(TypeError, match="callable"):
        quorvantis.set_message_handler("print")
