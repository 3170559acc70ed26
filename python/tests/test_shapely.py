"""Plane regions against shapely's planar areas of the same polygons.

Plane coordinates map to shapely's (x, y) as x = easting (Y without its two zone digits),
y = northing (X); the library's km² are shapely's m² / 1e6.
"""

import math

import pytest
from shapely.geometry import Polygon
from shapely.ops import unary_union

import quorvantis
from support import plane_block, region

# A concave heptagon with centimetre coordinates (easting, northing) in metres.
CONCAVE = [(500000.00, 3400000.00), (501234.56, 3400100.25), (502010.75, 3401480.10),
           (501300.40, 3401020.33), (500950.00, 3402200.90), (500420.18, 3401250.00),
           (499810.65, 3400730.45)]
# A star of 40 points around (500000, 3400000), radii 1500 m and 600 m.
STAR = [(round(500000 + r * math.cos(k * math.pi / 20), 2),
         round(3400000 + r * math.sin(k * math.pi / 20), 2))
        for k, r in zip(range(40), [1500, 600] * 20)]
SQUARE = [(498000.00, 3398000.00), (502000.00, 3398000.00), (502000.00, 3402000.00),
          (498000.00, 3402000.00)]
# Across the star's and the heptagon's edges.
SHIFTED_SQUARE = [(499000.00, 3399000.00), (503000.00, 3399000.00), (503000.00, 3403000.00),
                  (499000.00, 3403000.00)]
# Inside SQUARE.
PENTAGON = [(500100.00, 3401000.00), (501000.00, 3400700.00), (501500.00, 3401400.00),
            (500900.00, 3401800.00), (500200.00, 3401700.00)]
FAR_AWAY = [(510000.00, 3410000.00), (510500.00, 3410000.00), (510500.00, 3410300.00)]

CASES = [
    # blocks as (points, sign), and shapely's area of the region in m²
    pytest.param([(CONCAVE, 1)], Polygon(CONCAVE).area, id="concave polygon"),
    pytest.param([(CONCAVE[::-1], 1)], Polygon(CONCAVE).area, id="clockwise points"),
    pytest.param([(STAR, 1)], Polygon(STAR).area, id="40-point star"),
    pytest.param([(SQUARE, 1), (PENTAGON, -1)], Polygon(SQUARE, [PENTAGON]).area,
                 id="excluded block inside"),
    # Overlapping included blocks count their overlap once: new vertices where edges
    # cross are snapped to the 0.1 mm grid, hence the 1 m² tolerance below for these.
    pytest.param([(CONCAVE, 1), (STAR, 1)],
                 unary_union([Polygon(CONCAVE), Polygon(STAR)]).area,
                 id="overlapping included blocks"),
    pytest.param([(SHIFTED_SQUARE, 1), (STAR, 1), (CONCAVE, 1)],
                 unary_union([Polygon(p) for p in (SHIFTED_SQUARE, STAR, CONCAVE)]).area,
                 id="three included blocks"),
    pytest.param([(CONCAVE, 1), (FAR_AWAY, -1)], Polygon(CONCAVE).area,
                 id="excluded block outside"),
]


@pytest.mark.parametrize("blocks, shapely_m2", CASES)
def test_plane_area_matches_shapely(blocks, shapely_m2):
    for points, _ in blocks:
        assert Polygon(points).is_valid  # a simple polygon: one area, whoever computes it
    coor_str = region(*(plane_block(points, sign=sign, zone=39) for points, sign in blocks))
    crossing = sum(1 for _, sign in blocks if sign > 0) > 1
    assert quorvantis.area(coor_str) == pytest.approx(shapely_m2 / 1e6,
                                                      abs=1e-6 if crossing else 1e-9)
