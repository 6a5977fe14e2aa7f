# A user's own CXXFLAGS and LDFLAGS apply beside the project's hardening: a
# build of the ci-linux preset (warnings are errors) with CXXFLAGS asking for
# _FORTIFY_SOURCE=3 compiles at that level alone, with no redefinition, and
# an LDFLAGS stack size reaches the program.
# TOOLCHAIN, when given, is the cross build's toolchain file.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DREADELF=... [-DTOOLCHAIN=file] -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

set(ENV{CXXFLAGS} "-D_FORTIFY_SOURCE=3")
set(ENV{LDFLAGS} "-Wl,-z,stack-size=0x123000")
if(TOOLCHAIN)
    set(toolchain --toolchain ${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} --preset ci-linux -B ${SCRATCH} -DTQ_CHECKS=OFF -DTQ_WINE_PROGRAM= -DBUILD_TESTING=OFF
    ${toolchain} WORKING_DIRECTORY ${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${SCRATCH} --target tq_test)

file(READ ${SCRATCH}/compile_commands.json commands)
string(REGEX MATCHALL "-D_FORTIFY_SOURCE=[0-9]" levels "${commands}")
list(REMOVE_DUPLICATES levels)
if(NOT levels STREQUAL "-D_FORTIFY_SOURCE=3")
    message(FATAL_ERROR "the compile commands ask for '${levels}': expected the user's -D_FORTIFY_SOURCE=3 alone")
endif()
run(${READELF} -lW ${SCRATCH}/tq_test)
if(NOT out MATCHES "GNU_STACK +0x0+ 0x0+ 0x0+ 0x0+ 0x123000 ")
    message(FATAL_ERROR "the user's LDFLAGS stack size is not in tq_test:\n${out}")
endif()
message(STATUS "the user's CXXFLAGS and LDFLAGS apply")
