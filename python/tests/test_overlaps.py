"""quorvantis.overlaps: records, identifiers, new regions against a registry, and errors."""

import pytest

import quorvantis
from support import plane_block, rectangle, region


def square(easting_m, northing_m=3300000, size_m=1000):
    return region(plane_block(rectangle(easting_m, northing_m, size_m, size_m)))


A, HALF_OVER_A, TOUCHING_A = square(500000), square(500500), square(501000)


def test_pairs_of_the_registry_with_positions_or_keys():
    records = quorvantis.overlaps([A, TOUCHING_A, HALF_OVER_A])
    assert [(r["first"], r["second"]) for r in records] == [(0, 2), (1, 2)]
    # 500 000 m² in the plane; 0.007 m² less on the ellipsoid a kilometre off the meridian.
    assert records[0]["area_m2"] == pytest.approx(499999.993, abs=1e-3)
    assert records[0]["first_share"] == pytest.approx(0.5, abs=1e-7)
    keyed = quorvantis.overlaps({"a": A, "b": HALF_OVER_A}, jobs=2)
    assert [(r["first"], r["second"]) for r in keyed] == [("a", "b")]


def test_new_regions_against_the_registry():
    records = quorvantis.overlaps([A, square(520000)], against={"new": HALF_OVER_A}, min_m2=1)
    assert [(r["first"], r["second"]) for r in records] == [("new", 0)]
    assert quorvantis.overlaps([A], against=[A], min_m2=2e6) == []


def test_errors_name_what_was_wrong():
    with pytest.raises(quorvantis.Error, match="registry item 1: .*negative") as raised:
        quorvantis.overlaps([A, "-1,"])
    assert raised.value.index == 1
    with pytest.raises(TypeError, match="single str"):
        quorvantis.overlaps(A)
    with pytest.raises(TypeError, match="item 1 is not a str"):
        quorvantis.overlaps([A, 5])
    with pytest.raises(ValueError, match="jobs"):
        quorvantis.overlaps([A], jobs=0)
    with pytest.raises(ValueError, match="min_m2"):
        quorvantis.overlaps([A], min_m2=-1)
