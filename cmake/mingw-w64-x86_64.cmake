# Cross-build for 64-bit Windows with mingw-w64; programs built here run under wine.
#   cmake --preset windows   (or: -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(POLDERIX_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex; -static folds winpthread into each program.
set(CMAKE_C_COMPILER ${POLDERIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POLDERIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${POLDERIX_MINGW_PREFIX}-windres)
# This GCC 12 warns falsely about overlapping copies in "text" + std::string at -O3.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

set(CMAKE_FIND_ROOT_PATH /usr/${POLDERIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and the tool run under wine, in a prefix of their own inside the build folder,
# with wine's debug chatter off.
find_program(POLDERIX_WINE NAMES wine64 wine
  PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin
  NO_CMAKE_FIND_ROOT_PATH)
set(POLDERIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for the tests")
if(POLDERIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${POLDERIX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    ${POLDERIX_WINE})
endif()
