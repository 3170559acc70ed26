# Cross-compiles for i686 Windows with Debian's mingw-w64 (posix thread model: std::thread
# and std::mutex need it). Libraries built for this target live in the prefix named by
# CMAKE_PREFIX_PATH (see scripts/windows/build-deps.sh); nothing of the build machine's
# own libraries is used.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV_MINGW_HOST i686-w64-mingw32)
# Doubles are computed in SSE2 registers, as on 64-bit targets: the x87 unit's extended
# precision would round intermediate results differently from every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
