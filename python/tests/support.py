"""Helpers of the tests: coordinate strings built from points in metres or from DMS angle
text, and running a call on a fresh thread."""

import threading

WORKED_EXAMPLE = ("1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
                  "3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,")

# The first block has two points: the figure is not closed.
UNCLOSED = "1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,"

MESSAGE = "坐标数据存在不闭合图形!"


def plane_block(points, sign=1, zone=38):
    """One block of plane points given as (easting_m, northing_m); X is written first, and
    Y carries the two-digit zone number in front of the easting."""
    fields = [str(len(points))]
    for number, (easting_m, northing_m) in enumerate(points, start=1):
        fields += [str(number), f"{northing_m:.2f}", f"{zone:02d}{easting_m:.2f}"]
    fields += ["0", "0", "0", str(sign)]
    return ",".join(fields) + ","


def geo_block(points, sign=1):
    """One block of geographic points given as (longitude, latitude) DDD.MMSSssss text."""
    fields = [str(len(points))]
    for number, (longitude, latitude) in enumerate(points, start=1):
        fields += [str(number), longitude, latitude]
    fields += ["0", "0", "0", str(sign)]
    return ",".join(fields) + ","


def region(*blocks):
    return f"{len(blocks)}," + "".join(blocks)


def rectangle(easting_m, northing_m, width_m, height_m):
    return [(easting_m, northing_m), (easting_m + width_m, northing_m),
            (easting_m + width_m, northing_m + height_m), (easting_m, northing_m + height_m)]


def in_new_thread(function, *args):
    """Runs function(*args) on a fresh thread; answers its result or raises its exception."""
    outcome = {}

    def run():
        try:
            outcome["result"] = function(*args)
        except BaseException as error:  # handed back to the calling thread
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]
