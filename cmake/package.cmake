# `make package`: one Debian package per half, made by CPack from this build
# folder, so packaging compiles nothing again. dpkg-shlibdeps finds the
# dependencies from the linked libraries; the binaries are stripped and their
# debug symbols go to -dbgsym packages beside them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(LUMRIK_PACKAGE_MAINTAINER "Lumrik developers <maintainers@lumrikmessenger.com>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMRIK_PACKAGE_MAINTAINER}")
# Paths written into the unit and the defaults file follow this prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE lumrik)

set(CPACK_COMPONENTS_ALL)
if(LUMRIK_SHELL)
  list(APPEND CPACK_COMPONENTS_ALL app)
  set(CPACK_DEBIAN_APP_PACKAGE_NAME lumrik)
  set(CPACK_COMPONENT_APP_DESCRIPTION "messenger without sign-up
An account is a random seed, shown once as nine words; nothing is
registered anywhere. Every message is sealed end to end and travels over
an onion path of relay nodes, which keep it only in memory until it is
fetched.")
endif()
if(LUMRIK_RELAYD)
  list(APPEND CPACK_COMPONENTS_ALL relayd)
  set(CPACK_DEBIAN_RELAYD_PACKAGE_NAME lumrik-relayd)
  set(CPACK_COMPONENT_RELAYD_DESCRIPTION "relay node for the Lumrik messenger
relayd carries the Lumrik network: it peels onion layers, forwards them to
its peers and keeps sealed messages in memory-only mailboxes until their
owners fetch them. This package runs it as a sandboxed systemd service
under a user of its own; its flags are set in /etc/default/lumrik-relayd.")
  set(CPACK_DEBIAN_RELAYD_PACKAGE_CONTROL_EXTRA ${RELAYD_CONTROL_EXTRA})
  # The postinst makes the service's user.
  set(CPACK_DEBIAN_RELAYD_PACKAGE_DEPENDS adduser)
endif()

# Every package carries the copyright file and the changelog, compressed
# the way Debian's tools do it.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${changelog} @ONLY)
execute_process(COMMAND gzip -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
include(GNUInstallDirs)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component})
endforeach()

include(CPack)
