"""One region at a time: the entry points, the errors they raise and the thread binding."""

import importlib.metadata
import inspect
from concurrent.futures import ThreadPoolExecutor

import pytest

import quorvantis
from support import WORKED_EXAMPLE, in_new_thread, plane_block, rectangle, region


def with_new_object(coor_str):
    return quorvantis.AreaClass().area_calculate_ck(coor_str)


ENTRY_POINTS = pytest.mark.parametrize("compute", [quorvantis.area, with_new_object],
                                       ids=["area", "AreaClass"])


@ENTRY_POINTS
def test_the_worked_example_is_one_square_kilometre(compute):
    assert compute(WORKED_EXAMPLE) == 1.0


@ENTRY_POINTS
@pytest.mark.parametrize("coor_str, value", [
    pytest.param(WORKED_EXAMPLE.replace("1,4,", "40000,4,", 1), "40000", id="block count"),
    pytest.param(WORKED_EXAMPLE.replace("1,4,", "1,40001,", 1), "40001", id="point count"),
    pytest.param(WORKED_EXAMPLE.replace(",0,0,0,1,", ",0,0,0,-40002,"), "-40002",
                 id="block sign"),
])
def test_a_value_beyond_16_bits_raises_error_with_the_description(compute, coor_str, value):
    with pytest.raises(quorvantis.Error) as raised:
        compute(coor_str)
    assert isinstance(raised.value, ValueError)
    assert raised.value.kind == "Overflow"
    assert value in str(raised.value)  # the library's description names the value
    assert raised.value.index is None


@ENTRY_POINTS
@pytest.mark.parametrize("coor_str", [None, 1.0, b"1,4,1,", ["1,4,1,"]],
                         ids=["None", "float", "bytes", "list"])
def test_a_coordinate_string_that_is_not_a_str_is_a_type_error(compute, coor_str):
    with pytest.raises(TypeError, match="coor_str must be str"):
        compute(coor_str)


def test_an_object_used_on_another_thread_raises_wrong_thread():
    owned_here = quorvantis.AreaClass()
    with pytest.raises(quorvantis.Error) as raised:
        in_new_thread(owned_here.area_calculate_ck, WORKED_EXAMPLE)
    assert raised.value.kind == "WrongThread"
    assert owned_here.area_calculate_ck(WORKED_EXAMPLE) == 1.0  # still fine on its own thread


def test_area_keeps_one_object_per_thread_and_threads_compute_at_once():
    # Squares of 1..16 km sides, computed by four Python threads at the same time.
    sides_km = list(range(1, 17)) * 8
    strings = [region(plane_block(rectangle(500000, 3400000, side * 1000, side * 1000)))
               for side in sides_km]
    with ThreadPoolExecutor(max_workers=4) as pool:
        result = list(pool.map(quorvantis.area, strings))
    assert result == [pytest.approx(side * side, abs=1e-9) for side in sides_km]


def test_a_new_object_opens_the_workspace_after_another_thread_wrote_layers_back():
    # A two-block region leaves layer "2" in the working set of the thread that computes it;
    # a thread that ends writes its layers back to the shared file. A thread holding a layer
    # "2" of its own must still open the file again for a new object (as after a batch).
    # A fresh thread runs it, so that a failure leaves the other tests' workspace alone.
    hole = region(plane_block(rectangle(500000, 3400000, 1000, 1000)),
                  plane_block(rectangle(500250, 3400250, 500, 500), sign=-1))

    def compute_then_new_object():
        here = quorvantis.area(hole)
        elsewhere = in_new_thread(quorvantis.area, hole)
        return here, elsewhere, quorvantis.AreaClass().area_calculate_ck(WORKED_EXAMPLE)

    assert in_new_thread(compute_then_new_object) == (0.75, 0.75, 1.0)


def test_the_version_is_major_minor_patch():
    parts = quorvantis.__version__.split(".")
    assert len(parts) == 3 and all(part.isdigit() for part in parts)


def test_the_functions_show_their_signatures():
    assert str(inspect.signature(quorvantis.area)) == "(coor_str: str) -> float"
    assert str(inspect.signature(quorvantis.AreaClass.area_calculate_ck)) == \
        "(self, coor_str: str) -> float"
    assert list(inspect.signature(quorvantis.areas).parameters) == ["strings", "jobs", "errors"]
    assert "coor_str describes" in quorvantis.area.__doc__


def test_the_installed_metadata_names_the_version():
    assert importlib.metadata.version("quorvantis") == quorvantis.__version__
