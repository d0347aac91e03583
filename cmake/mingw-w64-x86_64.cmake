# Cross build for 64-bit Windows with mingw-w64, run under Wine.
#
#   cmake --preset build-win        (or -DCMAKE_TOOLCHAIN_FILE=<this file>)
#
# Debian packages: g++-mingw-w64-x86-64 and wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GOLDEN_MINGW_TRIPLET x86_64-w64-mingw32)

# The "posix" threading variant: GCC 12's "win32" variant has no std::thread
# or std::mutex. Distributions that ship a single variant name it plainly.
find_program(GOLDEN_MINGW_CXX NAMES ${GOLDEN_MINGW_TRIPLET}-g++-posix ${GOLDEN_MINGW_TRIPLET}-g++
             REQUIRED)
# GoogleTest's project enables C as well.
find_program(GOLDEN_MINGW_CC NAMES ${GOLDEN_MINGW_TRIPLET}-gcc-posix ${GOLDEN_MINGW_TRIPLET}-gcc
             REQUIRED)
set(CMAKE_CXX_COMPILER "${GOLDEN_MINGW_CXX}")
set(CMAKE_C_COMPILER "${GOLDEN_MINGW_CC}")

# Headers, libraries and packages from the target's sysroot only, so the
# host's GoogleTest is never picked up; programs from the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${GOLDEN_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs, and GoogleTest's discovery, run under Wine with a prefix of
# their own inside the build folder (see wine-run.sh), so a run never touches
# the user's ~/.wine or opens a window.
find_program(GOLDEN_WINE NAMES wine wine64)
if(GOLDEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${CMAKE_BINARY_DIR}/wineprefix" "${GOLDEN_WINE}")
endif()
