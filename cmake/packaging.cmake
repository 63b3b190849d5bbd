# The Debian package: cpack -G DEB in a release build folder makes
# extranges_<version>_<arch>.deb, its dependencies read from the binaries:
# the program's are Depends, the server plugins' Recommends.
set(EXTRANGES_PACKAGE_MAINTAINER "extranges maintainers <extranges@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

find_program(GZIP_EXE gzip REQUIRED)
# Debian installs manual pages and changelogs compressed, without a time stamp.
foreach(doc extranges.1 changelog)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/${doc}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                     COMMAND ${GZIP_EXE} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/${doc} > ${PROJECT_BINARY_DIR}/doc/${doc}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/doc/${doc})
endforeach()
add_custom_target(docs ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/extranges.1.gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/doc/extranges.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/extranges.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME extranges)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME extranges)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EXTRANGES_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A new SQLite database is made with sqlite3 from the installed schema file,
# as the report of a missing database says.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS sqlite3)
# Depends and Recommends from the binaries, worked out when cpack runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
configure_file(cmake/package_depends.cmake.in ${PROJECT_BINARY_DIR}/package_depends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_depends.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintain the extension ranges of sites at a terminal")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Operators pick a site and edit its extension ranges in a scrolling array on a
24x80 terminal, checked as they type, and save them back to an SQLite,
PostgreSQL or ODBC database. Administrators export, import and check the
ranges of sites as CSV files from the command line.")
include(CPack)
