# Compiles the product for x86_64 Linux on musl with clang, against Debian's
# musl-dev headers and libc++'s headers (libc++-dev): a check that the code
# asks for nothing that glibc alone has. Debian has no C++ runtime for musl
# (no libc++ or libstdc++ built on it), so nothing can be linked or run: the
# link rules only touch their output, and the build stops at the objects.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-linux-musl)
set(CMAKE_CXX_COMPILER_TARGET x86_64-linux-musl)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(tq_musl_include /usr/include/x86_64-linux-musl)
execute_process(COMMAND clang -print-resource-dir OUTPUT_VARIABLE tq_clang_resources
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tq_no_clang)
# clang's own headers are in lib/clang/VERSION of its folder, libc++'s in
# include/c++/v1 of the same.
cmake_path(GET tq_clang_resources PARENT_PATH tq_llvm)
cmake_path(GET tq_llvm PARENT_PATH tq_llvm)
cmake_path(GET tq_llvm PARENT_PATH tq_llvm)
set(tq_libcxx_include ${tq_llvm}/include/c++/v1)
if(tq_no_clang OR NOT EXISTS ${tq_musl_include}/stdio.h OR NOT EXISTS ${tq_libcxx_include}/string)
    message(FATAL_ERROR "the musl compile check needs clang, musl's headers in ${tq_musl_include} and libc++'s in ${tq_libcxx_include}: "
        "install them with tools/deps --all, or apt-get install clang musl-dev libc++-dev")
endif()

# Only these folders: none of glibc's headers may stand in for musl's.
# Debian's libc++ is configured for glibc, so it is told that its C library
# is musl, as libc++ built for musl is.
set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${tq_clang_resources}/include -isystem ${tq_musl_include}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -nostdinc++ -isystem ${tq_libcxx_include} -isystem ${tq_clang_resources}/include -isystem ${tq_musl_include} -D_LIBCPP_HAS_MUSL_LIBC")

foreach(lang C CXX)
    set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "<CMAKE_COMMAND> -E touch <TARGET>")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
