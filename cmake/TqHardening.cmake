# Hardened and reproducible binaries, as settings of tq_build_settings, so
# that every target of the project gets them and a user's CFLAGS, CXXFLAGS
# and LDFLAGS still apply beside them.

# On Linux, the flags Debian gives its own packages: a stack protector,
# fortified libc calls (at an optimising level, where they work; a
# _FORTIFY_SOURCE of the user's own is left as it is), stack clash probes,
# control-flow protection, and relocations read-only and bound at start.
# Control-flow protection is the architecture's own: Intel's CET on x86,
# pointer authentication and branch targets on 64-bit Arm; elsewhere there
# is none to ask for. TQ_CONTROL_FLOW_FLAG names it for the hardening test.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    set(TQ_CONTROL_FLOW_FLAG -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(TQ_CONTROL_FLOW_FLAG -mbranch-protection=standard)
else()
    set(TQ_CONTROL_FLOW_FLAG "")
endif()
if(NOT MINGW AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(tq_build_settings INTERFACE
        -fstack-protector-strong -fstack-clash-protection ${TQ_CONTROL_FLOW_FLAG})
    if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
        target_compile_definitions(tq_build_settings INTERFACE
            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endif()
    target_link_options(tq_build_settings INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

# The same source gives the same bytes wherever it is built: the source and
# build folders are written as "." in debug information and file names, and
# a Windows binary carries no link time.
target_compile_options(tq_build_settings INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(MINGW)
    target_link_options(tq_build_settings INTERFACE LINKER:--no-insert-timestamp)
endif()
