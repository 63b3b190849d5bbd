# Debian's SOCI ships no CMake config or pkg-config file, so its pieces are
# found by hand; ncursesw and libvterm have pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)

find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
# The program links SOCI's core and SQLite back end statically: resolving
# their symbols at every start costs more than the whole terminal set-up.
find_library(SOCI_core_STATIC NAMES libsoci_core.a REQUIRED)
find_library(SOCI_sqlite3_STATIC NAMES libsoci_sqlite3.a REQUIRED)
foreach(part core sqlite3 odbc)
  find_library(SOCI_${part}_LIBRARY NAMES soci_${part} REQUIRED)
endforeach()
find_package(PostgreSQL REQUIRED)
find_package(SQLite3 REQUIRED)
find_library(ODBC_LIBRARY NAMES odbc REQUIRED)

# SOCI with SQLite, linked into the program; each server engine goes into a
# plugin of its own that the program loads only when it needs that one.
add_library(soci_sqlite INTERFACE)
target_include_directories(soci_sqlite SYSTEM INTERFACE ${SOCI_INCLUDE_DIR})
target_link_libraries(soci_sqlite INTERFACE ${SOCI_sqlite3_STATIC} ${SOCI_core_STATIC} SQLite::SQLite3 ${CMAKE_DL_LIBS})
# PostgreSQL's plugin speaks to libpq itself.
add_library(libpq INTERFACE)
target_include_directories(libpq SYSTEM INTERFACE ${PostgreSQL_INCLUDE_DIRS})
target_link_libraries(libpq INTERFACE ${PostgreSQL_LIBRARIES})
add_library(soci_odbc INTERFACE)
target_include_directories(soci_odbc SYSTEM INTERFACE ${SOCI_INCLUDE_DIR})
target_link_libraries(soci_odbc INTERFACE ${SOCI_odbc_LIBRARY} ${SOCI_core_LIBRARY} ${ODBC_LIBRARY})

# The command line parser of the admin commands (header only).
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
add_library(cli11 INTERFACE)
target_include_directories(cli11 SYSTEM INTERFACE ${CLI11_INCLUDE_DIR})

# The JSON documents of the admin commands (header only).
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(json INTERFACE)
target_include_directories(json SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})

if(EXTRANGES_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
