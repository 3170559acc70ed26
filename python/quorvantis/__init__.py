"""The area of mining-right regions, in square kilometres, from their coordinate strings.

    import quorvantis
    quorvantis.area("1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
                    "3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,")  # 1.0

Every computation works in a workspace, AREAXDB.XDB, in the library's directory or in the
directory named by the environment variable QUORVANTIS_WORKSPACE; init_workspace() writes
one. Failures raise quorvantis.Error, a ValueError carrying the library's description.
"""

import os as _os
from collections.abc import Callable as _Callable
from collections.abc import Iterable as _Iterable
from typing import Any as _Any
from typing import Dict as _Dict
from typing import List as _List
from typing import Literal as _Literal
from typing import Mapping as _Mapping
from typing import Optional as _Optional
from typing import Union as _Union

from . import _quorvantis
from ._quorvantis import Error, Region, __version__

Region.__module__ = __name__


def _described_as(native):
    """Gives a Python function the documentation of the extension's function it calls (the
    extension's own first line, its signature, is left out: inspect.signature shows it)."""

    def describe(function):
        function.__doc__ = native.__doc__.split("\n", 1)[1].strip() if native.__doc__ else None
        return function

    return describe


class AreaClass(_quorvantis.AreaClass):
    __doc__ = _quorvantis.AreaClass.__doc__

    @_described_as(_quorvantis.AreaClass.area_calculate_ck)
    def area_calculate_ck(self, coor_str: str) -> float:
        return super().area_calculate_ck(coor_str)


@_described_as(_quorvantis.area)
def area(coor_str: str) -> float:
    return _quorvantis.area(coor_str)


@_described_as(_quorvantis.areas)
def areas(strings: _Iterable[str], jobs: _Optional[int] = None,
          errors: _Literal["raise", "nan"] = "raise") -> _List[float]:
    return _quorvantis.areas(strings, jobs, errors)


@_described_as(_quorvantis.true_area)
def true_area(coor_str: str) -> float:
    return _quorvantis.true_area(coor_str)


@_described_as(_quorvantis.region)
def region(coor_str: str) -> Region:
    return _quorvantis.region(coor_str)


@_described_as(_quorvantis.init_workspace)
def init_workspace(dir: _Union[str, bytes, _os.PathLike], replace: bool = False) -> str:
    return _quorvantis.init_workspace(dir, replace)


@_described_as(_quorvantis.set_message_handler)
def set_message_handler(
        handler: _Optional[_Callable[[str], object]]) -> _Optional[_Callable[[str], object]]:
    return _quorvantis.set_message_handler(handler)


@_described_as(_quorvantis.overlaps)
def overlaps(registry: _Union[_Iterable[str], _Mapping[_Any, str]],
             against: _Optional[_Union[_Iterable[str], _Mapping[_Any, str]]] = None,
             min_m2: float = 0.01,
             jobs: _Optional[int] = None) -> _List[_Dict[str, _Any]]:
    return _quorvantis.overlaps(registry, against, min_m2, jobs)


__all__ = [
    "AreaClass",
    "Error",
    "Region",
    "__version__",
    "area",
    "areas",
    "init_workspace",
    "overlaps",
    "region",
    "set_message_handler",
    "true_area",
]
