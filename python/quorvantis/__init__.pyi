"""Type hints of quorvantis: areas in square kilometres (km²) of mining-right regions."""

import os
from collections.abc import Callable, Iterable, Mapping
from typing import Any, Literal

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

def areas(strings: Iterable[str], jobs: int | None = None) -> list[float]:
    """Areas in km², in input order, computed on `jobs` threads (default: one per 500
    strings, at most one per processor and at most 8).
    Error for the first failing string in input order (error.index is its position);
    TypeError for a non-str item or a single str; ValueError for jobs below 1."""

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
