# Runs each fuzz target in turn from its seeds, for SECONDS seconds each, and
# fails at the first that finds a crash, a sanitizer report or a
# disagreement. Run as: cmake -DSOURCE=<fuzz/> -DBUILD=<its build> -DSECONDS=N -P run.cmake
foreach(parser IN ITEMS script replay)
    execute_process(
        COMMAND ${BUILD}/${parser}_fuzz -max_total_time=${SECONDS} -timeout=10
                -dict=${SOURCE}/${parser}.dict -artifact_prefix=${BUILD}/
                ${BUILD}/corpus/${parser} ${SOURCE}/corpus/${parser}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${parser}_fuzz failed (${status}): its input is left in ${BUILD} as crash-*")
    endif()
endforeach()
