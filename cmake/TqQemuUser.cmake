# What the toolchain files of the Linux targets run under qemu-user share.
# The toolchain file sets, before it includes this one:
#   TQ_TRIPLE       the cross compiler's prefix and Debian's multiarch name
#   TQ_DPKG_ARCH    dpkg's name of the architecture
#   TQ_QEMU         qemu-user's program for it
#   TQ_LOADER       the target's loader, as its programs name it
# Every program built is run under qemu-user: the tests, try_run and the
# nested builds of the tests all go through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)

# Without the compiler CMake stops on a bare name: say first what to install.
find_program(TQ_CROSS_CXX ${TQ_TRIPLE}-g++)
find_program(TQ_QEMU_PROGRAM ${TQ_QEMU})
if(NOT TQ_CROSS_CXX OR NOT TQ_QEMU_PROGRAM)
    message(NOTICE "${TQ_TRIPLE}-g++ or ${TQ_QEMU} is missing: install them with tools/deps --all, or apt-get install g++-${TQ_TRIPLE} qemu-user")
endif()

set(CMAKE_C_COMPILER ${TQ_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TQ_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TQ_TRIPLE})

# The target's libraries, the loader among them, are in Debian's cross root:
# the build links against them, and qemu-user looks there first for every
# file the program opens by an absolute path (-L, the same as
# QEMU_LD_PREFIX).
set(TQ_TARGET_ROOT /usr/${TQ_TRIPLE})

# Where dpkg also has the target's own libc6 (multiarch), the emulated
# loader reads the host's /etc/ld.so.cache, which lists that libc: the
# cross root's loader would then run with another build's libc, and
# programs hang in fork. The emulator then runs in the host's own root
# ("/", which qemu-user takes as no root), where loader and libraries are
# one build, and the target's libstdc++6 and libgcc-s1 must be there too.
if(EXISTS ${TQ_LOADER})
    set(TQ_EMULATOR_ROOT /)
    foreach(library libc.so.6 libstdc++.so.6 libgcc_s.so.1)
        if(NOT EXISTS /lib/${TQ_TRIPLE}/${library} AND NOT EXISTS /usr/lib/${TQ_TRIPLE}/${library})
            message(FATAL_ERROR "this machine has the ${TQ_DPKG_ARCH} loader ${TQ_LOADER} but not its ${library}: "
                "apt-get install libc6:${TQ_DPKG_ARCH} libstdc++6:${TQ_DPKG_ARCH} libgcc-s1:${TQ_DPKG_ARCH}, or remove libc6:${TQ_DPKG_ARCH}")
        endif()
    endforeach()
else()
    set(TQ_EMULATOR_ROOT ${TQ_TARGET_ROOT})
endif()
# The choice follows what the host's loader cache lists: installing or
# removing libc6:${TQ_DPKG_ARCH} rewrites it, and the next build configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /etc/ld.so.cache)

# The tests start programs of their own through TQ_EMULATOR, with
# TQ_EMULATOR_ENVIRONMENT in their environment.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TQ_QEMU};-L;${TQ_EMULATOR_ROOT})
set(TQ_EMULATOR ${TQ_QEMU})
set(TQ_EMULATOR_ENVIRONMENT QEMU_LD_PREFIX=${TQ_EMULATOR_ROOT})

set(CMAKE_FIND_ROOT_PATH ${TQ_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
