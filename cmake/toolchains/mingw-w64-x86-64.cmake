# Cross-compiles for x86_64 Windows with Debian's mingw-w64 (posix thread model: std::thread
# and std::mutex need it). Libraries built for this target live in the prefix named by
# CMAKE_PREFIX_PATH (see scripts/windows/build-deps.sh); nothing of the build machine's
# own libraries is used.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_HOST x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
