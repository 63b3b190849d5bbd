# Debian's SOCI ships no CMake config or pkg-config file, so its pieces are
# found by hand; ncursesw and libvterm have pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)

find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
foreach(part core sqlite3 postgresql odbc)
  find_library(SOCI_${part}_LIBRARY NAMES soci_${part} REQUIRED)
endforeach()
find_package(PostgreSQL REQUIRED)
find_package(SQLite3 REQUIRED)
find_library(ODBC_LIBRARY NAMES odbc REQUIRED)

add_library(soci INTERFACE)
target_include_directories(soci SYSTEM INTERFACE ${SOCI_INCLUDE_DIR} ${PostgreSQL_INCLUDE_DIRS})
target_link_libraries(soci INTERFACE ${SOCI_sqlite3_LIBRARY} ${SOCI_postgresql_LIBRARY}
                      ${SOCI_odbc_LIBRARY} ${SOCI_core_LIBRARY} SQLite::SQLite3
                      ${PostgreSQL_LIBRARIES} ${ODBC_LIBRARY} ${CMAKE_DL_LIBS})

if(EXTRANGES_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
