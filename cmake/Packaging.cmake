# What the program needs to run, and how it is shipped.

# tr_program: the client, Dunmere and the staged resources, without any test or benchmark.
# scripts/run.sh builds only this.
add_custom_target(tr_program)
# Installing (and so packaging) builds nothing beyond what was built: package-deb builds
# tr_program first, not every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_dependencies(tr_program tavrin-x dunmere dunmere_stage tavrin_resources tavrin_translations)

# --- Install rules beyond the programs' own (those are beside their targets): the icon, the
# AppStream metadata, the manual page and the Debian documentation files.
set(TR_PACKAGE_MAINTAINER "Tavrin X Maintainers <tavrin-x@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(TR_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(TR_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${TR_PACKAGING_OUT}")
# The AppStream id is reverse DNS; the desktop entry keeps its short name (start at login copies it).
set(TR_APPSTREAM_ID org.example.TavrinX)
configure_file("${TR_PACKAGING_DIR}/${TR_APPSTREAM_ID}.metainfo.xml" "${TR_PACKAGING_OUT}/${TR_APPSTREAM_ID}.metainfo.xml" @ONLY)
# A native package (no Debian revision) names its changelog changelog.gz.
configure_file("${TR_PACKAGING_DIR}/changelog.in" "${TR_PACKAGING_OUT}/changelog" @ONLY)
foreach(page tavrin-x.1 dunmere.1)
  configure_file("${TR_PACKAGING_DIR}/${page}" "${TR_PACKAGING_OUT}/${page}" COPYONLY)
endforeach()
# Debian keeps the changelog and manual pages compressed, without a time stamp (-n).
find_program(TR_GZIP gzip REQUIRED)
foreach(file changelog tavrin-x.1 dunmere.1)
  execute_process(COMMAND "${TR_GZIP}" -9nf "${file}" WORKING_DIRECTORY "${TR_PACKAGING_OUT}")
endforeach()

install(FILES "${TR_PACKAGING_DIR}/tavrin-x.svg" DESTINATION share/icons/hicolor/scalable/apps)
install(FILES "${TR_PACKAGING_OUT}/${TR_APPSTREAM_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${TR_PACKAGING_OUT}/tavrin-x.1.gz" "${TR_PACKAGING_OUT}/dunmere.1.gz" DESTINATION share/man/man1)
install(FILES "${TR_PACKAGING_DIR}/copyright" "${TR_PACKAGING_OUT}/changelog.gz"
        DESTINATION share/doc/tavrin-x)
# Chromium's flags for its pages' accessibility tree; the package links it into /etc/chromium.d.
install(FILES "${TR_PACKAGING_DIR}/chromium/tavrin-x" DESTINATION share/tavrin-x/chromium.d)
# Dunmere as a service of one account on a shared PostgreSQL database; not enabled by the package.
install(FILES "${TR_PACKAGING_DIR}/systemd/dunmere@.service" DESTINATION lib/systemd/system)

# --- The Debian package: `cpack -G DEB` in the build folder, or `cmake --build build --target
# package-deb`, writes tavrin-x_<version>_amd64.deb there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin-x)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal time tracking sensor with a local server")
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrin X runs in the background of a desktop session, on X11 and on Wayland
(sway, KDE Plasma, GNOME). It records which application and which document or
web page is in front, and when the user is away, and sends every event to
Dunmere, the local tracking server it starts itself. Dunmere keeps the events
in SQLite and shows the day in a web app on the loopback address. The windows
and the menu speak English and German.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the binaries (dpkg-shlibdeps); the rest is what the programs start or
# talk to at run time: the accessibility bus for document and page addresses, xdg-open for the
# web app, /bin/sh for Dunmere's start script; the reports' charts come from libjs-chart.js.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "at-spi2-core, dbus-user-session | dbus-x11, xdg-utils")
# Qt's own German (its standard buttons and file dialogs) comes with qt6-translations-l10n.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjs-chart.js, qt6-translations-l10n")
# `dunmere --database … --backup` runs pg_dump, for a Dunmere kept in PostgreSQL.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${TR_PACKAGING_DIR}/chromium/postinst;${TR_PACKAGING_DIR}/chromium/postrm")
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGE_FILE_NAME "tavrin-x_${PROJECT_VERSION}_amd64")
include(CPack)

add_custom_target(package-deb
  COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  COMMENT "Building the Debian package tavrin-x_${PROJECT_VERSION}_amd64.deb"
  VERBATIM)
add_dependencies(package-deb tr_program)
