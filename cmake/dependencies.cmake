# The engines' own client libraries through CMake's find modules; ncursesw
# and libvterm through their pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NCURSESW REQUIRED IMPORTED_TARGET ncursesw)

find_package(PostgreSQL REQUIRED)
# SQLite is linked into the program (SQLite::SQLite3), through its own API;
# each server engine goes into a plugin of its own that the program loads
# only when it needs that one.
find_package(SQLite3 REQUIRED)
find_package(ODBC REQUIRED)

# PostgreSQL's plugin speaks to libpq itself.
add_library(libpq INTERFACE)
target_include_directories(libpq SYSTEM INTERFACE ${PostgreSQL_INCLUDE_DIRS})
target_link_libraries(libpq INTERFACE ${PostgreSQL_LIBRARIES})
# ODBC's plugin speaks to the driver manager (unixODBC) itself.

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
