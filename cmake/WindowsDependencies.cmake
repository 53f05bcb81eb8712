# Libraries the Windows cross build takes from sources or header folders, since Debian
# packages them for the host only. KIV_WINDOWS_SOURCES holds `apt-get source pugixml` and
# SQLite's generated single source file (scripts/fetch-windows-sources); KIV_WINDOWS_HEADERS is a staging folder that links to
# CLI11's and nlohmann-json's own include folders, never to /usr/include as a whole.

if(NOT KIV_WINDOWS_SOURCES OR NOT KIV_WINDOWS_HEADERS)
  message(FATAL_ERROR "The Windows build needs KIV_WINDOWS_SOURCES and KIV_WINDOWS_HEADERS (run scripts/build-windows)")
endif()

# pugixml, compiled as one static library from its Debian source package.
file(GLOB kiv_pugixml_dirs LIST_DIRECTORIES true "${KIV_WINDOWS_SOURCES}/pugixml-*")
list(FILTER kiv_pugixml_dirs EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
list(GET kiv_pugixml_dirs 0 kiv_pugixml_dir)
if(NOT EXISTS "${kiv_pugixml_dir}/src/pugixml.cpp")
  message(FATAL_ERROR "pugixml sources not found under ${KIV_WINDOWS_SOURCES}")
endif()
add_library(kiv_pugixml STATIC "${kiv_pugixml_dir}/src/pugixml.cpp")
target_include_directories(kiv_pugixml SYSTEM PUBLIC "${kiv_pugixml_dir}/src")
# No debug information for other projects' code: it doubles their compile time for nothing.
target_compile_options(kiv_pugixml PRIVATE -w -g0)
add_library(pugixml::pugixml ALIAS kiv_pugixml)

# SQLite, compiled from the single file that scripts/fetch-windows-sources generates from
# Debian's source package.
set(kiv_sqlite_dir "${KIV_WINDOWS_SOURCES}/sqlite-amalgamation")
if(NOT EXISTS "${kiv_sqlite_dir}/sqlite3.c")
  message(FATAL_ERROR "SQLite's sqlite3.c not found under ${kiv_sqlite_dir} (scripts/fetch-windows-sources)")
endif()
enable_language(C)
add_library(kiv_sqlite3 STATIC "${kiv_sqlite_dir}/sqlite3.c")
target_include_directories(kiv_sqlite3 SYSTEM PUBLIC "${kiv_sqlite_dir}")
target_compile_definitions(kiv_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(kiv_sqlite3 PRIVATE -w -g0)

# Header-only libraries.
add_library(kiv_cli11 INTERFACE)
target_include_directories(kiv_cli11 SYSTEM INTERFACE "${KIV_WINDOWS_HEADERS}")
add_library(CLI11::CLI11 ALIAS kiv_cli11)
add_library(kiv_nlohmann_json INTERFACE)
target_include_directories(kiv_nlohmann_json SYSTEM INTERFACE "${KIV_WINDOWS_HEADERS}")
add_library(nlohmann_json::nlohmann_json ALIAS kiv_nlohmann_json)

# GoogleTest from the sources libgtest-dev ships.
if(KIV_BUILD_TESTS)
  set(kiv_googletest_dir /usr/src/googletest)
  if(NOT EXISTS "${kiv_googletest_dir}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${kiv_googletest_dir} (libgtest-dev)")
  endif()
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory("${kiv_googletest_dir}" "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(kiv_gtest_target gtest gtest_main gmock gmock_main)
    if(TARGET ${kiv_gtest_target} AND NOT TARGET GTest::${kiv_gtest_target})
      add_library(GTest::${kiv_gtest_target} ALIAS ${kiv_gtest_target})
    endif()
    if(TARGET ${kiv_gtest_target})
      target_compile_options(${kiv_gtest_target} PRIVATE -O1 -g0)
    endif()
  endforeach()
endif()
