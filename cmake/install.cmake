# What `cmake --install` (make install) puts on a machine, and the Debian
# package made of it (cpack, make package):
#   bin/updpack                              the publisher's tool
#   lib/updzolt/updzolt                      the bare updater, input of `updpack build`
#   share/man/man1/updpack.1.gz, UPDZOLT.EXE.1.gz   generated from the programs' help
#   share/bash-completion/completions/updpack
#   share/doc/updzolt/README.md, LICENSE, ..., docs/ (the guides and the screen pictures)
install(TARGETS updzolt RUNTIME DESTINATION ${UPDZ_UPDATER_INSTALL_DIR})
install(FILES README.md LICENSE CHANGELOG.md SECURITY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")
if(NOT TARGET updpack)
  return()
endif()
install(TARGETS updpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES dist/updpack.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME updpack)

# The build tree gets the installation's layout for the updater too, so that
# build/bin/updpack finds build/lib/updzolt/updzolt as an installed one does.
set(updater_beside_tools ${PROJECT_BINARY_DIR}/${UPDZ_UPDATER_INSTALL_DIR})
add_custom_target(updater_beside_tools ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${updater_beside_tools}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:updzolt> ${updater_beside_tools}/
  DEPENDS updzolt
  COMMENT "")

if(CMAKE_CROSSCOMPILING)
  return()  # the pages come from running the programs
endif()

# Manual pages: help2man turns each program's --help into a page, with the
# sections of dist/*.h2m; updpack's page also gets every command's help.
find_program(UPDZ_HELP2MAN help2man)
if(NOT UPDZ_HELP2MAN)
  message(FATAL_ERROR "help2man is missing (Debian package help2man; make deps installs it)")
endif()
set(man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})  # help2man writes into it and does not create it
set(man_script ${PROJECT_SOURCE_DIR}/cmake/man-page.cmake)
# The examples of each updpack command, appended to its help in the page.
file(GLOB updpack_command_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dist/updpack-*.roff)
add_custom_command(OUTPUT ${man_dir}/updpack.1.gz
  COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${UPDZ_HELP2MAN} -DPROGRAM=$<TARGET_FILE:updpack>
          -DNAME=updpack -DVERSION=${PROJECT_VERSION} -DCOMMANDS=ON
          "-DSUMMARY=make difference files and build and check UPDZOLT.EXE update packages"
          -DINCLUDE=${PROJECT_SOURCE_DIR}/dist/updpack.h2m -DOUT=${man_dir}/updpack.1
          -DJSON_KEYS=${PROJECT_SOURCE_DIR}/docs/publishing.md
          -P ${man_script}
  DEPENDS updpack ${man_script} dist/updpack.h2m ${updpack_command_pages} docs/publishing.md
  COMMENT "Manual page updpack.1")
add_custom_command(OUTPUT ${man_dir}/UPDZOLT.EXE.1.gz
  COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${UPDZ_HELP2MAN} -DPROGRAM=$<TARGET_FILE:updzolt>
          -DNAME=UPDZOLT.EXE -DVERSION=${PROJECT_VERSION} -DCOMMANDS=OFF
          "-DSUMMARY=update ZOLT.EXE in the current directory to a new release"
          -DINCLUDE=${PROJECT_SOURCE_DIR}/dist/UPDZOLT.EXE.h2m -DOUT=${man_dir}/UPDZOLT.EXE.1
          -P ${man_script}
  DEPENDS updzolt ${man_script} dist/UPDZOLT.EXE.h2m
  COMMENT "Manual page UPDZOLT.EXE.1")
add_custom_target(man_pages ALL DEPENDS ${man_dir}/updpack.1.gz ${man_dir}/UPDZOLT.EXE.1.gz)
install(FILES ${man_dir}/updpack.1.gz ${man_dir}/UPDZOLT.EXE.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: the installation above under /usr.
# cpack installs without building first (make package builds, then packs):
# the install test packs the build it tests, while other tests run from it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME updzolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tovalin Software <support@tovalin.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-contained updater for ZOLT and its publisher's tool")
set(CPACK_PACKAGE_DESCRIPTION "updpack makes MDF difference files between releases of ZOLT.EXE
and builds UPDZOLT.EXE, the updater with an update package appended, from
the bare updater installed with it; it also checks a built package.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
