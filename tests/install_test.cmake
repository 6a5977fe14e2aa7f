# Installs a build into a scratch prefix, checks what landed there and runs
# the installed program on the default software key; with LONE, the program
# runs from a folder that holds only it and its key library. Then packs the
# build and checks that the archive holds the program.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DPROGRAM=bin/tq_test [-DLAUNCHER=wine]
#         [-DLONE=ON] -DEXPECT_FILES=a|b|c -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(failed)
        message(FATAL_ERROR "${ARGN} failed (${failed}):\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
string(REPLACE "|" ";" expect_files "${EXPECT_FILES}")
foreach(file IN LISTS expect_files)
    if(NOT EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "the install has no ${file}")
    endif()
endforeach()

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
run(${LAUNCHER} ${program} WORKING_DIRECTORY ${PREFIX})
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT out STREQUAL "Serial number: 7 (0)\nSerial number: 7 (1)\n" OR NOT err STREQUAL "tq_get_serial failed\n")
    message(FATAL_ERROR "the installed ${program} wrote:\n${out}and on standard error:\n${err}")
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
