# Installation (GNUInstallDirs) and the Debian packages (CPack, one package
# per component): `cache-rebuilder` holds the command line, its man page,
# bash completion, systemd units and log rotation, and needs no Qt;
# `cache-rebuilder-gui` holds the window, its desktop entry, icon and man
# page.
#
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb
#   (cd build-deb && cpack -G DEB)
#
# An installed program recognises itself by CMAKE_INSTALL_FULL_BINDIR, which
# is compiled in, so packages are built with the prefix they install to.

if(WIN32)
  return()
endif()

set(CR_DIST ${CMAKE_CURRENT_SOURCE_DIR}/dist)
set(CR_DIST_OUT ${CMAKE_BINARY_DIR}/dist)
set(CR_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units go, relative to the prefix or absolute")

find_program(CR_GZIP gzip REQUIRED)

# Man pages and the package changelog compressed as Debian wants them:
# gzip -9 without a name or time stamp, so the bytes are reproducible.
set(CR_GZIPPED)
foreach(src man/cache-rebuilder.1 man/cache-rebuilder-gui.1 debian/changelog)
  get_filename_component(name ${src} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  set(out ${CR_DIST_OUT}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CR_DIST_OUT}
    COMMAND ${CR_GZIP} -9n -c ${CR_DIST}/${src} > ${out}
    DEPENDS ${CR_DIST}/${src} VERBATIM)
  list(APPEND CR_GZIPPED ${out})
endforeach()
add_custom_target(cr_dist_files ALL DEPENDS ${CR_GZIPPED})

foreach(unit cache-rebuilder@.service cache-rebuilder@.timer cache-rebuilder-watch@.service
             cache-rebuilder-serve.service)
  configure_file(${CR_DIST}/systemd/${unit}.in ${CR_DIST_OUT}/systemd/${unit} @ONLY)
endforeach()

# --- cache-rebuilder: the command line ---
if(TARGET cache-rebuilder)
  install(TARGETS cache-rebuilder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()
install(FILES ${CR_DIST_OUT}/cache-rebuilder.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${CR_DIST}/bash-completion/cache-rebuilder
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${CR_DIST_OUT}/systemd/cache-rebuilder@.service
              ${CR_DIST_OUT}/systemd/cache-rebuilder@.timer
              ${CR_DIST_OUT}/systemd/cache-rebuilder-watch@.service
              ${CR_DIST_OUT}/systemd/cache-rebuilder-serve.service
        DESTINATION ${CR_SYSTEMD_UNIT_DIR} COMPONENT cli)
install(FILES ${CR_DIST}/debian/copyright ${CR_DIST_OUT}/changelog.Debian.gz
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cache-rebuilder COMPONENT cli)
# A commented site file for `serve`, and the daemon's system user.
install(FILES ${CR_DIST}/examples/www.example.toml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cache-rebuilder/examples COMPONENT cli)
install(FILES ${CR_DIST}/sysusers/cache-rebuilder.conf
        DESTINATION lib/sysusers.d COMPONENT cli)
# /etc for the packages (prefix /usr); under the prefix otherwise, so that
# `cmake --install --prefix DIR` writes nothing outside DIR.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CR_LOGROTATE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
else()
  set(CR_LOGROTATE_DIR ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d)
endif()
install(FILES ${CR_DIST}/logrotate/cache-rebuilder
        DESTINATION ${CR_LOGROTATE_DIR} COMPONENT cli)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # What lintian reports of the package that is not so (see the file).
  install(FILES ${CR_DIST}/debian/cache-rebuilder.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME cache-rebuilder
          COMPONENT cli)
endif()

# --- cache-rebuilder-gui: the window ---
if(TARGET cache-rebuilder-gui)
  install(TARGETS cache-rebuilder-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  install(FILES ${CR_DIST_OUT}/cache-rebuilder-gui.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  install(FILES ${CR_DIST}/cache-rebuilder-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${CR_DIST}/cache-rebuilder.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
  # README.md: the window's two links open it until the project has a page.
  install(FILES ${CR_DIST}/debian/copyright ${CR_DIST_OUT}/changelog.Debian.gz
                ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cache-rebuilder-gui COMPONENT gui)
  set(CR_COMPONENTS cli gui)
else()
  set(CR_COMPONENTS cli)
endif()

# --- Debian packages ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cache-rebuilder)
set(CPACK_PACKAGE_VENDOR "cache-rebuilder maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "cache-rebuilder maintainers <maintainers@cache-rebuilder.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${CR_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Whatever the umask of the build, directories in the packages are 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME cache-rebuilder)
configure_file(${CR_DIST}/debian/conffiles ${CR_DIST_OUT}/debian/conffiles COPYONLY)
foreach(script postinst postrm)
  configure_file(${CR_DIST}/debian/${script} ${CR_DIST_OUT}/debian/${script} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CR_DIST_OUT}/debian/conffiles ${CR_DIST_OUT}/debian/postinst ${CR_DIST_OUT}/debian/postrm)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS logrotate)
# Loaded at run time for XML sitemaps, so the computed dependencies miss it.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libxml2")
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libxml2")
set(CPACK_COMPONENT_CLI_DESCRIPTION
"rebuild a PHP web site's static page cache from the command line
cache-rebuilder downloads a site's plain-text sitemap, requests every
listed address once with a pause so that the server regenerates that
page's cache entry, can first ask the site's cache-delete script to drop
each address, and then walks the numbered pages of every column page.

This package holds the command line for servers and cron, with systemd
units for timed and continuous runs of one site or many.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME cache-rebuilder-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_COMPONENT_GUI_DESCRIPTION
"rebuild a PHP web site's static page cache from a window
The desktop window of cache-rebuilder: four fields (site address,
cache-delete script, delay, page count), one button for a single run and
one for the continuous mode.

Its Chinese text needs a CJK font.")

include(CPack)
