# The hot folder service: the systemd template unit billprint-watch@.service, the system user it
# runs as (a systemd-sysusers file), its spool folder (a systemd-tmpfiles file), and the Debian
# package's maintainer scripts that create them and tell systemd. Included by Install.cmake,
# before CPack.
#
#   lib/systemd/system/billprint-watch@.service
#   lib/sysusers.d/billprint.conf, lib/tmpfiles.d/billprint.conf
#   share/doc/billprint/examples/watch.conf       a configuration to start from
include(GNUInstallDirs)

# The unit names the program by its installed path, known only when installing (CPack installs
# with its own prefix): the unit is made then.
set(BILLPRINT_UNIT ${CMAKE_BINARY_DIR}/systemd/billprint-watch@.service)
install(CODE "
  set(BILLPRINT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/billprint-watch@.service.in\" \"${BILLPRINT_UNIT}\" @ONLY)
")
install(FILES ${BILLPRINT_UNIT} DESTINATION lib/systemd/system)
install(FILES systemd/billprint.sysusers RENAME billprint.conf DESTINATION lib/sysusers.d)
install(FILES systemd/billprint.tmpfiles RENAME billprint.conf DESTINATION lib/tmpfiles.d)
install(FILES examples/watch.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# A postinst that makes the user and the folders, a prerm that stops the running instances
# before their program goes, and a postrm that makes systemd forget the unit (without it a
# removed unit stays loaded, and an instance started then restarts for ever on a missing
# program) and, on purge, takes the instances' dangling links and the empty folders away. With
# a postrm, `apt remove` leaves the package in dpkg's "config-files" state until `apt purge`,
# as every Debian package with a service does.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/deb/postinst
    ${CMAKE_SOURCE_DIR}/packaging/deb/prerm
    ${CMAKE_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
