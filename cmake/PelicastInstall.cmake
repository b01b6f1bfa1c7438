# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
# Under the prefix, by GNUInstallDirs:
#   <bindir>/pelicast, <bindir>/pelicast-cli
#   <libdir>/pelicast/libPelicastStd.so            the companion library, the program's own
#   <datadir>/applications/pelicast.desktop        the desktop menu entry
#   <datadir>/icons/hicolor/scalable/apps/pelicast.svg
#   <datadir>/pelicast/installed                   marks an installed program (see below)
#
# An installed program keeps its settings and lists in each user's data folder, never
# beside itself: the marker file tells it so, found at a fixed place relative to the
# program's folder. Both relative paths are compiled in, so an installation can be moved
# to another prefix (cmake --install --prefix, a package) and still find its parts.

install(TARGETS pelicast pelicast-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/pelicast.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/pelicast.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/installed
  DESTINATION ${CMAKE_INSTALL_DATADIR}/pelicast)

file(RELATIVE_PATH _pelicast_bin_to_marker ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/pelicast/installed)
file(RELATIVE_PATH _pelicast_bin_to_companion ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/pelicast)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/shell/ProgramFolder.cpp
  DIRECTORY ${PROJECT_SOURCE_DIR}/src APPEND PROPERTY COMPILE_DEFINITIONS
  PELICAST_INSTALL_MARKER="${_pelicast_bin_to_marker}")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/shell/CompanionLibrary.cpp
  DIRECTORY ${PROJECT_SOURCE_DIR}/src APPEND PROPERTY COMPILE_DEFINITIONS
  PELICAST_INSTALLED_COMPANION_DIR="${_pelicast_bin_to_companion}")

# cpack -G DEB: the package's dependencies come from dpkg-shlibdeps (Qt, ICU, the C++
# runtime). Qt's own packages bring what it loads at run time: the X11 platform plugin is
# part of libqt6gui6, and libqt6network6 depends on the OpenSSL its TLS backend opens.
set(CPACK_PACKAGE_NAME pelicast)
set(CPACK_PACKAGE_VENDOR "Pelicast")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Pelicast sends one composed e-mail message to a list of \
recipients through an SMTP server, one personalised copy per recipient, and sorts the \
addresses into those that succeeded and those that failed. It comes with pelicast-cli for \
scripts and servers.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pelicast developers <pelicast@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
