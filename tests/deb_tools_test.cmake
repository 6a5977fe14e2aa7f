# The packages' build on a machine that lacks some of the tools that make
# and check the packages: configuring the deb preset names every one that
# is missing, in one line with what installs them, and stops. The machine's
# own tools are hidden from CMake's search (its PATH and system folders),
# and a row gives back those that it has.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -DMAKE_PROGRAM=... -DLINTIAN=... -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# NAME|LINE|ARGS...: the line that a configure with ARGS writes.
set(rows
    "none there|The Debian packages need file, dpkg-shlibdeps, lintian, which this machine lacks: install them with tools/deps --all, or apt-get install file dpkg-dev lintian"
    "lintian there|The Debian packages need file, dpkg-shlibdeps, which this machine lacks: install them with tools/deps --all, or apt-get install file dpkg-dev|-DTQ_LINTIAN=${LINTIAN}"
)
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(POP_FRONT row name line)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    run_status(${CMAKE_COMMAND} --preset deb -B ${SCRATCH}/${folder}
        -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${row}
        WORKING_DIRECTORY ${SOURCE_DIR})
    string(FIND "\n${err}" "\n${line}\n" found)
    if(status EQUAL 0 OR found EQUAL -1)
        message(FATAL_ERROR "${name}: configuring the packages ended with '${status}' and did not say, in a line of its own:\n${line}\nbut wrote:\n${out}${err}")
    endif()
endforeach()
message(STATUS "the packages' build named each missing tool at once, and what installs it")
