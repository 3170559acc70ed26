"""The region model from Python: its net geometry as shapely reads it (from the WKT and from
__geo_interface__), its areas, and batches that keep going past a bad row."""

import math

import pytest
from shapely import wkt
from shapely.geometry import shape

import quorvantis
from support import WORKED_EXAMPLE, geo_block, plane_block, rectangle, region

SQUARE = rectangle(500000, 3400000, 1000, 1000)
HOLED = region(plane_block(SQUARE), plane_block(rectangle(500250, 3400250, 500, 500), -1))
OUTSIDE = region(plane_block(SQUARE), plane_block(rectangle(505000, 3405000, 500, 500), -1))
GEOGRAPHIC = region(geo_block([("114.0000", "30.4300"), ("114.0100", "30.4300"),
                               ("114.0100", "30.4400"), ("114.0000", "30.4400")]))


def test_net_geometry_is_the_included_blocks_less_the_excluded_ones():
    r = quorvantis.region(HOLED)
    assert r.area_km2 == 0.75 and r.net_area_km2 == 0.75
    assert r.crs == r.input_crs == "EPSG:4526"
    assert (r.zone, r.zone_width, r.geographic_input) == (38, 3, False)
    net = wkt.loads(r.wkt)
    assert net.geom_type == "MultiPolygon" and len(net.geoms[0].interiors) == 1
    assert net.area / 1e6 == pytest.approx(0.75, abs=1e-12)
    assert net.bounds == (38500000, 3400000, 38501000, 3401000)  # zone number in the easting
    assert r.warnings == []
    assert [b["excluded"] for b in r.blocks] == [False, True]
    assert r.blocks[1]["sign"] == -1 and r.blocks[1]["closed"]
    assert r.blocks[0]["coordinates"][1] == ("3400000.00", "38501000.00")
    assert r.blocks[0]["corners"][1] == (501000, 3400000)
    assert "2 blocks" in repr(r)


def test_geo_interface_is_longitude_latitude_for_shapely():
    r = quorvantis.region(HOLED)
    geometry = shape(r)  # shapely takes the object itself through __geo_interface__
    assert geometry.geom_type == "MultiPolygon" and len(geometry.geoms[0].interiors) == 1
    lon, lat = geometry.geoms[0].exterior.coords[0]
    assert 113.9 < lon < 114.1 and 30.6 < lat < 30.8
    # the planar area of degrees of a 1 km² square with a hole near 30.7° N
    assert geometry.area == pytest.approx(0.75e6 / (111320**2 * math.cos(math.radians(30.72))),
                                          rel=1e-2)


def test_where_the_registry_and_the_geometry_part_the_model_says_so():
    r = quorvantis.region(OUTSIDE)
    assert r.net_area_km2 == 1.0
    assert len(r.warnings) == 1 and "outside the included blocks" in r.warnings[0]


def test_geographic_input_is_drawn_in_its_three_degree_zone():
    r = quorvantis.region(GEOGRAPHIC)
    assert r.geographic_input and r.input_crs == "EPSG:4490" and r.crs == "EPSG:4526"
    assert r.true_area_km2 == pytest.approx(r.area_km2, rel=1e-9)
    assert quorvantis.true_area(GEOGRAPHIC) == pytest.approx(r.area_km2, rel=1e-12)


def test_true_area_and_bad_input():
    assert quorvantis.true_area(WORKED_EXAMPLE) == pytest.approx(1.0, rel=1e-6)
    with pytest.raises(quorvantis.Error, match="holds no point"):
        quorvantis.region("1,4,1,")
    with pytest.raises(quorvantis.Error) as caught:
        quorvantis.region("40000,1,")
    assert caught.value.kind == "Overflow"
    with pytest.raises(TypeError):
        quorvantis.region(b"1,")


def test_areas_with_errors_nan_keep_every_row():
    rows = [WORKED_EXAMPLE, "40000" + WORKED_EXAMPLE[1:], HOLED]  # a block count beyond 16 bits
    for jobs in (1, 3):
        got = quorvantis.areas(rows, jobs=jobs, errors="nan")
        assert got[0] == 1.0 and math.isnan(got[1]) and got[2] == 0.75
    with pytest.raises(quorvantis.Error) as caught:
        quorvantis.areas(rows, jobs=1)
    assert caught.value.index == 1
    with pytest.raises(ValueError, match='errors must be "raise" or "nan"'):
        quorvantis.areas(rows, errors="skip")
