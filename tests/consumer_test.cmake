# A user's program built against the installed software key, both ways a
# user builds: through the CMake package (find_package(tqcfg), with
# CMAKE_PREFIX_PATH or tqcfg_DIR) and, given PKG_CONFIG, through tqcfg.pc (with
# PKG_CONFIG_PATH); each program then runs on the installed software key.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DCONSUMER_DIR=tests/consumer
#         -DKEY_DIR=lib/tqcfg-softkey [-DLIBRARY_PATH_VARIABLE=LD_LIBRARY_PATH]
#         [-DPKG_CONFIG=pkg-config -DCC=cc -DPC_DIR=lib/pkgconfig]
#         [-DTOOLCHAIN=file -DPACKAGE_DIR=lib/cmake/tqcfg] [-DLAUNCHER=wine]
#         [-DCOMMANDS=bin] -P this
# KEY_DIR is the install's folder of the key library, put on
# LIBRARY_PATH_VARIABLE (WINEPATH for a program run under Wine). A cross
# toolchain that keeps find_package in the target's root folder re-roots
# CMAKE_PREFIX_PATH there, so a cross build names the install's package
# folder PACKAGE_DIR by tqcfg_DIR instead, as a user's cross build would.
# COMMANDS (Linux) is the install's folder of tqsoftkey and tqtrace: each
# program runs on the software key through tqsoftkey, as a user runs it, and
# once more traced through tqtrace.
cmake_minimum_required(VERSION 3.25)
if(NOT LIBRARY_PATH_VARIABLE)
    set(LIBRARY_PATH_VARIABLE LD_LIBRARY_PATH)
endif()
if(TOOLCHAIN)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# check_consumer(PROGRAM HOW): the program made the five calls on the
# scripted key, each with the result the script gives.
set(ENV{TQCFG_SCRIPT} "reads=7 fail=close")
unset(ENV{TQCFG_TRACE})
function(check_consumer program how)
    if(COMMANDS)
        set(commands ${prefix}/${COMMANDS})
        run(${commands}/tqsoftkey ${program})
        set(untraced "${out}")
        run(${commands}/tqsoftkey ${commands}/tqtrace -o ${SCRATCH}/consumer.trace ${program})
        file(READ ${SCRATCH}/consumer.trace trace)
        if(NOT out STREQUAL untraced OR NOT trace MATCHES "\ntq_release\\(\\) -> 1 us=[0-9]+\n$")
            message(FATAL_ERROR "the program built ${how}, traced, wrote:\n${out}and traced:\n${trace}")
        endif()
    else()
        set(ENV{${LIBRARY_PATH_VARIABLE}} ${prefix}/${KEY_DIR})
        run(${LAUNCHER} ${program})
        unset(ENV{${LIBRARY_PATH_VARIABLE}})
    endif()
    string(REPLACE "\r\n" "\n" out "${out}")
    if(NOT out STREQUAL "init 1 open 1 read 1 serial 7 close 0 release 1\n")
        message(FATAL_ERROR "the program built ${how} wrote:\n${out}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(PACKAGE_DIR)
    set(package_hint -Dtqcfg_DIR=${prefix}/${PACKAGE_DIR})
else()
    set(package_hint -DCMAKE_PREFIX_PATH=${prefix})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${SCRATCH}/cmake -G Ninja ${toolchain} ${package_hint})
run(${CMAKE_COMMAND} --build ${SCRATCH}/cmake)
file(GLOB program ${SCRATCH}/cmake/consumer ${SCRATCH}/cmake/consumer.exe)
check_consumer(${program} "with find_package(tqcfg)")

if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${PC_DIR})
    run(${PKG_CONFIG} --cflags --libs tqcfg)
    separate_arguments(flags UNIX_COMMAND "${out}")
    run(${CC} ${CONSUMER_DIR}/main.c ${flags} -o ${SCRATCH}/pkg-config-consumer)
    check_consumer(${SCRATCH}/pkg-config-consumer "with pkg-config --cflags --libs tqcfg")
endif()
message(STATUS "built against the install in ${prefix} and ran on it")
