# Installation and the Debian package (CPack's DEB generator): the window, the site
# window, the command-line tool and the simulator in /usr/bin, the two menu entries with
# their icon, the AppStream metainfo, the manual pages and the copyright and changelog.
#
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-package && cd build-package && cpack -G DEB
#
# scripts/package does this. Only a native Linux build with the window installs anything.
if(WIN32 OR NOT TREVIK4_WITH_QT OR NOT TARGET trevik4 OR TREVIK4_SANITIZE OR TREVIK4_FUZZ)
    return()
endif()

include(GNUInstallDirs)

set(TREVIK4_APP_ID io.github.trevik4.Programer)
set(TREVIK4_SITE_APP_ID io.github.trevik4.Site)
set(TREVIK4_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TREVIK4_GENERATED_DOC_DIR ${PROJECT_BINARY_DIR}/packaging)
set(TREVIK4_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/trevik4)
# packaging/icon.cmake draws the PNGs for the window; they are installed from there.
set(TREVIK4_ICON_PNG_DIR ${PROJECT_BINARY_DIR}/icons)

# Programs.
set(TREVIK4_PROGRAMS trevik4 trevik4-sim)
if(TARGET trevik4-cli)
    list(APPEND TREVIK4_PROGRAMS trevik4-cli)
endif()
if(TARGET trevik4-site)
    list(APPEND TREVIK4_PROGRAMS trevik4-site)
endif()
install(TARGETS ${TREVIK4_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The list for scripts/package, which builds just these.
string(REPLACE ";" "\n" programs_lines "${TREVIK4_PROGRAMS}")
file(WRITE ${TREVIK4_GENERATED_DOC_DIR}/programs.txt "${programs_lines}\n")

# The menu entries, their icon and the metainfo.
install(FILES ${TREVIK4_PACKAGING_DIR}/${TREVIK4_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET trevik4-site)
    install(FILES ${TREVIK4_PACKAGING_DIR}/${TREVIK4_SITE_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
install(FILES ${TREVIK4_PACKAGING_DIR}/${TREVIK4_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${TREVIK4_PACKAGING_DIR}/trevik4.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
if(TREVIK4_RSVG_CONVERT)
    foreach(size 48 128)
        install(FILES ${TREVIK4_ICON_PNG_DIR}/trevik4-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME trevik4.png)
    endforeach()
endif()

# Manual pages, made by help2man from each program's --help with the sections of
# packaging/man added, then gzipped. Without help2man they are left out (scripts/package
# installs it).
find_program(TREVIK4_HELP2MAN help2man)
find_program(TREVIK4_GZIP gzip REQUIRED)
if(TREVIK4_HELP2MAN)
    set(man_name_trevik4 "configure Trevik4 access controllers over an RS-485 bus (window)")
    set(man_name_trevik4-cli "commission a bus of Trevik4 access controllers from the command line")
    set(man_name_trevik4-sim "simulated Trevik4 access controllers on a pseudo-terminal")
    set(man_sections_trevik4 trevik4.h2m serial-ports.h2m permissions.h2m)
    set(man_sections_trevik4-cli trevik4-cli.h2m serial-ports.h2m network-ports.h2m
        permissions.h2m)
    set(man_sections_trevik4-sim trevik4-sim.h2m serial-ports.h2m)
    set(manual_pages)
    foreach(program ${TREVIK4_PROGRAMS})
        if(program STREQUAL "trevik4-site")
            continue() # written by hand, below
        endif()
        set(page ${TREVIK4_GENERATED_DOC_DIR}/${program}.1)
        set(includes)
        set(include_files)
        foreach(section ${man_sections_${program}})
            list(APPEND includes --include ${TREVIK4_PACKAGING_DIR}/man/${section})
            list(APPEND include_files ${TREVIK4_PACKAGING_DIR}/man/${section})
        endforeach()
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${TREVIK4_GENERATED_DOC_DIR}
            COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                    ${TREVIK4_HELP2MAN} --no-info --no-discard-stderr
                    --version-string=${PROJECT_VERSION} --name ${man_name_${program}}
                    ${includes} --output ${page} $<TARGET_FILE:${program}>
            COMMAND ${TREVIK4_GZIP} -9nf ${page}
            DEPENDS ${program} ${include_files}
            COMMENT "Writing the manual page ${program}(1)"
            VERBATIM)
        list(APPEND manual_pages ${page}.gz)
    endforeach()
    # The site window's page is written by hand (packaging/man/trevik4-site.1.in) with the
    # serial-port and permission sections of the others; its date, like help2man's, is
    # SOURCE_DATE_EPOCH's when that is set.
    if(TARGET trevik4-site)
        set(TREVIK4_MAN_SHARED_SECTIONS)
        foreach(section serial-ports.h2m network-ports.h2m permissions.h2m)
            set(section_file ${TREVIK4_PACKAGING_DIR}/man/${section})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${section_file})
            file(READ ${section_file} section_text)
            # help2man's "[TITLE]" lines are the page's ".SH TITLE" lines.
            string(REGEX REPLACE "\n\\[([A-Z ]+)\\]\n" "\n.SH \"\\1\"\n" section_text
                   "\n${section_text}")
            string(APPEND TREVIK4_MAN_SHARED_SECTIONS "${section_text}")
        endforeach()
        string(STRIP "${TREVIK4_MAN_SHARED_SECTIONS}" TREVIK4_MAN_SHARED_SECTIONS)
        string(TIMESTAMP TREVIK4_MAN_DATE "%B %Y" UTC)
        set(page ${TREVIK4_GENERATED_DOC_DIR}/trevik4-site.1)
        configure_file(${TREVIK4_PACKAGING_DIR}/man/trevik4-site.1.in ${page} @ONLY)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${TREVIK4_GZIP} -9nc ${page} > ${page}.gz
            DEPENDS ${page}
            COMMENT "Compressing the manual page trevik4-site(1)")
        list(APPEND manual_pages ${page}.gz)
    endif()
    add_custom_target(trevik4_manual_pages ALL DEPENDS ${manual_pages})
    install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found: the manual pages are not made (scripts/package "
                   "installs it)")
endif()

# The copyright file (machine-readable), and the changelog, gzipped as Debian keeps it.
set(changelog ${TREVIK4_GENERATED_DOC_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${TREVIK4_PACKAGING_DIR}/changelog
            ${TREVIK4_GENERATED_DOC_DIR}/changelog
    COMMAND ${TREVIK4_GZIP} -9nf ${TREVIK4_GENERATED_DOC_DIR}/changelog
    DEPENDS ${TREVIK4_PACKAGING_DIR}/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(trevik4_changelog ALL DEPENDS ${changelog})
install(FILES ${TREVIK4_PACKAGING_DIR}/copyright ${changelog} DESTINATION ${TREVIK4_DOC_DIR})

# The README and the guides with their pictures, laid out as in the source tree so that
# every link between them holds (the manual pages point to them there).
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TREVIK4_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TREVIK4_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# The Debian package: trevik4_<version>_amd64.deb, its dependencies computed from the
# binaries by dpkg-shlibdeps; the platform plugins and the window's fonts are named here,
# since no binary links them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trevik4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trevik4 Programer developers")
set(CPACK_PACKAGE_CONTACT
    "Trevik4 Programer maintainers <maintainers@users.noreply.c-seed-deb37792.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for Trevik4 access controllers on RS-485")
# The summary is the synopsis line; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Configures Velmora Trevik4 access controllers over an RS-485 serial bus,
through a USB RS-485 adapter or a built-in serial port.

 * trevik4: the window (Polish texts), for one controller at a time: reads
   and writes its configuration memory, fetches card codes from its reader,
   opens doors, and keeps configurations in .tvk files;
 * trevik4-site: the site window (Polish texts), for a whole bus: scans it,
   backs every controller up into a folder, compares, writes them from the
   folder after a confirmation that lists each one's changes, and restores a
   kept memory;
 * trevik4-cli: commissions a whole bus from the command line: finds the
   controllers that answer, backs them up, writes many of them from files
   and verifies each write by reading it back;
 * trevik4-sim: simulated controllers on a pseudo-terminal, to learn the
   tool and rehearse a site without hardware.
")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/trevik4/trevik4-programer")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Files and folders as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
