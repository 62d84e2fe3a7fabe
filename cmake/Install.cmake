# Installation and the Debian package of the two programs and their manual
# pages. Included from the top-level CMakeLists.txt once the targets `velloc`
# and `velloc-repo` exist.
include(GNUInstallDirs)

install(TARGETS velloc velloc-repo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian policy wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VELLOC_MAN_PAGES velloc.1 velloc-repo.1)
set(VELLOC_COMPRESSED_MAN_PAGES)
foreach(page ${VELLOC_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  list(APPEND VELLOC_COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${VELLOC_COMPRESSED_MAN_PAGES})
install(FILES ${VELLOC_COMPRESSED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME velloc)
set(CPACK_PACKAGE_VENDOR "velloc developers")
set(CPACK_PACKAGE_CONTACT "velloc developers <velloc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "writes a data product's repository header keywords into its FITS file")
set(CPACK_PACKAGE_DESCRIPTION
  "velloc rewrites the headers of a FITS file in place, writes .hdr header files or lists a product's records, from a keyword repository reached through FreeTDS DB-Library. velloc-repo serves such a repository from an SQLite file over TDS.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries' packages (libcfitsio10, libsybdb5, libsqlite3-0,
# libc6, libstdc++6...) come from dpkg-shlibdeps, which reads the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
