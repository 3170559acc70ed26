"""The area of mining-right regions, in square kilometres, from their coordinate strings.

    import quorvantis
    quorvantis.area("1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
                    "3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,")  # 1.0

Every computation works in a workspace, AREAXDB.XDB, in the library's directory or in the
directory named by the environment variable QUORVANTIS_WORKSPACE; init_workspace() writes
one. Failures raise quorvantis.Error, a ValueError carrying the library's description.
"""

from ._quorvantis import (
    AreaClass,
    Error,
    Region,
    __version__,
    area,
    areas,
    init_workspace,
    region,
    set_message_handler,
    true_area,
)

AreaClass.__module__ = __name__
Region.__module__ = __name__

__all__ = [
    "AreaClass",
    "Error",
    "Region",
    "__version__",
    "area",
    "areas",
    "init_workspace",
    "region",
    "set_message_handler",
    "true_area",
]
