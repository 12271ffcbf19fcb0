# What the Debian packages hold besides the programs: the manual pages, and
# the copyright file and changelog that Debian's policy asks for, installed
# with the programs. tools/dist stages an install of each release build, adds
# the control file made from packaging/control and builds the .deb with
# dpkg-deb.

# Debian wants manual pages and changelogs compressed with gzip -9, and -n
# leaves out the name and time so that the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(bigmul_gzipped "")
foreach(file ${bigmul_shipped_manual_pages} packaging/changelog.Debian)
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

foreach(page ${bigmul_shipped_manual_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${name})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
