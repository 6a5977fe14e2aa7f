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

# The target's libraries, the loader among them, are in Debian's cross root:
# the build links against them, and qemu-user looks there first for every
# file the program opens by an absolute path (-L, the same as
# QEMU_LD_PREFIX).
set(TQ_TARGET_ROOT /usr/aarch64-linux-gnu)

# Where dpkg also has the target's own libc6 (multiarch), the emulated
# loader reads the host's /etc/ld.so.cache, which lists that libc: the
# cross root's loader would then run with another build's libc, and
# programs hang in fork. The emulator then runs in the host's own root
# ("/", which qemu-user takes as no root), where loader and libraries are
# one build, and the target's libstdc++6 and libgcc-s1 must be there too.
if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(TQ_EMULATOR_ROOT /)
    foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
        if(NOT EXISTS /lib/aarch64-linux-gnu/${library} AND NOT EXISTS /usr/lib/aarch64-linux-gnu/${library})
            message(FATAL_ERROR "this machine has the arm64 loader /lib/ld-linux-aarch64.so.1 but not its ${library}: "
                "apt-get install libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64, or remove libc6:arm64")
        endif()
    endforeach()
else()
    set(TQ_EMULATOR_ROOT ${TQ_TARGET_ROOT})
endif()
# The choice follows what the host's loader cache lists: installing or
# removing libc6:arm64 rewrites it, and the next build configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /etc/ld.so.cache)

# The tests start programs of their own through TQ_EMULATOR, with
# TQ_EMULATOR_ENVIRONMENT in their environment.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;${TQ_EMULATOR_ROOT})
set(TQ_EMULATOR qemu-aarch64)
set(TQ_EMULATOR_ENVIRONMENT QEMU_LD_PREFIX=${TQ_EMULATOR_ROOT})

set(CMAKE_FIND_ROOT_PATH ${TQ_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
