# Cross-builds for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. An
# x86_64 kernel runs i686 programs itself, so they run with no emulator, on
# the host's own i386 loader and libraries: /lib/ld-linux.so.2, which every
# i686 program names, with libc6-i386, lib32stdc++6 and lib32gcc-s1 (in
# /lib32 and /usr/lib32), or with the i386 architecture's own (multiarch).
# Natively the 32-bit limits hold as on an i686 machine, which an emulator
# would hide.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(TQ_I686_CXX i686-linux-gnu-g++)
if(NOT TQ_I686_CXX)
    message(NOTICE "i686-linux-gnu-g++ is missing: install it with tools/deps --all, or apt-get install g++-i686-linux-gnu")
endif()
# TQ_SYSTEM_LIB_DIR: the folder of the loader's own path that the tests
# put a vendor's library in.
unset(TQ_SYSTEM_LIB_DIR)
foreach(dir /usr/lib32 /usr/lib/i386-linux-gnu)
    if(EXISTS ${dir}/libstdc++.so.6)
        set(TQ_SYSTEM_LIB_DIR ${dir})
    endif()
endforeach()
if(NOT EXISTS /lib/ld-linux.so.2 OR NOT TQ_SYSTEM_LIB_DIR)
    message(FATAL_ERROR "the i686 build's programs run on this machine's i386 loader and libraries, which it lacks: "
        "install them with tools/deps --all, or apt-get install libc6-i386 lib32stdc++6 lib32gcc-s1")
endif()

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# Debian's multiarch name, which its packages' folders and dpkg take.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
