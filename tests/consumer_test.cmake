# A user's program built against the installed software key, both ways a
# user builds: through the CMake package (find_package(tqcfg), with
# CMAKE_PREFIX_PATH or tqcfg_DIR) and, given PKG_CONFIG, through tqcfg.pc (with
# PKG_CONFIG_PATH); each program then runs on the installed software key.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DCONSUMER_DIR=tests/consumer
#         -DKEY_DIR=lib/tqcfg-softkey [-DLIBRARY_PATH_VARIABLE=LD_LIBRARY_PATH]
#         [-DPKG_CONFIG=pkg-config -DCC=cc -DPC_DIR=lib/pkgconfig]
#         [-DTOOLCHAIN=lib/cmake/tqcfg/toolchain-mingw-x86_64.cmake
#         -DPACKAGE_DIR=lib/cmake/tqcfg] [-DLAUNCHER=wine]
#         [-DSTAND_IN=libkey.so -DSYSTEM_LIB_DIR=/usr/lib/x86_64-linux-gnu]
#         [-DCOMMANDS=bin] [-DEMULATOR=qemu-aarch64] -P this
# KEY_DIR is the install's folder of the key library, put on
# LIBRARY_PATH_VARIABLE (WINEPATH for a program run under Wine). A cross
# toolchain that keeps find_package in the target's root folder re-roots
# CMAKE_PREFIX_PATH there, so a cross build names the install's package
# folder PACKAGE_DIR by tqcfg_DIR instead, as a user's cross build would.
# TOOLCHAIN names the toolchain file that the install ships, inside it, as
# a user's cross build takes it, or one of the user's own by its absolute path.
# STAND_IN: each program also runs, as root, in a scratch root that holds
# it, the install's software key and the libraries both need at their own
# paths, and a vendor's key library as libtqcfg.so.1 in the loader's folder
# SYSTEM_LIB_DIR; with nothing on LD_LIBRARY_PATH it must load the vendor's:
# the software key answers only on purpose, whichever way a program is built.
# COMMANDS (Linux) is the install's folder of tqsoftkey and tqtrace: each
# program runs on the software key through tqsoftkey, as a user runs it, and
# once more traced through tqtrace. EMULATOR runs the programs of a cross
# build under the commands; tqtrace is then told the library, which the
# host's ldd cannot find for a program of another architecture.
cmake_minimum_required(VERSION 3.25)
if(NOT LIBRARY_PATH_VARIABLE)
    set(LIBRARY_PATH_VARIABLE LD_LIBRARY_PATH)
endif()
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
if(TOOLCHAIN AND IS_ABSOLUTE ${TOOLCHAIN})
    set(toolchain --toolchain ${TOOLCHAIN})
elseif(TOOLCHAIN)
    set(toolchain --toolchain ${prefix}/${TOOLCHAIN})
endif()
if(EMULATOR)
    set(named_library --library ${prefix}/${KEY_DIR}/libtqcfg.so.1)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# check_consumer(PROGRAM HOW): the program made the five calls on the
# scripted key, each with the result the script gives.
set(ENV{TQCFG_SCRIPT} "reads=7 fail=close")
unset(ENV{TQCFG_TRACE})
function(check_consumer program how)
    if(COMMANDS)
        set(commands ${prefix}/${COMMANDS})
        run(${commands}/tqsoftkey ${EMULATOR} ${program})
        set(untraced "${out}")
        run(${commands}/tqsoftkey ${commands}/tqtrace ${named_library} -o ${SCRATCH}/consumer.trace
            ${EMULATOR} ${program})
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
    if(STAND_IN)
        run_on_stand_in(${program})
        # The stand-in's calls give these results (tests/spy_fixture_key.c).
        if(NOT out STREQUAL "init 2 open 1 read 0 serial 0 close 3 release -1\n")
            message(FATAL_ERROR "the program built ${how}, with a vendor's libtqcfg.so.1 in ${SYSTEM_LIB_DIR}, did not load it:\n${out}")
        endif()
    endif()
endfunction()

# run_on_stand_in(PROGRAM): runs PROGRAM in the scratch root for STAND_IN.
function(run_on_stand_in program)
    set(root ${SCRATCH}/stand-in-root)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${SYSTEM_LIB_DIR})
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${KEY_DIR})
    run(ldd ${program})
    unset(ENV{LD_LIBRARY_PATH})
    string(REGEX MATCHALL "/[^ \n]+ \\(0x" libraries "${out}")
    list(TRANSFORM libraries REPLACE " \\(0x$" "")
    run(cp -L --parents ${program} ${libraries} ${root})
    run(cp -a --parents ${prefix}/${KEY_DIR} ${root})
    run(cp -L ${STAND_IN} ${root}/${SYSTEM_LIB_DIR}/libtqcfg.so.1)
    run(chroot ${root} ${program})
    set(out "${out}" PARENT_SCOPE)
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
