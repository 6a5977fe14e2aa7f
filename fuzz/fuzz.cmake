# fuzz_script: configures and builds fuzz/ with clang++ as a project of its
# own in <build>/fuzz, then fuzzes the setting parser for 20 seconds from the
# seeds in fuzz/corpus/script. Fails on a crash, a sanitizer report or an
# input on which the parser and the target's own grammar disagree; the input
# is left in <build>/fuzz as crash-*.
find_program(TQ_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(tq_fuzz_build ${PROJECT_BINARY_DIR}/fuzz)
add_test(NAME fuzz_script
    COMMAND ${CMAKE_CTEST_COMMAND}
        --build-and-test ${CMAKE_CURRENT_LIST_DIR} ${tq_fuzz_build}
        --build-generator ${CMAKE_GENERATOR}
        --build-makeprogram ${CMAKE_MAKE_PROGRAM}
        --build-noclean
        --build-options -DCMAKE_CXX_COMPILER=${TQ_CLANGXX}
        --test-command ${tq_fuzz_build}/script_fuzz
            -max_total_time=20 -timeout=10 -dict=${CMAKE_CURRENT_LIST_DIR}/script.dict
            -artifact_prefix=${tq_fuzz_build}/
            ${tq_fuzz_build}/corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/script
)
set_tests_properties(fuzz_script PROPERTIES TIMEOUT 180)
