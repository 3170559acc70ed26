"""Prints where, relative to an install prefix, this interpreter finds an installed package.

Usage: python3 install_dir.py PREFIX SITEARCH

The first that applies: SITEARCH (the interpreter's own site directory) when it lies under
PREFIX; a site directory on sys.path under PREFIX; the interpreter's platlib layout below
PREFIX (which then is not on its path and must be named in PYTHONPATH).
"""

import os
import sys
import sysconfig


def under(path: str, prefix: str) -> bool:
    return os.path.commonpath([path, prefix]) == prefix


def main() -> None:
    prefix = os.path.abspath(sys.argv[1])
    sitearch = os.path.abspath(sys.argv[2])
    if under(sitearch, prefix):
        print(os.path.relpath(sitearch, prefix))
        return
    for entry in sys.path:
        if entry and os.path.isabs(entry) and under(entry, prefix) and \
                os.path.basename(entry) in ("site-packages", "dist-packages"):
            print(os.path.relpath(entry, prefix))
            return
    layout = sysconfig.get_path("platlib", "posix_prefix",
                                vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(layout, prefix))


if __name__ == "__main__":
    main()
