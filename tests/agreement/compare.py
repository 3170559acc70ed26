#!/usr/bin/env python3
"""Compares two builds' answers on the agreement table.

compare.py TABLE REFERENCE.jsonl OTHER.jsonl [--bitwise[=KEYS]] [--true-area-rel=R]
                                              [--geodesic-abs-m2=A]

Each .jsonl holds the `quorvantis area --json --true-area` lines of the table's strings, in
order (other fields than the answers, such as "line", may be left out). Every area (and true
area) of OTHER must equal REFERENCE's to 1e-12 relative, and with --bitwise exactly;
--bitwise=area_km2 (a comma-separated list) asks it of those quantities alone. An error must
be the same error. --true-area-rel sets another bound for the true area (for a build whose
geodesic library or maths functions differ). A region written in angles (its first coordinate
below 360) has its area computed on the ellipsoid as the true area is, by the same functions:
its area is held to the true area's bound and bitwise setting. --geodesic-abs-m2 lets the
areas on the ellipsoid (the true area, and the area of a region in angles) also part by up to
A m²: the geodesic polygon area sums per-edge areas measured from the equator, each carrying
its own rounding, so the last bit of any input moves it by about 1e-4 m² whatever the
region's size (docs/reliability.md). Prints one line per region that differs and a closing
"N passed, N failed".
"""
import json
import sys


def in_angles_form(coor_str: str) -> bool:
    """Whether the string's first point's first coordinate (its fourth field) is below 360."""
    fields = coor_str.split(",")
    try:
        return len(fields) > 3 and float(fields[3]) < 360
    except ValueError:
        return False


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    bounds = {"area_km2": 1e-12, "true_area_km2": 1e-12}
    bitwise = set()
    for a in sys.argv[1:]:
        if a == "--bitwise":
            bitwise = set(bounds)
        elif a.startswith("--bitwise="):
            bitwise = set(a.split("=", 1)[1].split(","))
    if not bitwise <= set(bounds):
        print(f"unknown quantity in --bitwise: {', '.join(sorted(bitwise - set(bounds)))}",
              file=sys.stderr)
        return 2
    geodesic_abs_km2 = 0.0
    for a in sys.argv[1:]:
        if a.startswith("--true-area-rel="):
            bounds["true_area_km2"] = float(a.split("=", 1)[1])
        elif a.startswith("--geodesic-abs-m2="):
            geodesic_abs_km2 = float(a.split("=", 1)[1]) / 1e6
    largest_geodesic_km2 = 0.0
    # The bound and bitwise setting each answer is held to: the area of a region written in
    # angles goes with the true area.
    largest = {"area_km2": 0.0, "angles_area_km2": 0.0, "true_area_km2": 0.0}
    if len(args) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table, ref_path, other_path = args
    with open(table, encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("|", 1) for l in f if l.strip() and not l.startswith("#")]
    names = [row[0] for row in rows]
    angles = [in_angles_form(row[1] if len(row) > 1 else "") for row in rows]
    with open(ref_path, encoding="utf-8") as f:
        ref = [json.loads(l) for l in f if l.strip()]
    with open(other_path, encoding="utf-8") as f:
        other = [json.loads(l) for l in f if l.strip()]
    if not (len(names) == len(ref) == len(other)):
        print(f"FAIL - {len(names)} regions, {len(ref)} and {len(other)} answers")
        print("0 passed, 1 failed")
        return 1
    passed = failed = identical = 0
    for name, in_angles, a, b in zip(names, angles, ref, other):
        problems = []
        if "error" in a or "error" in b:
            if a.get("error") != b.get("error"):
                problems.append(f"error {a.get('error')!r} against {b.get('error')!r}")
        for key in ("area_km2", "true_area_km2"):
            x, y = a.get(key), b.get(key)
            if x is None and y is None:
                continue
            if x is None or y is None:
                problems.append(f"{key} {x!r} against {y!r}")
            elif x != y:
                rel = abs(x - y) / max(abs(x), abs(y))
                rule = "true_area_km2" if in_angles else key
                kind = "angles_area_km2" if in_angles and key == "area_km2" else key
                largest[kind] = max(largest[kind], rel)
                allowed = rel <= bounds[rule]
                if rule == "true_area_km2":
                    largest_geodesic_km2 = max(largest_geodesic_km2, abs(x - y))
                    allowed = allowed or abs(x - y) <= geodesic_abs_km2
                if rule in bitwise or not allowed:
                    problems.append(f"{key} {x!r} against {y!r} ({rel:.1e})")
        answers = ("error", "area_km2", "true_area_km2")
        if all(a.get(key) == b.get(key) for key in answers):
            identical += 1
        if problems:
            failed += 1
            print(f"FAIL - {name}: " + "; ".join(problems))
        else:
            passed += 1
    print(f"agreement: {identical} of {len(names)} regions bit for bit; largest relative"
          f" difference: area {largest['area_km2']:.1e}, area in angles"
          f" {largest['angles_area_km2']:.1e}, true area {largest['true_area_km2']:.1e};"
          f" largest on the ellipsoid: {largest_geodesic_km2 * 1e6:.1e} m²")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
