# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a package with a shared object anywhere under /usr/lib a postinst and a postrm that
# run ldconfig. Our modules in /usr/lib/billprint are private (the program loads them by path; the
# loader never looks there), so the calls do nothing. The package's own maintainer scripts
# (cmake/WatchService.cmake: a postinst, a prerm and a postrm) take their place and stay.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # Our own scripts (they name billprint) stay; CPack's merely run ldconfig.
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(text MATCHES "ldconfig" AND NOT text MATCHES "billprint")
        file(REMOVE ${tree}/DEBIAN/${script})
      endif()
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
