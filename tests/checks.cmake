# The soak and memcheck runs of tq_test and the analysis of the sources,
# included from tests/CMakeLists.txt when TQ_CHECKS is on.

if(TQ_SANITIZE)
    message(FATAL_ERROR "TQ_CHECKS and TQ_SANITIZE are both on: the checks run valgrind, which cannot run a sanitized build")
endif()

# A cross build checks what it makes for its target: its packages and its
# hardening. The soak and memcheck runs start the program as the host does,
# the analysis, fuzzers and release are the host's own, and ci-linux runs
# them.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "TQ_CHECKS in a cross build: the soak, memcheck, analysis, fuzz and release tests are the host build's (ci-linux)")
endif()

# The soak and memcheck runs script the software key, as the end-to-end tests do.
if(NOT TQ_KEY_VENDOR AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME soak_test COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/soak.sh $<TARGET_FILE:tq_test>)

    tq_find_tool(TQ_VALGRIND valgrind valgrind)
    # tq_memcheck(NAME SCRIPT): the test memcheck_NAME runs tq_test under
    # valgrind, with the software key scripted by SCRIPT and tracing on.
    function(tq_memcheck name script)
        add_test(NAME memcheck_${name}
            COMMAND ${TQ_VALGRIND} -q --error-exitcode=1 --leak-check=full
                    --errors-for-leak-kinds=definite,indirect,possible $<TARGET_FILE:tq_test>)
        set_tests_properties(memcheck_${name} PROPERTIES ENVIRONMENT
            "TQCFG_SCRIPT=${script};TQCFG_TRACE=${CMAKE_CURRENT_BINARY_DIR}/memcheck_${name}.trace")
    endfunction()
    tq_memcheck(typical "reads=3x7,4294967295 fail=close")
    tq_memcheck(every_call_fails "fail=init,open,close,release")
endif()

if(NOT CMAKE_CROSSCOMPILING)
    file(GLOB tq_sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/*.cpp ${PROJECT_SOURCE_DIR}/softkey/*.cpp ${PROJECT_SOURCE_DIR}/common/*.cpp
        ${PROJECT_SOURCE_DIR}/spy/*.cpp ${PROJECT_SOURCE_DIR}/check/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.cpp
        ${PROJECT_SOURCE_DIR}/bench/*.cpp)
    file(GLOB tq_headers CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/tqcore/*.h ${PROJECT_SOURCE_DIR}/softkey/*.h ${PROJECT_SOURCE_DIR}/common/*.h
        ${PROJECT_SOURCE_DIR}/spy/*.h ${PROJECT_SOURCE_DIR}/check/*.h ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.c
        ${PROJECT_SOURCE_DIR}/tests/consumer/*.c)
    # Built by clang++ as a project of its own, so formatted here but analysed
    # by its own sanitizers and fuzzer rather than clang-tidy.
    file(GLOB tq_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)

    # clang-tidy takes each file's flags, the language standard among them, from
    # compile_commands.json, so the build must write it and name the standard.
    if(NOT CMAKE_EXPORT_COMPILE_COMMANDS OR NOT CMAKE_CXX_STANDARD)
        message(FATAL_ERROR "TQ_CHECKS needs CMAKE_EXPORT_COMPILE_COMMANDS on and CMAKE_CXX_STANDARD set (17), so that clang-tidy parses the sources as the compiler does; the ci-linux preset sets both")
    endif()
    tq_find_tool(TQ_CLANG_TIDY clang-tidy clang-tidy)
    # The headers checked are those of these folders of this clone: .clang-tidy's
    # filter alone also matches every header of a clone that lies under a folder
    # of one of these names, the public C header tqcore/tqcore.h among them.
    set(tq_tidy_headers "--header-filter=^${PROJECT_SOURCE_DIR}/(common|softkey|spy|check|tests)/")
    # A platform's own file (*_windows.cpp) is compiled by that platform's build
    # alone, so this build has no flags to analyse it with; cppcheck and
    # clang-format still read it.
    set(tq_tidy_sources ${tq_sources})
    list(FILTER tq_tidy_sources EXCLUDE REGEX "_windows\\.cpp$")
    foreach(source IN LISTS tq_tidy_sources)
        cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
        # The tests' own sources take half of clang-tidy's time, which is
        # most of CI's on two processors: tools/check --all checks them too.
        if(NOT TQ_TIDY_TESTS AND name MATCHES "^tests/")
            continue()
        endif()
        add_test(NAME clang_tidy:${name}
            COMMAND ${TQ_CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet ${tq_tidy_headers} ${source})
        # clang-tidy 19 (Debian 13) takes three to four times 14's time over
        # the larger test files, past ctest's default on a busy machine.
        set_tests_properties(clang_tidy:${name} PROPERTIES TIMEOUT 1800)
    endforeach()

    tq_find_tool(TQ_CPPCHECK cppcheck cppcheck)
    # The project's own macros, which the build defines (the test programs'
    # paths stand in as names): a library file names them rather than -D, under which cppcheck would check that one
    # configuration of the sources alone. Without them a newer cppcheck
    # (2.17) stops at their use as an unknown macro. 2.17 also notes, as a
    # finding, each file where it follows fewer branches than it could: a
    # note of its own depth, which 2.10 never gives, suppressed.
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tq_macros.cfg CONTENT [[<?xml version="1.0"?>
<def format="2">
  <define name="TQ_VERSION" value="&quot;@PROJECT_VERSION@&quot;"/>
  <define name="TQCFG_VERSION" value="&quot;@PROJECT_VERSION@&quot;"/>
  <define name="TQSPY_VERSION" value="&quot;@PROJECT_VERSION@&quot;"/>
  <define name="TQ_TEST_ECHO" value="&quot;libecho_key.so&quot;"/>
  <define name="TQ_TEST_RPATH_ECHO" value="&quot;rpath_echo_key&quot;"/>
  <define name="TQ_TEST_OWN_RPATH_ECHO" value="&quot;own_rpath_echo_key&quot;"/>
</def>
]] @ONLY)
    add_test(NAME cppcheck
        COMMAND ${TQ_CPPCHECK} --std=c++17 --enable=warning,style,performance,portability
                --library=googletest --library=${CMAKE_CURRENT_BINARY_DIR}/tq_macros.cfg
                --error-exitcode=1 --inline-suppr --quiet --suppress=normalCheckLevelMaxBranches
                -I ${PROJECT_SOURCE_DIR} -I ${PROJECT_SOURCE_DIR}/tests
                ${tq_sources} ${PROJECT_SOURCE_DIR}/tests/tqcore_c_check.c)

    # Every file that this build compiles, the tests' own among them, and the
    # headers of the tree that they include, include what they use: a file
    # that builds only on what another header happens to bring in fails on
    # another compiler's library. One pass of include-what-you-use over
    # compile_commands.json, on every processor; a superfluous include is let
    # be. tests/iwyu.imp says where iwyu's own tables are wrong.
    tq_find_tool(TQ_IWYU_TOOL iwyu iwyu_tool iwyu_tool.py)
    add_test(NAME include_what_you_use
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/iwyu_check.sh ${TQ_IWYU_TOOL} ${PROJECT_BINARY_DIR}
                ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/iwyu.imp)
    # The check itself, on small trees of its own.
    add_test(NAME iwyu_check_test
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/iwyu_check_test.sh ${TQ_IWYU_TOOL}
                ${CMAKE_CURRENT_SOURCE_DIR}/iwyu_check.sh ${CMAKE_CURRENT_SOURCE_DIR}/iwyu.imp
                ${CMAKE_CURRENT_BINARY_DIR}/iwyu-check-scratch)

    include(${PROJECT_SOURCE_DIR}/fuzz/fuzz.cmake)

    tq_find_tool(TQ_CLANG_FORMAT clang-format clang-format)
    add_test(NAME clang_format
        COMMAND ${TQ_CLANG_FORMAT} --dry-run --Werror ${tq_sources} ${tq_headers} ${tq_fuzz_sources})

    # The manual pages: any mandoc warning fails.
    tq_find_tool(TQ_MANDOC mandoc mandoc)
    file(GLOB tq_manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[0-9])
    add_test(NAME mandoc_lint COMMAND ${TQ_MANDOC} -Tlint -W warning ${tq_manual_pages})
endif()

# The Debian packages, made from a nested build of the deb preset and
# checked with lintian. dpkg-shlibdeps takes a package's dependencies from
# the libraries its binaries load as dpkg installed them: for a cross build,
# the target architecture's own (multiarch), which Debian's cross compiler
# does not bring.
tq_find_tool(TQ_LINTIAN lintian lintian)
set(tq_target_libraries libc6:${TQ_DEBIAN_ARCHITECTURE} libstdc++6:${TQ_DEBIAN_ARCHITECTURE}
                        libgcc-s1:${TQ_DEBIAN_ARCHITECTURE})
execute_process(COMMAND dpkg-query -W ${tq_target_libraries} RESULT_VARIABLE tq_no_target_libraries
    OUTPUT_QUIET ERROR_QUIET)
if(tq_no_target_libraries)
    list(JOIN tq_target_libraries " " tq_target_libraries)
    message(STATUS "deb_test is left out: dpkg-shlibdeps needs ${tq_target_libraries} (dpkg --add-architecture ${TQ_DEBIAN_ARCHITECTURE}, then apt-get install them)")
else()
    add_test(NAME deb_test
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/deb-scratch -DARCH=${TQ_DEBIAN_ARCHITECTURE}
                -DMULTIARCH=${CMAKE_LIBRARY_ARCHITECTURE} -DVERSION=${PROJECT_VERSION}
                -DLINTIAN=${TQ_LINTIAN} -DCOMMANDS_TEST=$<TARGET_FILE:commands_test>
                "-DDOCUMENTS=$<JOIN:${tq_documents},|>" -DEXAMPLES=${CMAKE_CURRENT_SOURCE_DIR}/doc_examples.sh
                -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DEMULATOR=${tq_emulator}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/deb_test.cmake
    )
    # It took 277 s on two processors beside the rest of the suite.
    set_tests_properties(deb_test PROPERTIES TIMEOUT 900)
    tq_emulated(deb_test)
endif()
# The packages' build on a machine without their tools, which configure must
# name at once: with the host's own compilers, so a cross build leaves it out.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME deb_tools_test
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/deb-tools-scratch
                -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DLINTIAN=${TQ_LINTIAN}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/deb_tools_test.cmake
    )
endif()

# The program and both key libraries are hardened as Debian builds its own
# (fortification needs an optimising build), and a user's own flags still
# apply beside the project's.
tq_find_tool(TQ_HARDENING_CHECK devscripts hardening-check)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    add_test(NAME hardening_test
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/hardening_check.sh ${TQ_HARDENING_CHECK} ${CMAKE_READELF}
                ${CMAKE_OBJDUMP} "${TQ_CONTROL_FLOW_FLAG}"
                $<TARGET_FILE:tq_test> $<TARGET_FILE:softkey> $<TARGET_FILE:spy>)
else()
    message(STATUS "hardening_test is left out: fortified calls need an optimising build, and this one is '${CMAKE_BUILD_TYPE}'")
endif()
add_test(NAME user_flags_test
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/user-flags-scratch -DREADELF=${CMAKE_READELF}
            -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -P ${CMAKE_CURRENT_SOURCE_DIR}/user_flags_test.cmake)
# And a compiler's own _FORTIFY_SOURCE, through wrappers of this build's
# compilers; a cross build's compilers are its toolchain file's.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME compiler_fortify_test
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/compiler-fortify-scratch -DCC=${CMAKE_C_COMPILER}
                -DCXX=${CMAKE_CXX_COMPILER} -DREADELF=${CMAKE_READELF}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/compiler_fortify_test.cmake)
endif()

# The release, made twice from clones of the commit in different conditions:
# the same bytes, hardened binaries, and a source tarball that builds and
# tests on its own. It clones the commit, so it runs in a git clone only.
if(CMAKE_CROSSCOMPILING)
    message(STATUS "release_test is left out: a release is made on and for the machine that builds it")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    add_test(NAME release_test
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/release_test.sh ${PROJECT_SOURCE_DIR}
                ${CMAKE_CURRENT_BINARY_DIR}/release-scratch ${TQ_HARDENING_CHECK} ${CMAKE_READELF}
                ${CMAKE_OBJDUMP} "${TQ_CONTROL_FLOW_FLAG}")
    # The longest test by far, four releases one after the other: it starts
    # first (its COST is the highest but windows_check_test's, which runs
    # alone), so that the other tests run beside it rather than after it.
    set_tests_properties(release_test PROPERTIES LABELS release TIMEOUT 1500 COST 900)
else()
    message(STATUS "release_test is left out: it clones the commit, and ${PROJECT_SOURCE_DIR} is not a git clone")
endif()
