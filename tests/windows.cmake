# The end-to-end and install tests run a second time on the Windows program
# TQ_WINE_PROGRAM under Wine, and its imports and the DLL's exports are
# checked. The software key is in the softkey/ folder of the program's build,
# never beside the program, where Windows would load it before any other key
# library: the tests reach it by Wine's search path, WINEPATH, or copy it.
# Included from tests/CMakeLists.txt when TQ_WINE_PROGRAM is set.

tq_find_tool(TQ_WINE wine wine)
tq_find_tool(TQ_WINEBOOT wine wineboot)
tq_find_tool(TQ_WINESERVER wine wineserver)
tq_find_tool(TQ_MINGW_OBJDUMP binutils-mingw-w64-x86-64 x86_64-w64-mingw32-objdump)
cmake_path(GET TQ_WINE_PROGRAM PARENT_PATH tq_windows_build_dir)
set(tq_windows_softkey_dir ${tq_windows_build_dir}/softkey)
set(tq_windows_library ${tq_windows_softkey_dir}/libtqcfg-1-1.dll)

# The Windows build is made by another preset, possibly after this one was
# configured, so it is looked for when the tests run: without it each
# Windows test is skipped with one line saying which build to make
# (windows_test.sh), and fails instead under tools/check.
# tq_windows_test(NAME COMMAND...): add_test through that look.
function(tq_windows_test name)
    add_test(NAME ${name}
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_test.sh ${TQ_WINE_PROGRAM} ${tq_windows_library} -- ${ARGN})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
if(NOT EXISTS ${TQ_WINE_PROGRAM})
    message(STATUS "No Windows build at ${TQ_WINE_PROGRAM} yet: the Windows tests skip until it is built (cmake --workflow --preset ci-windows)")
endif()
tq_windows_test(windows_build_present ${CMAKE_COMMAND} -E echo "the Windows build is there: ${TQ_WINE_PROGRAM}")
set_tests_properties(windows_build_present PROPERTIES FIXTURES_SETUP windows_build)

# A Wine prefix of the build's own, made once before any Windows test so that
# Wine's first-run messages reach none of them; a server keeps running across
# the tests and is stopped after them, if one runs: the stop only cleans up
# and never fails. Wine's .NET and HTML-engine installers are kept off.
# Wine 10 asks for the session's runtime folder, and says so on standard error
# where there is none: the tests give it a private one.
set(tq_wine_runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/wine-runtime)
file(MAKE_DIRECTORY ${tq_wine_runtime_dir})
file(CHMOD ${tq_wine_runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(tq_wine_env "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;XDG_RUNTIME_DIR=${tq_wine_runtime_dir}")
tq_windows_test(wine_prefix_start ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix_start.sh ${TQ_WINEBOOT} ${TQ_WINESERVER})
add_test(NAME wine_prefix_stop COMMAND sh -c "\"$0\" -k 2>/dev/null || true" ${TQ_WINESERVER})
set_tests_properties(wine_prefix_start PROPERTIES
    ENVIRONMENT "${tq_wine_env}" FIXTURES_SETUP wine FIXTURES_REQUIRED windows_build TIMEOUT 300)
set_tests_properties(wine_prefix_stop PROPERTIES
    ENVIRONMENT "${tq_wine_env}" FIXTURES_CLEANUP wine)

tq_windows_test(windows_run_test $<TARGET_FILE:run_test>)
tq_windows_test(windows_model_test $<TARGET_FILE:model_test>)
set_tests_properties(windows_run_test windows_model_test PROPERTIES
    ENVIRONMENT "${tq_wine_env};WINEPATH=${tq_windows_softkey_dir};TQ_TEST_PROGRAM=${TQ_WINE_PROGRAM};TQ_TEST_LAUNCHER=${TQ_WINE};TQ_TEST_NEWLINE=crlf;TQ_TEST_MODEL_SCRIPTS=40;TQ_TEST_SPY=${tq_windows_build_dir}/spy/libtqcfg-1-1.dll;TQ_TEST_KEY=${tq_windows_library}"
)

tq_windows_test(windows_imports_test
    ${CMAKE_COMMAND} -DOBJDUMP=${TQ_MINGW_OBJDUMP} -DPROGRAM=${TQ_WINE_PROGRAM}
            -DLIBRARY=${tq_windows_library} -DSPY=${tq_windows_build_dir}/spy/libtqcfg-1-1.dll
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_imports_test.cmake
)

tq_windows_test(windows_install_test
    ${CMAKE_COMMAND} -DBUILD_DIR=${tq_windows_build_dir}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/windows-install-scratch -DLAUNCHER=${TQ_WINE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_install_test.cmake
)
set_tests_properties(windows_install_test PROPERTIES ENVIRONMENT "${tq_wine_env}")

# A program of the user's own, cross-built against the Windows install
# through the CMake package alone (import library and header), runs under
# Wine on the installed software key, which it finds by WINEPATH.
tq_windows_test(windows_consumer_test
    ${CMAKE_COMMAND} -DBUILD_DIR=${tq_windows_build_dir}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/windows-consumer-scratch
            -DCONSUMER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/consumer
            -DKEY_DIR=softkey -DLIBRARY_PATH_VARIABLE=WINEPATH
            -DTOOLCHAIN=lib/cmake/tqcfg/toolchain-mingw-x86_64.cmake
            -DPACKAGE_DIR=lib/cmake/tqcfg -DLAUNCHER=${TQ_WINE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/consumer_test.cmake
)
set_tests_properties(windows_consumer_test PROPERTIES ENVIRONMENT "${tq_wine_env}" TIMEOUT 120)

# The spy and the software key come from the Windows build folder; the runs
# without the spy reach the software key by WINEPATH, the spied runs find the
# spy beside their copy of the program first.
# Its field key library and caller program are cross-built first.
set(tq_spy_fixtures_dir ${CMAKE_CURRENT_BINARY_DIR}/windows-spy-fixtures)
tq_windows_test(windows_spy_fixtures
    ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSCRATCH=${tq_spy_fixtures_dir}
            -DGENERATOR=${CMAKE_GENERATOR} -DKEY_IMPORT_LIBRARY=${tq_windows_library}.a
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_spy_fixtures.cmake
)
set_tests_properties(windows_spy_fixtures PROPERTIES
    FIXTURES_SETUP windows_spy_fixtures FIXTURES_REQUIRED windows_build TIMEOUT 120)
tq_windows_test(windows_spy_test $<TARGET_FILE:spy_test>)
set_tests_properties(windows_spy_test PROPERTIES ENVIRONMENT
    "${tq_wine_env};WINEPATH=${tq_windows_softkey_dir};TQ_TEST_PROGRAM=${TQ_WINE_PROGRAM};TQ_TEST_LAUNCHER=${TQ_WINE};TQ_TEST_NEWLINE=crlf;TQ_TEST_SPY=${tq_windows_build_dir}/spy/libtqcfg-1-1.dll;TQ_TEST_KEY=${tq_windows_library};TQ_TEST_FIELD_KEY=${tq_spy_fixtures_dir}/libspy_field_key.dll;TQ_TEST_CALLER=${tq_spy_fixtures_dir}/spy_caller.exe")

# tqcheck.exe on the same table as on Linux, against DLLs: the fixture that
# breaks one clause at a time, and the software key. Each case is a process
# of its own, which Wine starts slowly: it runs alone, so that the steps it
# bounds are not held up by the suite's other tests on a small machine, and
# before any other (its COST), since one that runs alone waits for every
# test already running to end, release_test's minutes among them.
tq_windows_test(windows_check_test $<TARGET_FILE:check_test>)
set_tests_properties(windows_check_test PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE COST 1000 ENVIRONMENT
    "${tq_wine_env};TQ_TEST_PROGRAM=${tq_windows_build_dir}/check/tqcheck.exe;TQ_TEST_PLATFORM=windows-x86_64;TQ_TEST_LAUNCHER=${TQ_WINE};TQ_TEST_NEWLINE=crlf;TQ_TEST_KEY=${tq_windows_library};TQ_TEST_CHECK_FIXTURE=${tq_spy_fixtures_dir}/libcheck_fixture_key.dll")

# tqcheck.exe's explorer on the same table as on Linux: the same seeds give
# the same sequences and the same shortest ones there.
tq_windows_test(windows_explore_test $<TARGET_FILE:explore_test>)
set_tests_properties(windows_explore_test PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE COST 900 ENVIRONMENT
    "${tq_wine_env};TQ_TEST_PROGRAM=${tq_windows_build_dir}/check/tqcheck.exe;TQ_TEST_LAUNCHER=${TQ_WINE};TQ_TEST_NEWLINE=crlf;TQ_TEST_KEY=${tq_windows_library};TQ_TEST_EXPLORE_FIXTURE=${tq_spy_fixtures_dir}/libexplore_fixture_key.dll")

# A Windows build of its own against another key library of the same DLL
# name, run from its build folder: it must answer with that library.
tq_windows_test(windows_vendor_test
    ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/windows-vendor-scratch
            -DGENERATOR=${CMAKE_GENERATOR} -DLAUNCHER=${TQ_WINE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows_vendor_test.cmake
)
set_tests_properties(windows_vendor_test PROPERTIES
    ENVIRONMENT "${tq_wine_env}" TIMEOUT 300)

# The README's run under Wine, on a prefix of its own made by that run and
# removed after it.
tq_windows_test(windows_quiet_run_test
    ${CMAKE_CURRENT_SOURCE_DIR}/windows_quiet_run_test.sh
            ${PROJECT_SOURCE_DIR}/tools/wine_run ${TQ_WINESERVER} ${TQ_WINE_PROGRAM}
            ${tq_windows_softkey_dir} ${CMAKE_CURRENT_BINARY_DIR}/windows-quiet-run-scratch)
set_tests_properties(windows_quiet_run_test PROPERTIES TIMEOUT 300)

# The documents' Windows examples, typed as a user types them in a clone with
# the Windows build in build/windows, run under Wine on the suite's prefix.
tq_windows_test(doc_examples_windows
    ${CMAKE_CURRENT_SOURCE_DIR}/doc_examples.sh windows ${tq_windows_build_dir}
            ${CMAKE_CURRENT_BINARY_DIR}/doc-examples-windows ${tq_documents})
set_tests_properties(doc_examples_windows PROPERTIES ENVIRONMENT "${tq_wine_env}" TIMEOUT 300)

set_tests_properties(windows_imports_test windows_quiet_run_test PROPERTIES FIXTURES_REQUIRED windows_build)
set_tests_properties(windows_run_test windows_model_test windows_install_test windows_consumer_test windows_spy_test windows_vendor_test doc_examples_windows PROPERTIES
    FIXTURES_REQUIRED "windows_build;wine" RESOURCE_LOCK wine)
set_tests_properties(windows_spy_test windows_check_test windows_explore_test PROPERTIES
    FIXTURES_REQUIRED "windows_build;wine;windows_spy_fixtures" RESOURCE_LOCK wine)
