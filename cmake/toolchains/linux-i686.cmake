# Builds for 32-bit x86 Linux on a 64-bit Debian machine: gcc -m32 (g++-multilib) against
# Debian's i386 libraries (multiarch, /usr/lib/i386-linux-gnu). scripts/test.d/46-m32.sh
# installs them; the development files that cannot sit beside the machine's own 64-bit
# ones (GEOS, GeographicLib) are unpacked into the prefix named by QV_I386_DEV.
#
# Not a cross-build: the machine runs the programs (the build's own tool writes its
# workspace, the tests are discovered by running them), so the system stays the host's.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Doubles in SSE2 registers, as in the 32-bit Windows build: the x87 unit's extended
# precision would round intermediate results differently from every other build.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# pkg-config reads only the i386 .pc files: the unpacked ones first, then Debian's. The
# checks' projects (try_compile) read this file too, in the same process: they are given the
# prefix, and set nothing without it, so that they never reset the search path.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_I386_DEV)
if(QV_I386_DEV)
  set(ENV{PKG_CONFIG_LIBDIR}
      "${QV_I386_DEV}/usr/lib/i386-linux-gnu/pkgconfig:/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()
