# Installs a build into a scratch prefix, checks what landed there and runs
# the installed program on the default software key. Then packs the build
# and checks that the archive holds the program.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=bin/tq_test -DEXPECT_FILES=a|b|c
#         [-DEXACT=ON] [-DLAUNCHER=wine] [-DLONE=ON]
#         [-DKEY_DIR=lib/tqcfg-softkey -DREADELF=readelf]
#         [-DCOMMANDS_TEST=tests/commands_test] [-DEMULATOR=qemu-aarch64] -P this
# EXACT: the install holds these files and no others.
# LONE: the program runs from a folder that holds only it and its key library.
# KEY_DIR (Linux): the installed program has no run path to this folder of
# the software key, fails to start without it on the loader's path, and runs
# on it through the installed tqsoftkey.
# COMMANDS_TEST: the tests of tqtrace and tqsoftkey, run on the installed
# commands.
# EMULATOR (Linux): runs the programs of a cross build, COMMANDS_TEST among
# them, and the program under the installed tqsoftkey.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# check_run(WHAT): the last run printed the two reads of the script below.
function(check_run what)
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
    if(NOT out STREQUAL "Serial number: 7 (0)\nSerial number: 7 (1)\n" OR NOT err STREQUAL "tq_get_serial failed\n")
        message(FATAL_ERROR "${what} wrote:\n${out}and on standard error:\n${err}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
string(REPLACE "|" ";" expect_files "${EXPECT_FILES}")
foreach(file IN LISTS expect_files)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "the install has no ${file}")
    endif()
endforeach()
if(EXACT)
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
    list(REMOVE_ITEM installed ${expect_files})
    if(installed)
        message(FATAL_ERROR "the install has files it should not: ${installed}")
    endif()
endif()

set(program ${PREFIX}/${PROGRAM})
if(LONE)
    cmake_path(GET program PARENT_PATH bin)
    file(GLOB dlls ${bin}/*.dll)
    file(MAKE_DIRECTORY ${PREFIX}/lone)
    file(COPY ${program} ${dlls} DESTINATION ${PREFIX}/lone)
    cmake_path(GET program FILENAME name)
    set(program ${PREFIX}/lone/${name})
endif()

set(ENV{TQCFG_SCRIPT} "reads=2x7")
unset(ENV{TQCFG_TRACE})
unset(ENV{LD_LIBRARY_PATH})
if(KEY_DIR)
    # The installed program loads the libtqcfg.so.1 the loader finds, so
    # that a vendor's library there is never shadowed by the software key.
    run(${READELF} -d ${program})
    if(out MATCHES "R(UN)?PATH[^\n]*tqcfg-softkey")
        message(FATAL_ERROR "the installed ${program} has a run path to the software key:\n${out}")
    endif()
    execute_process(COMMAND /sbin/ldconfig -p OUTPUT_VARIABLE loader_cache)
    file(GLOB system_keys /lib/libtqcfg.so.1 /usr/lib/libtqcfg.so.1 /lib/*/libtqcfg.so.1 /usr/lib/*/libtqcfg.so.1)
    if(loader_cache MATCHES "libtqcfg\\.so\\.1 " OR system_keys)
        message(STATUS "this machine has a libtqcfg.so.1 on the loader's path: the run without the software key is left out")
    else()
        run_status(${EMULATOR} ${program})
        # The loader names the library it did not find, in words of its own.
        if(NOT status EQUAL 127 OR NOT err MATCHES "libtqcfg\\.so\\.1")
            message(FATAL_ERROR "the installed ${program}, with no libtqcfg.so.1 on the loader's path, ended with '${status}' and wrote:\n${out}and on standard error:\n${err}")
        endif()
    endif()
    cmake_path(GET program PARENT_PATH bin)
    set(LAUNCHER ${bin}/tqsoftkey ${EMULATOR})
endif()
run(${LAUNCHER} ${program} WORKING_DIRECTORY ${PREFIX})
check_run("the installed ${program}")

if(COMMANDS_TEST)
    cmake_path(GET program PARENT_PATH bin)
    run(${CMAKE_COMMAND} -E env TQ_TEST_COMMANDS=${bin}
        TQ_TEST_KEY=${PREFIX}/${KEY_DIR}/libtqcfg.so.1
        TQ_TEST_SPY_DIR=${PREFIX}/${KEY_DIR}/../tqcfg-spy TQ_TEST_EMULATOR=${EMULATOR}
        ${EMULATOR} ${COMMANDS_TEST})
endif()

run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${PREFIX}/package)
file(GLOB archives ${PREFIX}/package/*.zip ${PREFIX}/package/*.tar.gz)
list(LENGTH archives count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made '${archives}': expected one archive")
endif()
run(${CMAKE_COMMAND} -E tar tf ${archives})
cmake_path(GET PROGRAM FILENAME name)
if(NOT out MATCHES "/bin/${name}\n" OR NOT out MATCHES "README.md\n")
    message(FATAL_ERROR "${archives} lacks bin/${name} or README.md:\n${out}")
endif()
message(STATUS "installed, ran and packed: ${archives}")
