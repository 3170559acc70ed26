"""Type hints of quorvantis: areas in square kilometres (km²) of mining-right regions."""

import os
from collections.abc import Callable, Iterable, Mapping
from typing import Any, Literal, TypedDict

__version__: str

ErrorKind = Literal["Overflow", "FloatingPoint", "Engine", "InvalidArgument", "WrongThread"]

class Error(ValueError):
    """A failure of the library; str(error) is its description."""

    kind: ErrorKind | None
    """What went wrong, coarsely; None when raised by Python code."""
    index: int | None
    """For areas(): the position of the failing string; otherwise None."""

class AreaClass:
    """The area service, bound to the thread that created it (other threads: Error)."""

    def __init__(self) -> None: ...
    def area_calculate_ck(self, coor_str: str) -> float:
        """Area in km². Error for a failing string (16-bit overflow, non-finite sum, missing
        workspace, wrong thread); TypeError for a non-str; 0.0 and the message for a first
        block of fewer than three points."""

def area(coor_str: str) -> float:
    """Area in km², with one AreaClass per thread. Bad input as area_calculate_ck."""

def areas(
    strings: Iterable[str], jobs: int | None = None, errors: Literal["raise", "nan"] = "raise"
) -> list[float]:
    """Areas in km², in input order, computed on `jobs` threads (default: one per 500
    strings, at most one per processor and at most 8).
    errors="raise": Error for the first failing string in input order (error.index is its
    position); errors="nan": NaN in place of each failing string. TypeError for a non-str
    item or a single str; ValueError for jobs below 1 or another `errors`."""

def true_area(coor_str: str) -> float:
    """Area in km² on the CGCS2000 ellipsoid (blocks united on it). Bad input as area()."""

class Block(TypedDict):
    corners: list[tuple[float, float]]
    """(easting within the zone, northing) in metres, in the region's plane"""
    point_numbers: list[str]
    coordinates: list[tuple[str, str]]
    """the two coordinate fields of each corner as written"""
    sign: int | None
    excluded: bool
    closed: bool

class Region:
    """A coordinate string read as a model: blocks, CRS, net geometry and three areas."""

    area_km2: float
    """the registry's area, as area()"""
    true_area_km2: float
    """the net geometry's area on the CGCS2000 ellipsoid"""
    net_area_km2: float
    """the net geometry's own plane area"""
    crs: str
    """the CRS of wkt: "EPSG:4526", or a PROJ definition for a zone without a code"""
    input_crs: str
    """what the string is written in: crs, or "EPSG:4490" for geographic input"""
    zone: int
    zone_width: float
    geographic_input: bool
    blocks: list[Block]
    warnings: list[str]
    wkt: str
    """the included blocks less the excluded ones, a MultiPolygon in crs"""
    __geo_interface__: dict[str, Any]
    """the same in longitude/latitude"""

def region(coor_str: str) -> Region:
    """The region model of coor_str. Error as area(), and for a string with no point."""

def init_workspace(
    dir: str | bytes | os.PathLike[str] | os.PathLike[bytes], replace: bool = False
) -> str:
    """Writes a fresh DIR/AREAXDB.XDB and answers its path. Error when it exists (unless
    replace), the directory cannot be written, or dir holds a NUL character."""

def overlaps(
    registry: Iterable[str] | Mapping[Any, str],
    against: Iterable[str] | Mapping[Any, str] | None = None,
    min_m2: float = 0.01,
    jobs: int | None = None,
) -> list[dict[str, Any]]:
    """The pairs of regions sharing more than min_m2 m² on the ellipsoid: records with
    first, second (positions or keys), area_m2, first_share, second_share. Error for a
    region that cannot be read (error.index its position)."""

def set_message_handler(
    handler: Callable[[str], object] | None,
) -> Callable[[str], object] | None:
    """Sets the receiver of "坐标数据存在不闭合图形!" (None: standard error); answers the
    previous one set from Python. TypeError when not callable."""
