# run_status(COMMAND...): runs one step of a test script that may fail, and
# leaves its exit status in `status` and what it wrote in `out` and `err`.
function(run_status)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(status "${status}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

# run(COMMAND...): runs one step of a test script and stops the script with
# the step's output if it fails; leaves what it wrote in `out` and `err`.
function(run)
    run_status(${ARGN})
    if(status)
        message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()
