# The unattended service: the two systemd units, the commented default configuration and the package
# documents, installed by cmake --install; the Debian package (cpack -G DEB) of the whole install.
#
# Paths follow the prefix given at install time: with prefix /usr the configuration is
# /etc/update-client.conf and the units go to /usr/lib/systemd/system; with any other prefix both stay
# under it, so an install into a scratch prefix touches nothing outside it.

# Unit folder: systemd's own systemdsystemunitdir without its root prefix, taken as relative to the
# install prefix; an absolute value is used as it is.
set(_unitdir_default "lib/systemd/system")
find_program(UPDATE_PKG_CONFIG pkg-config)
if(UPDATE_PKG_CONFIG)
  execute_process(COMMAND ${UPDATE_PKG_CONFIG} --define-variable=rootprefix= --define-variable=prefix=
    --variable=systemdsystemunitdir systemd OUTPUT_VARIABLE _unitdir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _unitdir_rc ERROR_QUIET)
  if(_unitdir_rc EQUAL 0 AND _unitdir MATCHES "^/?(.+)$")
    set(_unitdir_default "${CMAKE_MATCH_1}")
  endif()
endif()
set(UPDATE_SYSTEMD_UNITDIR "${_unitdir_default}" CACHE STRING
  "Folder of the systemd units: relative to the install prefix, or absolute")
set(UPDATE_SERVICE_SRC ${CMAKE_CURRENT_SOURCE_DIR})
set(UPDATE_SERVICE_BIN ${CMAKE_CURRENT_BINARY_DIR}/service)
set(UPDATE_DOCDIR share/doc/update-client)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${UPDATE_SERVICE_SRC}/debian/copyright DESTINATION ${UPDATE_DOCDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The package changelog, compressed as Debian wants it (best compression, no time stamp).
file(MAKE_DIRECTORY ${UPDATE_SERVICE_BIN})
execute_process(COMMAND gzip -9nc ${UPDATE_SERVICE_SRC}/debian/changelog OUTPUT_FILE ${UPDATE_SERVICE_BIN}/changelog.gz
  RESULT_VARIABLE _gz)
if(NOT _gz EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UPDATE_SERVICE_SRC}/debian/changelog)
install(FILES ${UPDATE_SERVICE_BIN}/changelog.gz DESTINATION ${UPDATE_DOCDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Made at install time, when the prefix is known: the service names the installed program and file.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(_etc \"\${_prefix}/etc\")
  if(_prefix STREQUAL \"/usr\")
    set(_etc \"/etc\")
  endif()
  set(_unitdir \"${UPDATE_SYSTEMD_UNITDIR}\")
  if(NOT IS_ABSOLUTE \"\${_unitdir}\")
    set(_unitdir \"\${_prefix}/\${_unitdir}\")
  endif()
  set(UNIT_BINDIR \"\${_prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(UNIT_CONFFILE \"\${_etc}/update-client.conf\")
  set(UNIT_DOCDIR \"\${_prefix}/${UPDATE_DOCDIR}\")
  set(_read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # Written straight into its destination, so installs into several prefixes at once do not mix.
  set(_unit \"\$ENV{DESTDIR}\${_unitdir}/update-client.service\")
  message(STATUS \"Installing: \${_unit}\")
  configure_file(\"${UPDATE_SERVICE_SRC}/systemd/update-client.service.in\" \"\${_unit}\" @ONLY)
  file(CHMOD \"\${_unit}\" PERMISSIONS \${_read})
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_unitdir}/update-client.service\")
  file(INSTALL \"${UPDATE_SERVICE_SRC}/systemd/update-client.timer\" DESTINATION \"\${_unitdir}\" PERMISSIONS \${_read})
  # An administrator's configuration is never replaced.
  if(NOT EXISTS \"\$ENV{DESTDIR}\${UNIT_CONFFILE}\")
    file(INSTALL \"${UPDATE_SERVICE_SRC}/update-client.conf\" DESTINATION \"\${_etc}\" PERMISSIONS \${_read})
  endif()
")

# The Debian package: every installed file under /usr, the configuration as a conffile, and the
# maintainer scripts (the fetch user, the state folder, the timer).
set(UPDATE_PACKAGE_VERSION 1.0.0)
configure_file(${UPDATE_SERVICE_SRC}/debian/conffiles ${UPDATE_SERVICE_BIN}/control/conffiles COPYONLY)
configure_file(${UPDATE_SERVICE_SRC}/debian/triggers ${UPDATE_SERVICE_BIN}/control/triggers COPYONLY)
foreach(_script postinst prerm postrm)
  file(COPY ${UPDATE_SERVICE_SRC}/debian/${_script} DESTINATION ${UPDATE_SERVICE_BIN}/control
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME update-client)
set(CPACK_PACKAGE_VERSION ${UPDATE_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "update maintainers <update-maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transactional virus-definition updates, with an unattended client")
# The extended description only: CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "update.so installs virus-definition updates into an installed
anti-virus product transactionally: it backs up every file it replaces
and rolls back an interrupted or tampered update. The package holds the
library, its headers and modules, the reference host update-client with
its systemd service and hourly timer, the publisher update-publish and
the mirror tool update-mirror.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at run time (not linked), so the shared library dependencies do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libcurl4 (>= 7.66.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${UPDATE_SERVICE_BIN}/control/conffiles ${UPDATE_SERVICE_BIN}/control/triggers
  ${UPDATE_SERVICE_BIN}/control/postinst
  ${UPDATE_SERVICE_BIN}/control/prerm ${UPDATE_SERVICE_BIN}/control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
