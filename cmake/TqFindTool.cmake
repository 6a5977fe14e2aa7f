include_guard(GLOBAL)

# tq_find_tool(VAR PACKAGE NAME...): find_program(VAR NAMES NAME... REQUIRED)
# for a tool that the test suite, the benchmark or the packages need. When
# none is found it says first, in one line, how to install it, then stops
# with CMake's own message.
function(tq_find_tool var package)
    find_program(${var} NAMES ${ARGN})
    if(NOT ${var})
        message(NOTICE "${ARGV2} is missing: install it with tools/deps --all, or apt-get install ${package}")
    endif()
    find_program(${var} NAMES ${ARGN} REQUIRED)
endfunction()
