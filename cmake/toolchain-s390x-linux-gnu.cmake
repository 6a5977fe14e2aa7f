# Cross-builds for 64-bit IBM Z Linux, a big-endian target, with Debian's
# g++-s390x-linux-gnu, and runs what it builds under qemu-user
# (cmake/TqQemuUser.cmake).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TQ_TRIPLE s390x-linux-gnu)
set(TQ_DPKG_ARCH s390x)
set(TQ_QEMU qemu-s390x)
set(TQ_LOADER /lib/ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/TqQemuUser.cmake)
