# fuzz_script: configures and builds fuzz/ with clang++ as a project of its
# own in <build>/fuzz, then fuzzes the setting parser and the parser of
# recorded traces for 14 seconds each, from the seeds in fuzz/corpus/script
# and fuzz/corpus/replay. Fails on a crash, a sanitizer report or an input on
# which a parser and its target's own grammar disagree; the input is left in
# <build>/fuzz as crash-*.
tq_find_tool(TQ_CLANGXX clang clang++ clang++-14)
set(tq_fuzz_build ${PROJECT_BINARY_DIR}/fuzz)
add_test(NAME fuzz_script
    COMMAND ${CMAKE_CTEST_COMMAND}
        --build-and-test ${CMAKE_CURRENT_LIST_DIR} ${tq_fuzz_build}
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-noclean
        --build-options -DCMAKE_CXX_COMPILER=${TQ_CLANGXX}
        --test-command ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_LIST_DIR} -DBUILD=${tq_fuzz_build}
            -DSECONDS=14 -P ${CMAKE_CURRENT_LIST_DIR}/run.cmake
)
# Its build takes most of it; 180 s was near on two processors beside the
# rest of the suite.
set_tests_properties(fuzz_script PROPERTIES TIMEOUT 600)
