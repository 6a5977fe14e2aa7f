# A compiler that defines _FORTIFY_SOURCE itself when optimising, as some
# distributions' GCC does: a build of the ci-linux preset (warnings are
# errors) through wrappers of this build's compilers that define it at
# level 2 in C and 3 in C++ compiles. The build keeps the compilers' own,
# adding no definition of its own, which would be a redefinition, and
# tq_test comes out fortified.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DCC=... -DCXX=... -DREADELF=... -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

# wrapper(NAME COMPILER LEVEL): SCRATCH/NAME runs COMPILER, defining
# _FORTIFY_SOURCE=LEVEL where the compile optimises.
function(wrapper name compiler level)
    file(CONFIGURE OUTPUT ${SCRATCH}/${name} @ONLY CONTENT [[#!/bin/sh
for arg; do
    case $arg in
        -O0) ;;
        -O*) exec "@compiler@" -D_FORTIFY_SOURCE=@level@ "$@" ;;
    esac
done
exec "@compiler@" "$@"
]])
    file(CHMOD ${SCRATCH}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
wrapper(cc ${CC} 2)
wrapper(c++ ${CXX} 3)

set(build ${SCRATCH}/build)
run(${CMAKE_COMMAND} --preset ci-linux -B ${build} -DTQ_CHECKS=OFF -DTQ_WINE_PROGRAM=
    -DCMAKE_C_COMPILER=${SCRATCH}/cc -DCMAKE_CXX_COMPILER=${SCRATCH}/c++ WORKING_DIRECTORY ${SOURCE_DIR})
# tq_test in C++, and the key library's header compiled as C.
run(${CMAKE_COMMAND} --build ${build} --target tq_test tqcore_c_check)

file(READ ${build}/compile_commands.json commands)
string(REGEX MATCHALL "-D_FORTIFY_SOURCE=[0-9]" levels "${commands}")
if(levels)
    list(REMOVE_DUPLICATES levels)
    message(FATAL_ERROR "the compile commands ask for '${levels}' beside the compilers' own")
endif()
run(${READELF} --dyn-syms -W ${build}/tq_test)
if(NOT out MATCHES "__printf_chk")
    message(FATAL_ERROR "tq_test calls no fortified printf:\n${out}")
endif()
message(STATUS "the compilers' own _FORTIFY_SOURCE applies alone")
