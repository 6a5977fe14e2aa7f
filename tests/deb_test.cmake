# The Debian packages: builds this project with the deb preset, packs it
# with cpack -G DEB, and checks the two packages: lintian finds no error or
# warning, their names, dependency and files are the ones below (nothing on
# the loader's path: the software key must never shadow a vendor's
# libtqcfg.so.1), and the program, extracted with dpkg -x, runs on the
# extracted software key through the extracted tqsoftkey. COMMANDS_TEST, the
# tests of tqtrace and tqsoftkey, runs on the extracted commands.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DMULTIARCH=x86_64-linux-gnu -DARCH=amd64
#         -DVERSION=1.1.0 -DLINTIAN=lintian -DCOMMANDS_TEST=commands_test
#         -DDOCUMENTS=README.md|man/tq_test.1 -DEXAMPLES=tests/doc_examples.sh
#         [-DTOOLCHAIN=file -DEMULATOR=qemu-aarch64] -P this
# ARCH is the packages' Debian architecture, in their names and control
# files. The documents' examples of the installed programs then run on the
# extracted package. A cross build's packages are built with TOOLCHAIN and
# run under EMULATOR; the examples, run as a user types them, are left out.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(build ${SCRATCH}/build)
if(TOOLCHAIN)
    set(toolchain --toolchain ${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} --preset deb -B ${build} ${toolchain} WORKING_DIRECTORY ${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${build})
run(cpack -G DEB --config ${build}/CPackConfig.cmake -B ${SCRATCH}/packages)

set(lib usr/lib/${MULTIARCH})
set(runtime_deb ${SCRATCH}/packages/tqcfg-softkey_${VERSION}_${ARCH}.deb)
set(dev_deb ${SCRATCH}/packages/tqcfg-softkey-dev_${VERSION}_${ARCH}.deb)
set(runtime_files
    usr/bin/tq_test
    usr/bin/tqtrace
    usr/bin/tqsoftkey
    usr/bin/tqcheck
    ${lib}/tqcfg-softkey/libtqcfg.so.1
    ${lib}/tqcfg-softkey/libtqcfg.so.${VERSION}
    ${lib}/tqcfg-spy/libtqcfg.so.1
    ${lib}/tqcfg-spy/libtqcfg.so.${VERSION}
    usr/share/doc/tqcfg-softkey/README.md
    usr/share/doc/tqcfg-softkey/changelog.gz
    usr/share/doc/tqcfg-softkey/copyright
    usr/share/man/man1/tq_test.1.gz
    usr/share/man/man1/tqtrace.1.gz
    usr/share/man/man1/tqsoftkey.1.gz
    usr/share/man/man1/tqcheck.1.gz
    usr/share/man/man7/tqcfg.7.gz
    usr/share/man/man7/tqspy.7.gz
)
# The documents that the README links to, beside it.
file(GLOB documents RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/doc/*.md)
list(TRANSFORM documents PREPEND usr/share/doc/tqcfg-softkey/)
list(APPEND runtime_files ${documents})
set(dev_files
    usr/include/tqcore/tqcore.h
    ${lib}/cmake/tqcfg/tqcfgConfig.cmake
    ${lib}/cmake/tqcfg/tqcfgConfigVersion.cmake
    ${lib}/cmake/tqcfg/tqcfgTargets.cmake
    ${lib}/pkgconfig/tqcfg.pc
    ${lib}/tqcfg-softkey/libtqcfg.so
    usr/share/doc/tqcfg-softkey-dev/changelog.gz
    usr/share/doc/tqcfg-softkey-dev/copyright
)

file(GLOB debs ${SCRATCH}/packages/*.deb)
list(SORT debs)
if(NOT debs STREQUAL "${dev_deb};${runtime_deb}")
    message(FATAL_ERROR "cpack made '${debs}': expected ${runtime_deb} and ${dev_deb}")
endif()

# Errors and warnings fail; lintian's notes (I:) on the compiler's own
# choices, such as no bindnow, do not.
run(${LINTIAN} --fail-on error,warning ${debs})
if(out MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian:\n${out}")
endif()

# check_package(DEB NAME SYNOPSIS DEPENDS FILES...): the package's name, its
# own synopsis, the part of its Depends that this project sets, and every
# file and link it holds.
function(check_package deb name synopsis depends)
    run(dpkg-deb -f ${deb} Package Architecture Description Depends)
    if(NOT out MATCHES "^Package: ${name}\nArchitecture: ${ARCH}\nDescription: ${synopsis}\n"
       OR NOT out MATCHES "Depends: [^\n]*${depends}")
        message(FATAL_ERROR "${deb} is not ${name} for ${ARCH}, '${synopsis}', depending on ${depends}:\n${out}")
    endif()
    run(dpkg-deb -c ${deb})
    string(REGEX MATCHALL "\\./[^\n]*[^/](\n|$)" entries "${out}")
    set(files "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\\./| -> .*|\n" "" entry "${entry}")
        list(APPEND files ${entry})
    endforeach()
    list(SORT files)
    set(expected ${ARGN})
    list(SORT expected)
    if(NOT files STREQUAL expected)
        message(FATAL_ERROR "${deb} holds:\n${files}\nexpected:\n${expected}")
    endif()
    list(FILTER files INCLUDE REGEX "^(usr/)?lib/([^/]+/)?libtqcfg")
    if(files)
        message(FATAL_ERROR "${deb} puts ${files} on the loader's path")
    endif()
endfunction()
check_package(${runtime_deb} tqcfg-softkey
    "console test of a key library's serial-number read, with a software key"
    "binutils[^\n]*libc6" ${runtime_files})
check_package(${dev_deb} tqcfg-softkey-dev
    "software key library for tq_test - development files"
    "tqcfg-softkey \\(= ${VERSION}\\)" ${dev_files})

set(root ${SCRATCH}/root)
run(dpkg -x ${runtime_deb} ${root})
set(ENV{TQCFG_SCRIPT} "reads=2x7")
unset(ENV{TQCFG_TRACE})
unset(ENV{LD_LIBRARY_PATH})
run(${root}/usr/bin/tqsoftkey ${EMULATOR} ${root}/usr/bin/tq_test)
if(NOT out STREQUAL "Serial number: 7 (0)\nSerial number: 7 (1)\n" OR NOT err STREQUAL "tq_get_serial failed\n")
    message(FATAL_ERROR "the packaged tq_test wrote:\n${out}and on standard error:\n${err}")
endif()
if(NOT EMULATOR)
    string(REPLACE "|" ";" documents "${DOCUMENTS}")
    run(${EXAMPLES} installed ${root}/usr ${SCRATCH}/examples ${documents})
endif()
run(${CMAKE_COMMAND} -E env TQ_TEST_COMMANDS=${root}/usr/bin
    TQ_TEST_KEY=${root}/${lib}/tqcfg-softkey/libtqcfg.so.1
    TQ_TEST_SPY_DIR=${root}/${lib}/tqcfg-spy TQ_TEST_EMULATOR=${EMULATOR} ${EMULATOR} ${COMMANDS_TEST})
message(STATUS "packed, linted and ran: ${debs}")
