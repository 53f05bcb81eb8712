# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Used by scripts/build-windows: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLE}-windres)

# Only the target's own headers and libraries; the host's /usr/include is never searched.
# KIV_WINDOWS_PREFIXES: installs built for Windows outside the system (Qt, curl), searched
# likewise.
set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLE} ${KIV_WINDOWS_PREFIXES})
set(CMAKE_PREFIX_PATH ${KIV_WINDOWS_PREFIXES})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)


# Tests can be run through Wine (ctest, gtest discovery). Debian keeps its loader off PATH.
find_program(KIV_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KIV_WINE64)
  find_program(KIV_WINE64 NAMES wine64)
endif()
if(KIV_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIV_WINE64})
endif()
# Discovery at test time, not build time: building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
