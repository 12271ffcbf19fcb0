# The Debian package: cpack -G DEB in the release build gives
# bigmul_<version>-<revision>_<architecture>.deb with bigmul, bigmul(1) and
# the copyright and changelog files that Debian's policy asks for.

set(bigmul_maintainer
  "Seed 03af3afa maintainers <maintainers@users.noreply.c-seed-03af3afa.example>")

# Debian wants manual pages and changelogs compressed with gzip -9, and -n
# leaves out the name and time so that the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(bigmul_gzipped "")
foreach(file man/bigmul.1 man/bigmul-parallel.1 packaging/changelog.Debian)
  get_filename_component(name ${file} NAME)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${gzipped}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${file}
      ${CMAKE_CURRENT_BINARY_DIR}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_CURRENT_BINARY_DIR}/${name}
    DEPENDS ${file}
    VERBATIM)
  list(APPEND bigmul_gzipped ${gzipped})
endforeach()
add_custom_target(bigmul_compressed_docs ALL DEPENDS ${bigmul_gzipped})

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bigmul.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(NOT WIN32)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bigmul-parallel.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME bigmul)
set(CPACK_PACKAGE_VENDOR "bigmul")
set(CPACK_PACKAGE_CONTACT "${bigmul_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch calculator for exact products of big decimal integers")
set(CPACK_PACKAGE_INSTALL_DIRECTORY bigmul)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${bigmul_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bigmul-parallel runs its jobs by GNU parallel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS parallel)
# The summary above is the description's first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "bigmul reads the case file in.txt in the current folder: a case count,
then pairs of non-negative decimal integers of up to 10,000 digits. It
multiplies every pair exactly and writes each product as one line of
out.txt, flushed as it is written. Bad input is refused with a message
that gives its line and column. bigmul-parallel does the same run
split over many bigmul processes, on every core and on other machines
over ssh, by GNU parallel.")
include(CPack)
