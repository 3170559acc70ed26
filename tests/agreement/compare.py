#!/usr/bin/env python3
"""Compares two builds' answers on the agreement table.

compare.py TABLE REFERENCE.jsonl OTHER.jsonl [--bitwise] [--true-area-rel=R]
                                              [--geodesic-abs-m2=A]

Each .jsonl holds the `quorvantis area --json --true-area` lines of the table's strings, in
order. Every area (and true area) of OTHER must equal REFERENCE's to 1e-12 relative, and
with --bitwise exactly; an error must be the same error. --true-area-rel sets another bound
for the true area alone (for a build on a geodesic library compiled otherwise).
--geodesic-abs-m2 lets the areas on the ellipsoid also part by up to A m²: the true area,
and the area of geographic input (where area_km2 is the true area in both answers). The
geodesic polygon area sums per-edge areas measured from the equator, each carrying its own
rounding, so the last bit of any input moves it by about 1e-4 m² whatever the region's
size (docs/reliability.md); builds whose inputs part in the last bit part by that much.
Prints one line per region that differs and a closing "N passed, N failed".
"""
import json
import sys


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    bitwise = "--bitwise" in sys.argv[1:]
    bounds = {"area_km2": 1e-12, "true_area_km2": 1e-12}
    geodesic_abs_km2 = 0.0
    for a in sys.argv[1:]:
        if a.startswith("--true-area-rel="):
            bounds["true_area_km2"] = float(a.split("=", 1)[1])
        elif a.startswith("--geodesic-abs-m2="):
            geodesic_abs_km2 = float(a.split("=", 1)[1]) / 1e6
    largest = {key: 0.0 for key in bounds}
    largest_geodesic_km2 = 0.0
    if len(args) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table, ref_path, other_path = args
    with open(table, encoding="utf-8") as f:
        names = [l.split("|", 1)[0] for l in f if l.strip() and not l.startswith("#")]
    with open(ref_path, encoding="utf-8") as f:
        ref = [json.loads(l) for l in f if l.strip()]
    with open(other_path, encoding="utf-8") as f:
        other = [json.loads(l) for l in f if l.strip()]
    if not (len(names) == len(ref) == len(other)):
        print(f"FAIL - {len(names)} regions, {len(ref)} and {len(other)} answers")
        print("0 passed, 1 failed")
        return 1
    passed = failed = identical = 0
    for name, a, b in zip(names, ref, other):
        problems = []
        if "error" in a or "error" in b:
            if a.get("error") != b.get("error"):
                problems.append(f"error {a.get('error')!r} against {b.get('error')!r}")
        geographic = all(
            r.get("area_km2") is not None and r.get("area_km2") == r.get("true_area_km2")
            for r in (a, b))
        for key in ("area_km2", "true_area_km2"):
            x, y = a.get(key), b.get(key)
            if x is None and y is None:
                continue
            if x is None or y is None:
                problems.append(f"{key} {x!r} against {y!r}")
            elif x != y:
                rel = abs(x - y) / max(abs(x), abs(y))
                largest[key] = max(largest[key], rel)
                geodesic = key == "true_area_km2" or geographic
                if geodesic:
                    largest_geodesic_km2 = max(largest_geodesic_km2, abs(x - y))
                allowed = rel <= bounds[key] or (geodesic and abs(x - y) <= geodesic_abs_km2)
                if bitwise or not allowed:
                    problems.append(f"{key} {x!r} against {y!r} ({rel:.1e})")
        if a == b:
            identical += 1
        if problems:
            failed += 1
            print(f"FAIL - {name}: " + "; ".join(problems))
        else:
            passed += 1
    print(f"agreement: {identical} of {len(names)} regions bit for bit; largest relative"
          f" difference: area {largest['area_km2']:.1e}, true area {largest['true_area_km2']:.1e};"
          f" largest on the ellipsoid: {largest_geodesic_km2 * 1e6:.1e} m²")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
