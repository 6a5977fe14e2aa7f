# Cross-builds for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, and
# runs what it builds under qemu-user: the tests, try_run and the nested
# builds of the tests all go through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# Without the compiler CMake stops on a bare name: say first what to install.
find_program(TQ_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(TQ_QEMU_AARCH64 qemu-aarch64)
if(NOT TQ_AARCH64_CXX OR NOT TQ_QEMU_AARCH64)
    message(NOTICE "aarch64-linux-gnu-g++ or qemu-aarch64 is missing: install them with tools/deps --all, or apt-get install g++-aarch64-linux-gnu qemu-user")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The target's libraries, the loader among them, are in Debian's cross root;
# qemu-user looks there first for every file the program opens by an
# absolute path (-L, the same as QEMU_LD_PREFIX).
# The tests start programs of their own through TQ_EMULATOR, with
# TQ_EMULATOR_ENVIRONMENT in their environment.
set(TQ_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${TQ_TARGET_ROOT})
set(TQ_EMULATOR qemu-aarch64)
set(TQ_EMULATOR_ENVIRONMENT QEMU_LD_PREFIX=${TQ_TARGET_ROOT})

set(CMAKE_FIND_ROOT_PATH ${TQ_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
