# Every compile command of the build asks for each of DEFINITIONS (the
# 64-bit file offsets and times of a 32-bit Linux): each file that lacks
# one is named with it.
#   cmake -DCOMMANDS=.../compile_commands.json "-DDEFINITIONS=A=1;B=2" -P this
cmake_minimum_required(VERSION 3.25)
file(READ ${COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(missing "")
foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    string(JSON command GET "${commands}" ${i} command)
    foreach(definition IN LISTS DEFINITIONS)
        string(FIND " ${command} " " -D${definition} " at)
        if(at EQUAL -1)
            string(APPEND missing "\n  ${file}: -D${definition}")
        endif()
    endforeach()
endforeach()
if(missing)
    message(FATAL_ERROR "compile commands without the build's large-file definitions:${missing}")
endif()
message(STATUS "all ${count} compile commands ask for ${DEFINITIONS}")
