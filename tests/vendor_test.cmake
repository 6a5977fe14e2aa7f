# The vendor road end to end: configures, builds and installs this project
# with the vendor preset against KEY_LIBRARY, runs the program in the build
# folder and installed, and checks that each bad configure (no library, no
# header, a library that lacks tq_close_key, a vendor library given to a
# software key build...) stops with a message that says so.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DKEY_LIBRARY=... -DKEY_INCLUDE_DIR=...
#         -DFOUR_CALL_LIBRARY=... [-DTOOLCHAIN=file] [-DLAUNCHER=wine]
#         [-DPROGRAM=tq_test.exe] [-DLIBRARY_PATH_VARIABLE=WINEPATH -DKEY_RUNTIME_DIR=...]
#         -P this
# KEY_LIBRARY is a key library scripted like the software key: TQCFG_SCRIPT.
# For a cross build, TOOLCHAIN is the toolchain file and LAUNCHER runs the
# program. On Linux the program finds the library by its run path alone; a
# platform without one gets KEY_RUNTIME_DIR, the folder of the library's
# DLL, on LIBRARY_PATH_VARIABLE.
cmake_minimum_required(VERSION 3.25)
if(NOT PROGRAM)
    set(PROGRAM tq_test)
endif()
if(TOOLCHAIN)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
file(REMOVE_RECURSE ${SCRATCH})

include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# configure(PRESET BUILD_FOLDER ARGS...): sets failed, out and err.
function(configure preset build)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${build} ${toolchain} ${ARGN}
        WORKING_DIRECTORY ${SOURCE_DIR}
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(failed "${failed}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# A script whose every line shows: two reads, then a failed close.
set(ENV{TQCFG_SCRIPT} "reads=2x7 fail=close")
unset(ENV{TQCFG_TRACE})
unset(ENV{LD_LIBRARY_PATH})
if(KEY_RUNTIME_DIR)
    set(ENV{${LIBRARY_PATH_VARIABLE}} ${KEY_RUNTIME_DIR})
endif()
function(check_program program)
    run(${LAUNCHER} ${program})
    string(REPLACE "\r\n" "\n" out "${out}")
    string(REPLACE "\r\n" "\n" err "${err}")
    if(NOT out STREQUAL "Serial number: 7 (0)\nSerial number: 7 (1)\n"
       OR NOT err STREQUAL "tq_get_serial failed\ntq_close_key failed\n")
        message(FATAL_ERROR "${program} on ${KEY_LIBRARY} wrote:\n${out}and on standard error:\n${err}")
    endif()
endfunction()

set(build ${SCRATCH}/build)
configure(vendor ${build} -DTQ_KEY_LIBRARY=${KEY_LIBRARY} -DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR})
if(failed)
    message(FATAL_ERROR "the vendor build against ${KEY_LIBRARY} did not configure:\n${out}${err}")
endif()
run(${CMAKE_COMMAND} --build ${build})
check_program(${build}/${PROGRAM})
run(${CMAKE_COMMAND} --install ${build} --prefix ${SCRATCH}/prefix)
check_program(${SCRATCH}/prefix/bin/${PROGRAM})
# The vendor build installs tqcheck too, which needs no software key: the
# vendor's library, scripted as above, keeps every clause. tqcheck runs each
# case as a new process of itself, which an emulator that the kernel does
# not start by itself (binfmt_misc) cannot start: there it is left out.
if(LAUNCHER)
    message(STATUS "the installed tqcheck is not run: it starts itself for each case, which ${LAUNCHER} cannot do")
else()
    run(${SCRATCH}/prefix/bin/tqcheck --library ${KEY_LIBRARY} --reads 10)
    if(NOT out MATCHES "^tqcheck calls the key library as a careless caller would")
        message(FATAL_ERROR "the installed tqcheck on ${KEY_LIBRARY} wrote:\n${out}and on standard error:\n${err}")
    endif()
endif()

# Each configure that must stop, and the words that must say why:
# NAME|PRESET|ARGS...|MESSAGE.
file(WRITE ${SCRATCH}/libbroken.so "not a library\n")
set(refusals
    "no library|vendor|-DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR}|A vendor build needs TQ_KEY_LIBRARY"
    "a library that is not there|vendor|-DTQ_KEY_LIBRARY=${SCRATCH}/none.so|-DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR}|no library file at"
    "no header|vendor|-DTQ_KEY_LIBRARY=${KEY_LIBRARY}|-DTQ_KEY_INCLUDE_DIR=${SCRATCH}|no tqcore/tqcore.h in"
    "a file that is no library|vendor|-DTQ_KEY_LIBRARY=${SCRATCH}/libbroken.so|-DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR}|does not build against it"
    "no tq_close_key|vendor|-DTQ_KEY_LIBRARY=${FOUR_CALL_LIBRARY}|-DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR}|does not provide tq_close_key: "
    "a vendor library in a software key build|default|-DTQ_KEY_LIBRARY=${KEY_LIBRARY}|-DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR}|is set in a software key build"
)
foreach(refusal IN LISTS refusals)
    string(REPLACE "|" ";" refusal "${refusal}")
    list(POP_FRONT refusal name preset)
    list(POP_BACK refusal expected)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    configure(${preset} ${SCRATCH}/${folder} ${refusal})
    string(REGEX REPLACE "\n *" " " said "${err}")
    string(FIND "${said}" "${expected}" found)
    if(NOT failed OR found EQUAL -1)
        message(FATAL_ERROR "configuring with ${name} ended with '${failed}' and did not say '${expected}':\n${out}${err}")
    endif()
endforeach()
message(STATUS "the vendor build on ${KEY_LIBRARY} ran in its build folder and installed; it refused a missing library and a missing call")
