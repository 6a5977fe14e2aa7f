# Installs the Windows build into a scratch folder and packs it, and checks
# that both leave the programs alone in bin/ (tq_test and tqcheck): Windows
# looks in a program's own folder first, so a software key there would
# answer in place of the key library installed on the machine. The installed program runs once with
# the software key copied beside it, and once where it is installed, where
# with no key library on the machine it cannot start.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DLAUNCHER=wine -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
set(dll libtqcfg-1-1.dll)
set(expected_files
    bin/tq_test.exe bin/tqcheck.exe softkey/${dll} spy/${dll} lib/${dll}.a include/tqcore/tqcore.h
    lib/cmake/tqcfg/tqcfgConfig.cmake lib/cmake/tqcfg/tqcfgConfigVersion.cmake
    lib/cmake/tqcfg/tqcfgTargets.cmake lib/cmake/tqcfg/toolchain-mingw-x86_64.cmake
    share/doc/tq_test/README.md)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# `files`, paths relative to the top of the install or archive `where`, hold
# the expected files, nothing in bin/ but the program, and the key library's
# DLL only in softkey/ and spy/.
function(check_layout where files)
    foreach(file IN LISTS expected_files)
        if(NOT file IN_LIST files)
            message(FATAL_ERROR "${where} has no ${file}; it holds:\n${files}")
        endif()
    endforeach()
    foreach(file IN LISTS files)
        if(file MATCHES "^bin/" AND NOT file MATCHES "^bin/(tq_test|tqcheck)\\.exe$")
            message(FATAL_ERROR "${where} has ${file} beside the programs: bin/ holds tq_test and tqcheck alone")
        endif()
        if(file MATCHES "(^|/)${dll}$" AND NOT file MATCHES "^(softkey|spy)/${dll}$")
            message(FATAL_ERROR "${where} has ${file}: the key library's DLL belongs in softkey/ or spy/ only")
        endif()
    endforeach()
endfunction()

set(prefix ${SCRATCH}/install)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
check_layout("the install" "${installed}")

unset(ENV{WINEPATH})
unset(ENV{TQCFG_TRACE})
set(ENV{TQCFG_SCRIPT} "reads=2x7")

# The way to try the program without a key: the software key beside it.
set(tried ${SCRATCH}/with-softkey)
file(COPY ${prefix}/bin/tq_test.exe ${prefix}/softkey/${dll} DESTINATION ${tried})
run(${LAUNCHER} ${tried}/tq_test.exe WORKING_DIRECTORY ${tried})
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT out STREQUAL "Serial number: 7 (0)\nSerial number: 7 (1)\n" OR NOT err STREQUAL "tq_get_serial failed\n")
    message(FATAL_ERROR "${tried}/tq_test.exe wrote:\n${out}and on standard error:\n${err}")
endif()

# Run where it is installed, with no key library on the machine, the program
# finds none and does not start: Wine says so with a non-zero status (53
# here), and with WINEDEBUG=-all says nothing more.
set(installed_program ${prefix}/bin/tq_test.exe)
run_status(${LAUNCHER} ${installed_program} WORKING_DIRECTORY ${prefix}/bin)
if(NOT status OR NOT out STREQUAL "")
    message(FATAL_ERROR "${installed_program}, with no key library on the machine, started "
                        "(status ${status}) and wrote:\n${out}and on standard error:\n${err}")
endif()

set(packages ${SCRATCH}/package)
run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${packages})
file(GLOB archives ${packages}/*.zip)
list(LENGTH archives count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made '${archives}': expected one ZIP")
endif()
run(${CMAKE_COMMAND} -E tar tf ${archives})
# The archive's entries, under its top folder, without the folders' own.
string(REGEX REPLACE "\n$" "" entries "${out}")
string(REPLACE "\n" ";" entries "${entries}")
list(FILTER entries EXCLUDE REGEX "/$")
list(TRANSFORM entries REPLACE "^[^/]+/(.*)$" "\\1")
check_layout("${archives}" "${entries}")
message(STATUS "installed, ran alone and with the software key, and packed: ${archives}")
