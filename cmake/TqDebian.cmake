# The Debian packages, one per install component: tqcfg-softkey (the program
# and the commands tqtrace, tqsoftkey and tqcheck, the software key's run-time files
# in their private folder, the spy, the manual pages) and tqcfg-softkey-dev (header, unversioned .so, tqcfg.pc, the
# CMake package). The run-time package is named for what it holds, never
# after the library's soname, so that it never replaces or shadows a vendor's
# package of the real libtqcfg.so.1. Made from a build of the deb preset,
# which installs under /usr with Debian's multiarch library folder and sets
# TQ_DEBIAN_PACKAGE for the files below.

# cpack -G DEB reads the binaries with file and their dependencies with
# dpkg-shlibdeps, and the packages are then checked with lintian: a build
# that makes the packages names every one of them that is missing, in one
# line with what installs them, and stops before it builds anything.
# VARIABLE|PACKAGE|TOOL.
set(tq_debian_tools
    "TQ_FILE|file|file"
    "TQ_DPKG_SHLIBDEPS|dpkg-dev|dpkg-shlibdeps"
    "TQ_LINTIAN|lintian|lintian"
)
if(TQ_DEBIAN_PACKAGE)
    set(tq_missing_tools "")
    set(tq_missing_packages "")
    foreach(entry IN LISTS tq_debian_tools)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 variable)
        list(GET entry 1 package)
        list(GET entry 2 tool)
        find_program(${variable} NAMES ${tool})
        if(NOT ${variable})
            list(APPEND tq_missing_tools ${tool})
            list(APPEND tq_missing_packages ${package})
        endif()
    endforeach()
    if(tq_missing_tools)
        list(JOIN tq_missing_tools ", " tq_missing_tools)
        list(JOIN tq_missing_packages " " tq_missing_packages)
        message(NOTICE "The Debian packages need ${tq_missing_tools}, which this machine lacks: install them with tools/deps --all, or apt-get install ${tq_missing_packages}")
        message(FATAL_ERROR "The Debian packages' tools are missing: ${tq_missing_tools}")
    endif()
endif()

# The packages are for the target's architecture, which dpkg-architecture
# names from its multiarch triplet; cpack alone would take the host's.
# TQ_DEBIAN_ARCHITECTURE names it to the package test.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    set(tq_ask_architecture dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH)
else()
    set(tq_ask_architecture dpkg --print-architecture)
endif()
execute_process(COMMAND ${tq_ask_architecture} OUTPUT_VARIABLE TQ_DEBIAN_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(TQ_DEBIAN_PACKAGE AND NOT TQ_DEBIAN_ARCHITECTURE)
    message(FATAL_ERROR "'${tq_ask_architecture}' names no Debian architecture for the packages: install dpkg-dev (tools/deps --all)")
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TQ_DEBIAN_ARCHITECTURE})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tq_test developers <tq_test@example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE tqcfg-softkey)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tqcfg-softkey)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME tqcfg-softkey-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tqcfg-softkey (= ${PROJECT_VERSION})")
# tqsoftkey and tqtrace tell a program's key library by the calls it
# defines, which they read with nm.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "binutils")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "console test of a key library's serial-number read, with a software key
tq_test starts the key library, opens the first key and reads its serial
number back to back, one numbered line per read, until a read fails.
This package also holds the software key, a library that simulates a key,
in a private folder off the loader's path, and the spy, which traces each
call on its way to a key library. Run a program on the software key with
tqsoftkey PROGRAM, and trace its calls with tqtrace -o FILE PROGRAM.
tqcheck checks a key library against the contract of its header, each
case in a process of its own, and times its calls.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "software key library for tq_test - development files
The header tqcore/tqcore.h, the CMake package tqcfg and tqcfg.pc, to build
a program against the software key, which simulates a key.")
# Dependencies from the binaries' own needs; libtqcfg.so.1 is found in the
# package itself, ahead of any vendor library on the system's path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${TQ_SOFTKEY_INSTALL_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/TqCPackOptions.cmake)

# tq_debian_doc_files(PACKAGE COMPONENT): the copyright, in Debian's
# machine-readable format, and the changelog that every package carries in
# /usr/share/doc/PACKAGE.
function(tq_debian_doc_files package component)
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

if(TQ_DEBIAN_PACKAGE)
    # The copyright takes its text from LICENSE: the notice as Copyright, the
    # rest as the license, each line indented and blank lines as " .".
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE tq_license)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" tq_notice "${tq_license}")
    string(REPLACE ", " " " tq_copyright_holders "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*\nRedistribution" "Redistribution" tq_license_text "${tq_license}")
    string(STRIP "${tq_license_text}" tq_license_text)
    string(REGEX REPLACE "\n" "\n " tq_license_text " ${tq_license_text}")
    string(REGEX REPLACE "\n +\n" "\n .\n" tq_license_text "${tq_license_text}")
    configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

    # Debian wants the changelog and the manual pages compressed without a
    # name or time stamp in the header, so that the package is reproducible.
    configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
    set(tq_gzipped ${PROJECT_BINARY_DIR}/debian/changelog.gz)
    add_custom_command(OUTPUT ${tq_gzipped}
        COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${tq_gzipped}
        DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
    foreach(page IN ITEMS tq_test.1 tqtrace.1 tqsoftkey.1 tqcheck.1 tqcfg.7 tqspy.7)
        set(gzipped ${PROJECT_BINARY_DIR}/man/${page}.gz)
        add_custom_command(OUTPUT ${gzipped}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${gzipped}
            DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} VERBATIM)
        list(APPEND tq_gzipped ${gzipped})
    endforeach()
    add_custom_target(tq_debian_files ALL DEPENDS ${tq_gzipped})
endif()
