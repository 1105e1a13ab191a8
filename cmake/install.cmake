# Install rules and Debian packages.
#
# Components:
#   camera      the update program, to sbin: what a camera's root file
#               system needs, nothing more
#   camera-doc  update(8) and the Debian package's copyright and changelog
#   host        update-sim, upfw-pack and simdev, to bin, with their manual
#               pages and the Debian package's copyright and changelog
#
# A firmware build stages the program with
#   cmake --install BUILD --component camera --prefix /usr  (DESTDIR=...)
# and `cpack` in a build directory makes one Debian package: the camera
# program (UPDATE_PACKAGE=camera, the default when cross-compiling) or the
# host tools (UPDATE_PACKAGE=host, the default otherwise).
include(GNUInstallDirs)

set(UPDATE_PACKAGE_MAINTAINER
    "Camera firmware maintainers <firmware@example.com>"
    CACHE STRING "Maintainer field of the Debian packages")
if(CMAKE_CROSSCOMPILING)
  set(default_package camera)
else()
  set(default_package host)
endif()
set(UPDATE_PACKAGE ${default_package} CACHE STRING
    "What cpack packages: camera or host")
set_property(CACHE UPDATE_PACKAGE PROPERTY STRINGS camera host)

set(camera_package camera-update)
set(host_package camera-update-tools)

# The changelog's newest entry names the project version, so that a version
# change cannot ship an old changelog.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_head
     LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^update \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version "
                      "${PROJECT_VERSION}: ${changelog_head}")
endif()

# Manual pages: the version goes into the title line, then gzip -n (no time
# stamp, so that two builds give the same bytes).
set(man_pages update.8 update-sim.1 upfw-pack.1 simdev.1)
set(man_outputs)
foreach(page ${man_pages})
  configure_file(man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/${page} >
            ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
    VERBATIM)
  list(APPEND man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog >
          ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(install_files ALL
                  DEPENDS ${man_outputs} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)

install(TARGETS update RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
        COMPONENT camera)
install(TARGETS update-sim upfw-pack simdev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(FILES ${CMAKE_BINARY_DIR}/man/update.8.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT camera-doc)
foreach(page update-sim.1 upfw-pack.1 simdev.1)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
endforeach()
set(package_docs ${CMAKE_SOURCE_DIR}/packaging/copyright
                 ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${package_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${camera_package}
        COMPONENT camera-doc)
install(FILES ${package_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${host_package}
        COMPONENT host)

# --- Debian package --------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${UPDATE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UPDATE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
if(UPDATE_PACKAGE STREQUAL "camera")
  set(CPACK_PACKAGE_NAME ${camera_package})
  set(CPACK_COMPONENTS_ALL camera camera-doc)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "firmware maintenance tool of the network camera")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "The update program of the camera lists and installs upgrade images into\n"
      "the flash bank that is not running, checks that an image suits the\n"
      "device, reads every written partition back, switches the boot bank,\n"
      "shows the installed firmware and edits the boot loader's environment.")
elseif(UPDATE_PACKAGE STREQUAL "host")
  set(CPACK_PACKAGE_NAME ${host_package})
  set(CPACK_COMPONENTS_ALL host)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "host tools for the network camera's firmware")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "upfw-pack builds upgrade images from component files, update-sim is the\n"
      "camera's update program running on a simulated camera, and simdev\n"
      "creates, boots and inspects simulated cameras.")
else()
  message(FATAL_ERROR "UPDATE_PACKAGE is camera or host, not ${UPDATE_PACKAGE}")
endif()
# The package's architecture is the one the programs are built for.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE target_triple
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${target_triple}
                          -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
include(CPack)
