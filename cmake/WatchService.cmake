# The hot folder service: the systemd template unit billprint-watch@.service, the system user it
# runs as (a systemd-sysusers file), its spool folder and how long failed jobs and results files
# are kept (systemd-tmpfiles files). Included by Install.cmake. The Debian package's helpers
# (dh_installsystemd, dh_installsysusers, dh_installtmpfiles) find them where these rules put
# them and have the package's maintainer scripts apply them.
#
#   lib/systemd/system/billprint-watch@.service   (BILLPRINT_SYSTEMD_UNITDIR)
#   lib/sysusers.d/billprint.conf, lib/tmpfiles.d/billprint.conf, lib/tmpfiles.d/billprint-retention.conf
#   share/doc/billprint/examples/watch.conf       a configuration to start from
include(GNUInstallDirs)

# Relative to the prefix, or absolute: Debian 12 keeps units in /lib/systemd/system.
set(BILLPRINT_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING "Where the hot folder service's unit is installed")

# The unit names the program by its installed path, known only when installing (the prefix can
# be given then): the unit is made then.
set(BILLPRINT_UNIT ${CMAKE_BINARY_DIR}/systemd/billprint-watch@.service)
install(CODE "
  set(BILLPRINT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/billprint-watch@.service.in\" \"${BILLPRINT_UNIT}\" @ONLY)
")
install(FILES ${BILLPRINT_UNIT} DESTINATION ${BILLPRINT_SYSTEMD_UNITDIR})
install(FILES systemd/billprint.sysusers RENAME billprint.conf DESTINATION lib/sysusers.d)
install(FILES systemd/billprint.tmpfiles RENAME billprint.conf DESTINATION lib/tmpfiles.d)
install(FILES systemd/billprint-retention.tmpfiles RENAME billprint-retention.conf DESTINATION lib/tmpfiles.d)
install(FILES examples/watch.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
