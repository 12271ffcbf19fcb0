# What an install and the Debian packages hold besides the programs: the
# manual pages, the copyright file, the README and the example case file
# under the doc folder, and bigmul-parallel's bash completion. The package's
# changelog, which Debian's policy asks for, is the packages' alone: it is
# in the component "debian", which a plain cmake --install leaves out.
# tools/dist stages an install of each release build with that component,
# adds the control file made from packaging/control and builds the .deb
# with dpkg-deb.

# Debian wants manual pages, changelogs and documentation over 4 kB
# compressed with gzip -9, and -n leaves out the name and time so that the
# package is reproducible. The example stays as it is, to be copied and run.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(bigmul_gzipped "")
foreach(file ${bigmul_shipped_manual_pages} packaging/changelog.Debian README.md)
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
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/in.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
if(TARGET bigmul-parallel)
  # Where bash-completion looks for a command's completion, under the
  # prefix's data folder (/usr/share, or /usr/local/share, which its
  # XDG_DATA_DIRS search covers).
  install(FILES parallel/completion.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME bigmul-parallel)
endif()
