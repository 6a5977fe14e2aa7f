# Cross-builds 64-bit Windows console programs with Debian's MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# Without the compiler CMake stops on a bare name: say first what to install.
find_program(TQ_MINGW_CXX x86_64-w64-mingw32-g++)
if(NOT TQ_MINGW_CXX)
    message(NOTICE "x86_64-w64-mingw32-g++ is missing: install it with tools/deps --all, or apt-get install g++-mingw-w64-x86-64")
endif()

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
