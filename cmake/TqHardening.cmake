# Hardened and reproducible binaries, as settings of tq_build_settings, so
# that every target of the project gets them and a user's CFLAGS, CXXFLAGS
# and LDFLAGS still apply beside them.

# On Linux, the flags Debian gives its own packages: a stack protector,
# fortified libc calls (at an optimising level, where they work), stack
# clash probes, control-flow protection, and relocations read-only and
# bound at start.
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
    # Fortified at Debian's level 2, unless an optimising compile of the
    # language defines _FORTIFY_SOURCE already: the compiler's own (some
    # distributions' GCC defines it when optimising) or the user's flags.
    # That one is kept, at its level, as the compiler or the user chose it;
    # a second definition would be a redefinition, an error under warnings
    # as errors. Asked at each configure, so that new flags are seen.
    set(tq_fortify_probe_C fortify.c)
    set(tq_fortify_probe_CXX fortify.cpp)
    foreach(lang IN ITEMS C CXX)
        try_compile(tq_fortify_defined
            SOURCE_FROM_CONTENT ${tq_fortify_probe_${lang}} "#ifndef _FORTIFY_SOURCE\n#error undefined\n#endif\nint main(void) { return 0; }\n"
            COMPILE_DEFINITIONS -O2 NO_CACHE)
        if(NOT tq_fortify_defined)
            target_compile_definitions(tq_build_settings INTERFACE
                $<$<AND:$<COMPILE_LANGUAGE:${lang}>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:_FORTIFY_SOURCE=2>)
        endif()
    endforeach()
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
