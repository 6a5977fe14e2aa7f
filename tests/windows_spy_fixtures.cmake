# Cross-builds the spy's Windows fixtures (tests/windows_spy_fixtures) into
# SCRATCH, against the Windows build's import library of the key library.
#   cmake -DSOURCE_DIR=... -DSCRATCH=... -DGENERATOR=Ninja -DKEY_IMPORT_LIBRARY=... -P this
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_step.cmake)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/windows_spy_fixtures -B ${SCRATCH} -G ${GENERATOR}
    --toolchain ${SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DKEY_IMPORT_LIBRARY=${KEY_IMPORT_LIBRARY})
run(${CMAKE_COMMAND} --build ${SCRATCH})
