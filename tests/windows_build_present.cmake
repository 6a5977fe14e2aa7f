# Fails with one line naming the build to make when a file of the Windows
# build that the Windows tests run on is missing.
#   cmake "-DFILES=tq_test.exe;libtqcfg-1-1.dll" -P this
cmake_minimum_required(VERSION 3.25)
foreach(file IN LISTS FILES)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file} is missing: build ci-windows first (cmake --workflow --preset ci-windows), then run the Windows tests")
    endif()
endforeach()
message(STATUS "the Windows build is there: ${FILES}")
