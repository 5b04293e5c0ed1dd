# The Debian package: cpack -G DEB in a configured build directory (scripts/package.sh).
include(GNUInstallDirs)

# Installs FILE compressed as Debian wants changelogs and manual pages: gzip -9, no name or time.
# The compressed file lies in the build tree under its destination, so that the pages of two
# languages, both named mouse-coords.1, stay apart.
function(install_gzipped file destination)
    get_filename_component(name ${file} NAME)
    set(folder ${CMAKE_BINARY_DIR}/gzipped/${destination})
    set(gzipped ${folder}/${name}.gz)
    add_custom_command(OUTPUT ${gzipped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND gzip -9 -n -c ${file} > ${gzipped}
        DEPENDS ${file})
    string(MAKE_C_IDENTIFIER "gzip_${destination}/${name}" target)
    add_custom_target(${target} ALL DEPENDS ${gzipped})
    install(FILES ${gzipped} DESTINATION ${destination})
endfunction()

# Debian wants the copyright and a compressed changelog in the package's doc folder.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/mouse-coords)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${doc_dir})
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/changelog ${doc_dir})
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/mouse-coords.1 ${CMAKE_INSTALL_MANDIR}/man1)
install_gzipped(${CMAKE_CURRENT_LIST_DIR}/ja/mouse-coords.1 ${CMAKE_INSTALL_MANDIR}/ja/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mouse-coords)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "The mouse-coords developers <mouse-coords@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record where the mouse pointer is on the screen")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A small desktop tool for X11 and Wayland sessions \
with a Japanese\nwindow: type how many samples to take and how many seconds to wait before \
each,\npress Start, and it lists the pointer's position on the whole screen, one\nnumbered \
line per sample. With options it runs in a terminal and writes the\nreadings to standard \
output, as lines, plain numbers, CSV or JSON Lines.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binary itself, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its X11 platform plugin and its Japanese catalogue at run time, and the input rules
# ICU, for a text beyond ASCII, so no linked library names their packages.
string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, libicu${icu_major}")
# Without a CJK font the Japanese captions show as empty boxes; without Qt's Wayland platform
# plugin the window can't open in a Wayland session that has no X server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-wayland")
include(CPack)
