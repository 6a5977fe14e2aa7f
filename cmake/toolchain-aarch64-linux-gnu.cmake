# Cross-builds for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, and
# runs what it builds under qemu-user (cmake/TqQemuUser.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TQ_TRIPLE aarch64-linux-gnu)
set(TQ_DPKG_ARCH arm64)
set(TQ_QEMU qemu-aarch64)
set(TQ_LOADER /lib/ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/TqQemuUser.cmake)
