# The vendor road end to end: configures, builds and installs this project
# with the vendor preset against KEY_LIBRARY, runs the program in the build
# folder and installed, and checks that each bad configure (no library, no
# header, a library that lacks tq_close_key, a vendor library given to a
# software key build...) stops with a message that says so. KEY_LIBRARY's
# file name is not its soname, libtqcfg.so.1: copied into a vendor's folder
# of the test's own, it is first alone there, then beside another library of
# that name, then beside the link a vendor's install makes, and configure
# must say what the loader would miss until the last.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DKEY_LIBRARY=... -DKEY_INCLUDE_DIR=...
#         -DFOUR_CALL_LIBRARY=... -DNO_SONAME_LIBRARY=... -DSTATIC_LIBRARY=...
#         -DOTHER_NAME_LIBRARY=...
#         [-DTOOLCHAIN=file] [-DLAUNCHER=wine]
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

# The vendor's folder has a longer path than the build's folder of links,
# so that the install writes a longer run path than the build's own.
set(vendor ${SCRATCH}/opt/the-vendors-key-software/lib)
file(COPY ${KEY_LIBRARY} DESTINATION ${vendor})
cmake_path(GET KEY_LIBRARY FILENAME key_file)
set(library ${vendor}/${key_file})
set(loaded ${vendor}/libtqcfg.so.1)
set(build ${SCRATCH}/build)
set(installed ${SCRATCH}/prefix/bin/${PROGRAM})

# configure_vendor(SAID): configures the vendor build against the copy, and
# checks the line that says what the loader would miss: SAID, the fault it
# names, or none where SAID is empty.
function(configure_vendor said)
    configure(vendor ${build} -DTQ_KEY_LIBRARY=${library} -DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR})
    if(failed)
        message(FATAL_ERROR "the vendor build against ${library} did not configure:\n${out}${err}")
    endif()
    string(REGEX MATCH "tq_test asks the loader for [^\n]*" line "${err}")
    string(REPLACE "${line}\n" "" rest "${err}")
    set(fix "${said}: link it to the library there (ln -sf ${key_file} ${loaded})")
    string(FIND "${line}" "${fix}" found)
    if((said AND found EQUAL -1) OR (NOT said AND line) OR NOT rest STREQUAL "")
        message(FATAL_ERROR "configuring against ${library} did not say '${fix}' alone on standard error, or said it when nothing is missing:\n${err}")
    endif()
endfunction()

# Alone in its folder: the build runs on a link of its own, the install on
# the vendor's folder, where the loader finds nothing yet.
configure_vendor("${vendor} holds no file of that name")
run(${CMAKE_COMMAND} --build ${build})
check_program(${build}/${PROGRAM})
run(${CMAKE_COMMAND} --install ${build} --prefix ${SCRATCH}/prefix)
run_status(${LAUNCHER} ${installed})
if(NOT status EQUAL 127 OR NOT err MATCHES "libtqcfg\\.so\\.1: cannot open shared object file")
    message(FATAL_ERROR "${installed}, with no libtqcfg.so.1 beside ${library}, ended with '${status}':\n${out}${err}")
endif()

# Beside another library of that name, which lacks tq_close_key: the build
# still runs on the one it was given.
file(COPY_FILE ${FOUR_CALL_LIBRARY} ${loaded})
configure_vendor("${loaded} is another library")
run(${CMAKE_COMMAND} --build ${build} --target tq_test)
check_program(${build}/${PROGRAM})

# The fix that the line gives: the build and the install run on it.
file(REMOVE ${loaded})
file(CREATE_LINK ${key_file} ${loaded} SYMBOLIC)
configure_vendor("")
if(EXISTS ${build}/vendor-key)
    message(FATAL_ERROR "${build}/vendor-key, the build's own link to ${library}, is left once ${loaded} is there")
endif()
run(${CMAKE_COMMAND} --build ${build} --target tq_test)
check_program(${build}/${PROGRAM})
check_program(${installed})
# The vendor build installs tqcheck too, which needs no software key: the
# vendor's library, scripted as above, keeps every clause. tqcheck runs each
# case as a new process of itself, which an emulator that the kernel does
# not start by itself (binfmt_misc) cannot start: there it is left out.
if(LAUNCHER)
    message(STATUS "the installed tqcheck is not run: it starts itself for each case, which ${LAUNCHER} cannot do")
else()
    run(${SCRATCH}/prefix/bin/tqcheck --library ${library} --reads 10)
    if(NOT out MATCHES "^tqcheck calls the key library as a careless caller would")
        message(FATAL_ERROR "the installed tqcheck on ${library} wrote:\n${out}and on standard error:\n${err}")
    endif()
endif()

# What configure says of a library that the loader does not look for by
# the key library's soname: NAME|LIBRARY|LINE, a line of its output ("-- ")
# or of its standard error.
set(sayings
    "no soname|${NO_SONAME_LIBRARY}|-- tq_test loads ${NO_SONAME_LIBRARY} by its path: it has no soname"
    "a static library|${STATIC_LIBRARY}|-- tq_test holds the calls of ${STATIC_LIBRARY} itself: it is no shared library"
    "another soname|${OTHER_NAME_LIBRARY}|The soname of TQ_KEY_LIBRARY '${OTHER_NAME_LIBRARY}' is libother.so.3, not libtqcfg.so.1: tq_test runs on it, but tqtrace and tqsoftkey, which put a libtqcfg.so.1 of their own in its place, cannot"
)
foreach(saying IN LISTS sayings)
    string(REPLACE "|" ";" saying "${saying}")
    list(POP_FRONT saying name other line)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    configure(vendor ${SCRATCH}/${folder} -DTQ_KEY_LIBRARY=${other} -DTQ_KEY_INCLUDE_DIR=${KEY_INCLUDE_DIR})
    string(FIND "\n${out}${err}" "\n${line}\n" found)
    if(failed OR found EQUAL -1)
        message(FATAL_ERROR "configuring against ${name} ended with '${failed}' and did not say '${line}':\n${out}${err}")
    endif()
endforeach()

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
message(STATUS "the vendor build on ${KEY_LIBRARY}, whose file name is not its soname, ran in its build folder and installed once the soname was beside it; it refused a missing library and a missing call")
