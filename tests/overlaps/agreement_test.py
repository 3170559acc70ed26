#!/usr/bin/python3
"""The overlap check against an independent answer on a generated registry of 10 000
regions: every pair whose envelopes meet (all pairs tested by brute force), intersected by
shapely in the first region's plane (the other's edges followed into it through pyproj),
measured as a geodesic polygon through edges followed in 25 m steps on the ellipsoid (a
sliver by its plane area and PROJ's areal scale).
Pairs must be the same and areas and shares equal within 1e-6 relative.

usage: agreement_test.py PATH_TO_QUORVANTIS
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from pyproj import Geod, Proj, Transformer
from shapely.geometry import MultiPolygon, Polygon
from shapely.ops import unary_union

MIN_M2 = 0.01
STEP_M = 25.0
GEOD = Geod(a=6378137.0, f=1 / 298.257222101)
HERE = os.path.dirname(os.path.abspath(__file__))

_to_geo = {}
_between = {}


def to_geo(zone):
    if zone not in _to_geo:
        _to_geo[zone] = Transformer.from_crs("EPSG:%d" % (4488 + zone), "EPSG:4490", always_xy=True)
    return _to_geo[zone]


def between(src, dst):
    if (src, dst) not in _between:
        _between[src, dst] = Transformer.from_crs("EPSG:%d" % (4488 + src), "EPSG:%d" % (4488 + dst),
                                                  always_xy=True)
    return _between[src, dst]


def read_region(line):
    """(zone, net polygon in the zone's plane: easting with the zone number in front, northing)."""
    t = line.strip().rstrip(",").split(",")
    nblocks, k = int(t[0]), 1
    zone, included, excluded = None, [], []
    for _ in range(nblocks):
        n = int(t[k]); k += 1
        pts = []
        for _ in range(n):
            x, y = float(t[k + 1]), t[k + 2]
            k += 3
            if zone is None:
                zone = int(y[:2])
            assert int(y[:2]) == zone, "one zone a region in the generated registry"
            pts.append((float(y), x))
        sign = int(t[k + 3]); k += 4
        (excluded if sign < 0 else included).append(Polygon(pts))
    net = unary_union(included)
    if excluded:
        net = net.difference(unary_union(excluded))
    return zone, net


def polygons(geom):
    if geom.is_empty:
        return []
    if isinstance(geom, Polygon):
        return [geom]
    if isinstance(geom, MultiPolygon):
        return list(geom.geoms)
    return [g for g in getattr(geom, "geoms", []) if isinstance(g, Polygon) and not g.is_empty]


def densify(coords):
    """The ring's points with its edges followed in steps of at most STEP_M."""
    c = np.asarray(coords)[:, :2]
    out = []
    for (x0, y0), (x1, y1) in zip(c[:-1], c[1:]):
        steps = max(1, int(math.ceil(math.hypot(x1 - x0, y1 - y0) / STEP_M)))
        t = np.arange(steps) / steps
        out.append(np.column_stack((x0 + t * (x1 - x0), y0 + t * (y1 - y0))))
    return np.vstack(out)


def ring_area(zone, coords):
    d = densify(coords)
    lon, lat = to_geo(zone).transform(d[:, 0], d[:, 1])
    return abs(GEOD.polygon_area_perimeter(lon, lat)[0])


_factors = {}


def ellipsoid_area(zone, geom):
    """The geodesic polygon through densely followed edges; for small figures (slivers, where
    that sum loses its last digits) the plane area over PROJ's areal scale at the centroid."""
    if geom.area < 1000:
        if zone not in _factors:
            _factors[zone] = Proj("EPSG:%d" % (4488 + zone))
        c = geom.centroid
        lon, lat = to_geo(zone).transform(c.x, c.y)
        return geom.area / _factors[zone].get_factors(lon, lat).areal_scale
    return sum(ring_area(zone, p.exterior.coords) - sum(ring_area(zone, h.coords) for h in p.interiors)
               for p in polygons(geom))


def moved(geom, src, dst):
    """geom of zone src in zone dst's plane, its edges followed in STEP_M steps."""
    out = []
    for p in polygons(geom):
        rings = []
        for ring in [p.exterior] + list(p.interiors):
            d = densify(ring.coords)
            e, n = between(src, dst).transform(d[:, 0], d[:, 1])
            rings.append(list(zip(e, n)))
        out.append(Polygon(rings[0], rings[1:]))
    return MultiPolygon(out).buffer(0) if len(out) > 1 else out[0]


def envelope(zone, geom):
    pts = np.vstack([np.asarray(p.exterior.coords) for p in polygons(geom)])
    lon, lat = to_geo(zone).transform(pts[:, 0], pts[:, 1])
    pad = 1e-5
    return (min(lon) - pad, min(lat) - pad, max(lon) + pad, max(lat) + pad)


def independent(lines):
    regions = [read_region(line) for line in lines]
    areas = [ellipsoid_area(z, g) for z, g in regions]
    env = np.array([envelope(z, g) for z, g in regions])
    found = {}
    for i in range(len(regions)):
        # Brute force: region i's envelope against every later one.
        rest = env[i + 1:]
        hits = np.nonzero((rest[:, 0] <= env[i, 2]) & (env[i, 0] <= rest[:, 2]) &
                          (rest[:, 1] <= env[i, 3]) & (env[i, 1] <= rest[:, 3]))[0] + i + 1
        zi, gi = regions[i]
        for j in hits:
            zj, gj = regions[j]
            other = gj if zj == zi else moved(gj, zj, zi)
            if not gi.intersects(other):
                continue
            area = ellipsoid_area(zi, gi.intersection(other))
            if area > MIN_M2:
                found[i, int(j)] = (area, area / areas[i], area / areas[j])
    return found


def ours(cli, path, jobs):
    out = subprocess.run([cli, "overlaps", path, "--json", "--jobs", str(jobs)], capture_output=True,
                         text=True)
    assert out.returncode in (0, 1), "exit status %d: %s" % (out.returncode, out.stderr)
    assert out.stderr == "", out.stderr
    return out.stdout


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "registry.txt")
        subprocess.run([sys.executable, os.path.join(HERE, "gen_registry.py"), "--n", "10000", "--out",
                        path], check=True, capture_output=True)
        text = ours(cli, path, 2)
        assert text == ours(cli, path, 1), "the answer depends on the number of workers"
        with open(path) as f:
            lines = f.read().splitlines()
    got = {}
    for line in text.splitlines():
        o = json.loads(line)
        got[o["first_line"] - 1, o["second_line"] - 1] = (o["area_m2"], o["first_share"], o["second_share"])
    expected = independent(lines)
    failures = []
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    if missing:
        failures.append("%d pairs missing, e.g. %s" % (len(missing), missing[:5]))
    if extra:
        failures.append("%d pairs too many, e.g. %s" % (len(extra), extra[:5]))
    worst = 0.0
    for key in set(got) & set(expected):
        for name, g, e in zip(("area", "first share", "second share"), got[key], expected[key]):
            rel = abs(g - e) / e
            worst = max(worst, rel)
            if rel > 1e-6:
                failures.append("pair %s: %s %.10g, independently %.10g" % (key, name, g, e))
    print("%d pairs, %d independently; largest relative difference %.2e" %
          (len(got), len(expected), worst))
    if failures:
        print("\n".join(failures[:20]))
        sys.exit(1)


if __name__ == "__main__":
    main()
