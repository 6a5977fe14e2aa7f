# Cross-builds for 32-bit Arm Linux with hardware floating point (Debian's
# armhf) with g++-arm-linux-gnueabihf, and runs what it builds under
# qemu-user (cmake/TqQemuUser.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TQ_TRIPLE arm-linux-gnueabihf)
set(TQ_DPKG_ARCH armhf)
set(TQ_QEMU qemu-arm)
set(TQ_LOADER /lib/ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/TqQemuUser.cmake)
# GCC notes on every std::vector insert that GCC 7.1 changed how such an
# argument is passed on 32-bit Arm: that concerns objects built by an older
# GCC, and everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
