# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
# Layout under the prefix (/usr in the package):
#   bin/zem, and bin/zem-directory when it is built (ZEM_DIRECTORY_TOOL)
#   share/man/man1/zem.1.gz, and zem-directory.1.gz beside it
#   share/doc/zem/{copyright,changelog.gz,README.md}
#   share/zem/zem.dat
# README.md and the sample zem.dat are installed when they exist. The sample
# is the program's data, not documentation: a system may leave out what goes
# under share/doc (dpkg's path-exclude), never what is under share/zem.
include(GNUInstallDirs)

find_program(ZEM_GZIP gzip REQUIRED)

set(zem_doc_build_dir ${PROJECT_BINARY_DIR}/doc)
set(zem_man_page ${zem_doc_build_dir}/zem.1.gz)
set(zem_changelog ${zem_doc_build_dir}/changelog.gz)

add_custom_command(
  OUTPUT ${zem_man_page}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/doc/zem.1 -DOUTPUT=${zem_man_page}
          -DGZIP=${ZEM_GZIP} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/zem.1 ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_command(
  OUTPUT ${zem_changelog}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_LIST_DIR}/debian/changelog -DOUTPUT=${zem_changelog}
          -DGZIP=${ZEM_GZIP} -P ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
  COMMENT "Compressing the changelog"
  VERBATIM)
set(zem_docs ${zem_man_page} ${zem_changelog})
if(ZEM_DIRECTORY_TOOL)
  set(zem_directory_man_page ${zem_doc_build_dir}/zem-directory.1.gz)
  add_custom_command(
    OUTPUT ${zem_directory_man_page}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/doc/zem-directory.1 -DOUTPUT=${zem_directory_man_page}
            -DGZIP=${ZEM_GZIP} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/zem-directory.1 ${CMAKE_CURRENT_LIST_DIR}/compress_doc.cmake
    COMMENT "Compressing the manual page of zem-directory"
    VERBATIM)
  list(APPEND zem_docs ${zem_directory_man_page})
endif()
add_custom_target(zem_docs ALL DEPENDS ${zem_docs})

# The changelog's newest entry names the version a package is built from.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog zem_changelog_top LIMIT_COUNT 1)
if(NOT zem_changelog_top MATCHES "^zem \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog does not start with an entry for ${PROJECT_VERSION}: "
                  "add one before packaging this version")
endif()

install(TARGETS zem RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${zem_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(ZEM_DIRECTORY_TOOL)
  install(TARGETS zem-directory RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${zem_directory_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${zem_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/data/zem.dat DESTINATION ${CMAKE_INSTALL_DATADIR}/zem OPTIONAL)

set(ZEM_PACKAGE_MAINTAINER "ZEM Finder developers <zem@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zem)
set(CPACK_PACKAGE_VENDOR "ZEM Finder developers")
set(CPACK_PACKAGE_CONTACT ${ZEM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telephone exchange prefix lookup on a text terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "ZEM Finder is an interactive, full-screen lookup tool for a telephone prefix
directory: a plain text file, zem.dat, with one fixed-column record per line
giving an exchange prefix, its switch type, the covering central office, its
address and its city.

It searches by three-digit prefix, by prefix pattern, by the first letters of
a city or by switch type, lists every matching record on an 80-column colour
terminal of 25, 43 or 50 rows, and prints the results on a parallel or USB
printer or a CUPS queue. zem --find prints the matching records for scripts.

zem-directory makes a directory file of the exchanges of a North American
area code, from the offline geocoder of libphonenumber, or of a CSV file,
and checks a directory file as zem reads it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps adds what the programs link: libgeocoding8 and its
# libraries only when zem-directory is built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcups is loaded with dlopen when a cups: printer is used, so
# dpkg-shlibdeps cannot see it: it is declared here, and CPack adds what
# dpkg-shlibdeps finds. 1.7.0 is the oldest libcups2 with every function the
# program looks up (its symbols file says so).
if(ZEM_CUPS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcups2 (>= 1.7.0)")
else()
  message(WARNING "ZEM_CUPS is OFF: a package built from here cannot print to CUPS queues "
                  "(configure with -DZEM_CUPS=ON for a package)")
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
