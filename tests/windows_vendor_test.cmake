# Builds the Windows program against another key library, one of the same
# DLL name that answers differently, and runs it from its build folder with
# only that library's folder on Wine's search path: it must answer with that
# library. The software key is built in that build too, and if it landed
# beside the program Windows would load it first and the run would show its
# five reads instead. The program's build is configured with the
# windows-vendor preset, in a scratch folder of its own, as a user would.
# The import library's name is not the DLL's: configure must name the DLL
# it holds and where it is, and, given a copy of the import library alone,
# say in one line that the DLL is nowhere near.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DGENERATOR=Ninja -DLAUNCHER=wine -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(cross -G ${GENERATOR} --toolchain ${SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
set(key ${SCRATCH}/key)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/windows_vendor_key -B ${key} ${cross})
run(${CMAKE_COMMAND} --build ${key})

# configure_vendor(BUILD IMPORT_LIBRARY STREAM SAID): configures BUILD with
# the windows-vendor preset against IMPORT_LIBRARY, and checks that it wrote
# SAID on STREAM: out, with nothing on standard error, or err.
function(configure_vendor build import_library stream said)
    execute_process(
        COMMAND ${CMAKE_COMMAND} --preset windows-vendor -B ${build} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                -DTQ_KEY_LIBRARY=${import_library} -DTQ_KEY_INCLUDE_DIR=${key}/include
        WORKING_DIRECTORY ${SOURCE_DIR}
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(FIND "${${stream}}" "${said}" found)
    if(failed OR found EQUAL -1 OR (stream STREQUAL "out" AND NOT err STREQUAL ""))
        message(FATAL_ERROR "the windows-vendor preset against ${import_library} ended with '${failed}' and did not say '${said}':\n${out}${err}")
    endif()
endfunction()

# What configure says of each kind of library, in a build of its own that
# is not built: NAME|LIBRARY|STREAM|SAID.
file(COPY ${key}/lib/libkey.dll.a DESTINATION ${SCRATCH}/alone)
set(sayings
    "the import library alone|${SCRATCH}/alone/libkey.dll.a|err|tq_test.exe imports libtqcfg-1-1.dll, named by TQ_KEY_LIBRARY '${SCRATCH}/alone/libkey.dll.a', and neither ${SCRATCH}/alone nor ${SCRATCH}/alone/../bin holds it: "
    "the DLL itself|${key}/bin/libtqcfg-1-1.dll|out|tq_test.exe imports libtqcfg-1-1.dll, found as ${key}/bin/libtqcfg-1-1.dll: "
    "another DLL name|${key}/lib/libother.dll.a|err|TQ_KEY_LIBRARY '${key}/lib/libother.dll.a' names libother.dll, not libtqcfg-1-1.dll: tq_test.exe runs on it, but the spy, copied beside the program as libtqcfg-1-1.dll, cannot take its place\n"
)
foreach(saying IN LISTS sayings)
    string(REPLACE "|" ";" saying "${saying}")
    list(POP_FRONT saying name library stream said)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    configure_vendor(${SCRATCH}/${folder} ${library} ${stream} "${said}")
endforeach()

set(build ${SCRATCH}/build)
configure_vendor(${build} ${key}/lib/libkey.dll.a out
    "tq_test.exe imports libtqcfg-1-1.dll, found as ${key}/bin/libtqcfg-1-1.dll: ")
run(${CMAKE_COMMAND} --build ${build})

set(ENV{WINEPATH} ${key}/bin)
# Unscripted, the software key would answer five reads.
unset(ENV{TQCFG_SCRIPT})
unset(ENV{TQCFG_TRACE})
run(${LAUNCHER} ${build}/tq_test.exe WORKING_DIRECTORY ${SCRATCH})
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT out STREQUAL "" OR NOT err STREQUAL "tq_get_serial failed\n")
    message(FATAL_ERROR "${build}/tq_test.exe, with ${key}/bin on WINEPATH, did not answer "
                        "with that key library (no read) but wrote:\n${out}and on standard error:\n${err}")
endif()
# tqcheck is built in a vendor build too, and checks the library that the
# loader picks: that one, named on standard error.
run(${LAUNCHER} ${build}/check/tqcheck.exe --reads 10 WORKING_DIRECTORY ${SCRATCH})
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT err MATCHES "^tqcheck: checking [^\n]*[/\\\\]key[/\\\\]bin[/\\\\]libtqcfg-1-1\\.dll\n$")
    message(FATAL_ERROR "${build}/check/tqcheck.exe, with ${key}/bin on WINEPATH, did not check "
                        "that key library but wrote:\n${out}and on standard error:\n${err}")
endif()
message(STATUS "the program built against ${key}/lib/libkey.dll.a answered with that library")
