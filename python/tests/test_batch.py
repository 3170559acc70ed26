"""Batches: areas() on worker threads against the single-threaded answers."""

import _thread
import math
import os
import subprocess
import random
import threading
import time

import pytest

import quorvantis
from support import MESSAGE, WORKED_EXAMPLE, geo_block, plane_block, rectangle, region


def overlap_m2(a, b):
    """Overlap of two axis-parallel rectangles given as (easting, northing, width, height)."""
    dx = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    dy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return max(dx, 0.0) * max(dy, 0.0)


def mixed_batch(count, seed=20240611):
    """`count` strings of six kinds, with the area (km²) of each or None where the
    single-threaded answer is the only reference; and the number of unclosed figures."""
    rng = random.Random(seed)

    def cm(low_m, high_m):  # a length in metres, in whole centimetres
        return rng.randint(low_m * 100, high_m * 100) / 100

    strings, expected, unclosed = [], [], 0
    for i in range(count):
        zone = rng.randint(36, 40)
        outer = (cm(400000, 600000), cm(3000000, 4000000), cm(100, 5000), cm(100, 5000))
        kind = i % 6
        if kind == 0:  # one rectangle
            strings.append(region(plane_block(rectangle(*outer), zone=zone)))
            expected.append(outer[2] * outer[3] / 1e6)
        elif kind == 1:  # a rectangle with an excluded rectangle inside it
            inner = (outer[0] + outer[2] / 4, outer[1] + outer[3] / 4,
                     round(outer[2] / 2, 2), round(outer[3] / 2, 2))
            inner = (round(inner[0], 2), round(inner[1], 2), inner[2], inner[3])
            strings.append(region(plane_block(rectangle(*outer), zone=zone),
                                  plane_block(rectangle(*inner), sign=-1, zone=zone)))
            expected.append((outer[2] * outer[3] - inner[2] * inner[3]) / 1e6)
        elif kind == 2:  # two included rectangles that overlap: their union
            other = (outer[0] + cm(0, 50), outer[1] - cm(0, 50), cm(100, 5000), cm(100, 5000))
            strings.append(region(plane_block(rectangle(*outer), zone=zone),
                                  plane_block(rectangle(*other), zone=zone)))
            expected.append((outer[2] * outer[3] + other[2] * other[3]
                             - overlap_m2(outer, other)) / 1e6)
        elif kind == 3:  # a geographic quadrangle, angles as DDD.MMSS
            lon, lat, minute = rng.randint(100, 120), rng.randint(20, 45), rng.randint(0, 50)
            span = rng.randint(1, 9)
            west, east = f"{lon}.{minute:02d}00", f"{lon}.{minute + span:02d}00"
            south, north = f"{lat}.{minute:02d}30", f"{lat}.{minute + span:02d}30"
            strings.append(region(geo_block([(west, south), (east, south), (east, north),
                                             (west, north)])))
            expected.append(None)
        elif kind == 4:  # an excluded block written before the included one
            inner = (round(outer[0] + 10, 2), round(outer[1] + 10, 2), 50.0, 50.0)
            strings.append(region(plane_block(rectangle(*inner), sign=-1, zone=zone),
                                  plane_block(rectangle(*outer), zone=zone)))
            expected.append(None)
        else:  # a first block of two points: 0 and the message
            strings.append(region(plane_block(rectangle(*outer)[:2], zone=zone)))
            expected.append(0.0)
            unclosed += 1
    return strings, expected, unclosed


def test_four_workers_give_the_single_threaded_answers_in_input_order(messages):
    strings, expected, unclosed = mixed_batch(3000)
    single = [quorvantis.area(s) for s in strings]
    known = [(got, want) for got, want in zip(single, expected) if want is not None]
    assert [got for got, _ in known] == pytest.approx([want for _, want in known], abs=1e-8)
    assert len(messages) == unclosed

    one = quorvantis.areas(strings, jobs=1)
    four = quorvantis.areas(iter(strings), jobs=4)
    assert one == single
    assert four == single
    # The batch's messages reached the Python handler, once per unclosed figure and request.
    assert messages == [MESSAGE] * (3 * unclosed)


def raise_keyboard_interrupt():
    raise KeyboardInterrupt


@pytest.mark.parametrize("interrupt, jobs", [
    pytest.param(raise_keyboard_interrupt, 1, id="Ctrl-C inside the handler"),
    pytest.param(_thread.interrupt_main, 4, id="Ctrl-C from a worker's handler"),
])
def test_ctrl_c_stops_a_batch(interrupt, jobs):
    strings, _, unclosed = mixed_batch(3000)
    seen = []

    def handler(message):
        seen.append(message)
        if len(seen) == 1:
            interrupt()

    quorvantis.set_message_handler(handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            quorvantis.areas(strings, jobs=jobs)
    finally:
        quorvantis.set_message_handler(None)
    assert 1 <= len(seen) < unclosed  # stopped before the end of the batch


@pytest.mark.parametrize("jobs", [1, 4])
def test_a_failing_batch_raises_for_the_first_failing_string_in_input_order(jobs):
    strings = [region(plane_block(rectangle(500000, 3400000, 1000 + i, 1000)))
               for i in range(400)]
    # Block counts beyond 16 bits fail at once; many fail near each other, some much later.
    failing = [37] + list(range(39, 60)) + [150, 399]
    for index in failing:
        strings[index] = WORKED_EXAMPLE.replace("1,4,", f"{40000 + index},4,", 1)
    with pytest.raises(quorvantis.Error) as raised:
        quorvantis.areas(strings, jobs=jobs)
    assert raised.value.index == 37
    assert raised.value.kind == "Overflow"
    assert "40037" in str(raised.value)


def test_any_iterable_is_taken_and_the_order_kept():
    widths_km = [3, 1, 4, 1, 5, 9, 2, 6]
    strings = (region(plane_block(rectangle(500000, 3400000, w * 1000, 1000)))
               for w in widths_km)
    assert quorvantis.areas(strings, jobs=3) == pytest.approx(widths_km, abs=1e-9)
    assert quorvantis.areas([], jobs=4) == []
    assert quorvantis.areas([WORKED_EXAMPLE], jobs=64) == [1.0]  # more jobs than strings


@pytest.mark.parametrize("strings, jobs, error, match", [
    pytest.param(WORKED_EXAMPLE, None, TypeError, "not one str", id="one str"),
    pytest.param([WORKED_EXAMPLE, 3], None, TypeError, "item 1 must be str", id="int item"),
    pytest.param(5, None, TypeError, "not iterable", id="not iterable"),
    pytest.param([WORKED_EXAMPLE], 0, ValueError, "jobs must be at least 1", id="jobs 0"),
    pytest.param([WORKED_EXAMPLE], -2, ValueError, "jobs must be at least 1", id="jobs -2"),
])
def test_bad_arguments_are_refused_before_computing(strings, jobs, error, match):
    with pytest.raises(error, match=match):
        quorvantis.areas(strings, jobs=jobs)


class _HugeHint:
    """An iterable whose length hint is far beyond what memory could hold."""

    def __iter__(self):
        return iter([WORKED_EXAMPLE])

    def __length_hint__(self):
        return 2**62


def test_a_huge_length_hint_is_only_a_hint():
    assert quorvantis.areas(_HugeHint(), jobs=2) == [1.0]


def _round_block(points, radius_m, easting_m, sign=1):
    """A block of `points` points on a circle round (easting_m, 3 400 000 m)."""
    return plane_block([(round(easting_m + radius_m * math.cos(2 * math.pi * i / points), 2),
                         round(3400000 + radius_m * math.sin(2 * math.pi * i / points), 2))
                        for i in range(points)], sign=sign)


@pytest.mark.parametrize("jobs", [1, 4])
def test_ctrl_c_stops_a_long_batch_within_a_second(jobs):
    # Overlapping round blocks: each string takes a while, and the batch far longer than
    # the test waits.
    strings = [region(_round_block(300, 1000 + i % 7, 500000),
                      _round_block(300, 900, 500300 + i % 11))
               for i in range(200)] * 500
    # A real Ctrl-C: SIGINT from outside, while the batch is read and computed.
    started = time.monotonic()
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            quorvantis.areas(strings, jobs=jobs)
    finally:
        sender.wait()
    assert time.monotonic() - started < 0.3 + 1.0


def test_a_small_batch_is_computed_on_the_calling_thread(messages):
    threads = set()
    quorvantis.set_message_handler(lambda message: threads.add(threading.get_native_id()))
    try:
        unclosed = region(plane_block(rectangle(500000, 3400000, 10, 10)[:2]))
        assert quorvantis.areas([unclosed] * 10) == [0.0] * 10
    finally:
        quorvantis.set_message_handler(None)
    assert threads == {threading.get_native_id()}
