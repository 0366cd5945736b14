# Cross build for 64-bit Windows with Debian's MinGW-w64 and Wine:
#   cmake --preset mingw            (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)
# The libraries that Debian does not package for MinGW come from one prefix that
# scripts/windows/build-deps.sh fills: TARNO_MINGW_PREFIX (cache variable or environment
# variable), /var/cache/tarno-mingw by default.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNO_MINGW_HOST x86_64-w64-mingw32)
# The posix-threads variants: the win32-threads compilers of GCC 12 have no std::thread.
set(CMAKE_C_COMPILER ${TARNO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNO_MINGW_HOST}-windres)

if(NOT TARNO_MINGW_PREFIX)
    if(DEFINED ENV{TARNO_MINGW_PREFIX} AND NOT "$ENV{TARNO_MINGW_PREFIX}" STREQUAL "")
        set(TARNO_MINGW_PREFIX "$ENV{TARNO_MINGW_PREFIX}")
    else()
        set(TARNO_MINGW_PREFIX /var/cache/tarno-mingw)
    endif()
endif()
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNO_MINGW_PREFIX)

# Libraries, headers and package files only from the MinGW sysroot and the prefix (never
# /usr/include or /usr/lib); programs (pkg-config, Python) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNO_MINGW_HOST} ${TARNO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files and nothing of the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${TARNO_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained executable: without -static, Wine and Windows look for libstdc++-6.dll,
# libgcc_s_seh-1.dll and libwinpthread-1.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest (and gtest_discover_tests) run the test executables through Wine, trying a run again
# only when Wine failed to start the program.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine_run.sh)
