# What `cmake --install` puts where, and the manual page. The Debian packages are made from the
# same rules by debian/ (dpkg-buildpackage), which splits them into billprint and
# billprint-preview and adds what belongs to a package only (the company profile in /etc, the
# logrotate rule, the maintainer scripts):
#
#   bin/billprint                                   the program
#   lib/billprint/billprint-{gtk,cups,mail,pdftools,sign,postgresql}.so  its six modules
#   share/billprint/{fonts.conf,heading.jpg}        its assets
#   share/man/man1/billprint.1.gz                   the manual page
#   share/bash-completion/completions/billprint     bash completion
#   share/doc/billprint/README.md, examples/        the README, the example jobs, a sample profile
#   lib/systemd/system/billprint-watch@.service     the hot folder service, its user, its spool
#   lib/{sysusers,tmpfiles}.d/billprint.conf        folder and how long failed jobs are kept
#   lib/tmpfiles.d/billprint-retention.conf         (cmake/WatchService.cmake)
#
# The program finds its assets and modules relative to its own real path, so it is told where
# they are relative to bin/.
include(GNUInstallDirs)

set(BILLPRINT_INSTALL_MODULEDIR lib/billprint)  # private modules, not a multiarch library folder
set(BILLPRINT_INSTALL_ASSETDIR ${CMAKE_INSTALL_DATADIR}/billprint)
cmake_path(RELATIVE_PATH BILLPRINT_INSTALL_ASSETDIR BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR}
           OUTPUT_VARIABLE assets_from_bin)
cmake_path(RELATIVE_PATH BILLPRINT_INSTALL_MODULEDIR BASE_DIRECTORY ${CMAKE_INSTALL_BINDIR}
           OUTPUT_VARIABLE modules_from_bin)
target_compile_definitions(bp_platform PRIVATE
  BILLPRINT_INSTALLED_ASSETS="${assets_from_bin}"
  BILLPRINT_INSTALLED_MODULES="${modules_from_bin}")

# --- the manual page: help2man runs `billprint --help` and `--version` and adds the sections of
# man/billprint.h2m (the job file, files, more environment, examples); see cmake/ManPage.cmake.
# Options, environment variables and exit statuses are written once, in the program's --help.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(FATAL_ERROR "help2man and gzip make the manual page: run scripts/install-deps.sh")
endif()
set(BILLPRINT_MAN_PAGE ${CMAKE_BINARY_DIR}/billprint.1)
add_custom_command(
  OUTPUT ${BILLPRINT_MAN_PAGE} ${BILLPRINT_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DPROGRAM=$<TARGET_FILE:billprint>
          -DINCLUDE=${CMAKE_SOURCE_DIR}/man/billprint.h2m -DOUTPUT=${BILLPRINT_MAN_PAGE}
          -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
  COMMAND ${GZIP} -n -9 -f -k ${BILLPRINT_MAN_PAGE}
  DEPENDS billprint ${CMAKE_SOURCE_DIR}/man/billprint.h2m ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
  COMMENT "Manual page billprint.1 from billprint --help"
  VERBATIM)
add_custom_target(manpage ALL DEPENDS ${BILLPRINT_MAN_PAGE}.gz)

# --- install rules
install(TARGETS billprint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS billprint_gtk billprint_cups billprint_mail billprint_pdftools billprint_sign billprint_postgresql billprint_sqlite billprint_datamatrix LIBRARY DESTINATION ${BILLPRINT_INSTALL_MODULEDIR})
install(FILES assets/fonts.conf assets/heading.jpg DESTINATION ${BILLPRINT_INSTALL_ASSETDIR})
install(FILES ${BILLPRINT_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/billprint.bash RENAME billprint
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB example_jobs CONFIGURE_DEPENDS examples/*.job)
install(FILES ${example_jobs} examples/README.md examples/company-profile.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_SOURCE_DIR}/cmake/WatchService.cmake)
