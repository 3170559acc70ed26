# Shared part of the mingw-w64 toolchain files: they set CMAKE_SYSTEM_PROCESSOR and
# QV_MINGW_HOST, then include this.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_HOST}-windres)
set(QV_WIDL ${QV_MINGW_HOST}-widl)

# Every binary carries its C and C++ runtime (libgcc, libstdc++, winpthread), so a DLL
# needs nothing beside it but the DLLs it names itself, and a DLL never re-exports what
# it took from a static library. (mingw's pthread.h declares DLL imports when DLL_EXPORT
# is defined: code linked into these binaries must not define it.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_HOST} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files.
foreach(dir IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND qv_pc_dirs ${dir}/lib/pkgconfig ${dir}/share/pkgconfig)
endforeach()
list(JOIN qv_pc_dirs ":" qv_pc_path)
set(ENV{PKG_CONFIG_LIBDIR} "${qv_pc_path}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
