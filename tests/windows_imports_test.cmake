# The Windows program imports the five calls by name from libtqcfg-1-1.dll and
# needs no DLL but that one and Windows' own, and has no libtqcfg-1-1.dll
# beside it; the DLL exports those five only. The program, the DLL and the
# spy's DLL are loaded at a random address, high entropy included, with
# data not executable, and carry no link time, which would make each build
# differ.
#   cmake -DOBJDUMP=... -DPROGRAM=tq_test.exe -DLIBRARY=libtqcfg-1-1.dll
#         -DSPY=spy/libtqcfg-1-1.dll -P this
cmake_minimum_required(VERSION 3.25)
set(system_dlls kernel32.dll msvcrt.dll ucrtbase.dll user32.dll advapi32.dll ntdll.dll)
set(calls tq_close_key tq_get_serial tq_init tq_open_first_key tq_release)

function(pe_dump file out)
    # objdump gives the link time in local time.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${OBJDUMP} -p ${file}
        OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
    endif()
    set(${out} "${dump}" PARENT_SCOPE)
endfunction()

function(check_hardened file dump)
    string(REGEX MATCH "DllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*" block "${dump}")
    foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
        if(NOT block MATCHES "\t${flag}\n")
            message(FATAL_ERROR "${file} is not marked ${flag}:\n${block}")
        endif()
    endforeach()
    string(REGEX MATCH "Time/Date[^\n]*" stamp "${dump}")
    if(NOT stamp MATCHES "Jan  1 00:00:00 1970$")
        message(FATAL_ERROR "${file} carries a link time: ${stamp}")
    endif()
endfunction()

function(dll_imports dump out)
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    list(TRANSFORM lines REPLACE "DLL Name: " "")
    list(TRANSFORM lines TOLOWER)
    set(${out} ${lines} PARENT_SCOPE)
endfunction()

# Windows looks in the program's own folder first: a key library's DLL
# there would answer in place of the one installed on the machine.
cmake_path(REPLACE_FILENAME PROGRAM libtqcfg-1-1.dll OUTPUT_VARIABLE beside)
if(EXISTS ${beside})
    message(FATAL_ERROR "${beside} is beside the program: the key library's DLL belongs in a folder of its own")
endif()

pe_dump(${PROGRAM} program_dump)
check_hardened(${PROGRAM} "${program_dump}")
dll_imports("${program_dump}" program_dlls)
foreach(dll IN LISTS program_dlls)
    if(NOT dll IN_LIST system_dlls AND NOT dll STREQUAL "libtqcfg-1-1.dll")
        message(FATAL_ERROR "${PROGRAM} imports ${dll}: expected only libtqcfg-1-1.dll and system DLLs")
    endif()
endforeach()
if(NOT "libtqcfg-1-1.dll" IN_LIST program_dlls)
    message(FATAL_ERROR "${PROGRAM} does not import libtqcfg-1-1.dll")
endif()
# The import names listed under libtqcfg-1-1.dll, up to the blank line
# before the next DLL: the last field of each line of the table, whose
# columns between the address and the name differ between binutils versions
# (Debian 12: hint; Debian 13: ordinal and hint).
string(REGEX MATCH "DLL Name: libtqcfg-1-1.dll\n[^\n]*\n(([^\n]+\n)*)" block "${program_dump}")
string(REGEX MATCHALL "[^ \t\n]+[ \t]*\n" imported "${CMAKE_MATCH_1}")
list(TRANSFORM imported STRIP)
list(SORT imported)
if(NOT imported STREQUAL calls)
    message(FATAL_ERROR "${PROGRAM} imports '${imported}' from libtqcfg-1-1.dll: expected '${calls}'")
endif()

pe_dump(${LIBRARY} library_dump)
check_hardened(${LIBRARY} "${library_dump}")
pe_dump(${SPY} spy_dump)
check_hardened(${SPY} "${spy_dump}")
dll_imports("${library_dump}" library_dlls)
foreach(dll IN LISTS library_dlls)
    if(NOT dll IN_LIST system_dlls)
        message(FATAL_ERROR "${LIBRARY} imports ${dll}: expected only system DLLs")
    endif()
endforeach()
# The export names, listed from the name pointer table to the next blank
# line: the last field of each line that starts with an index in brackets (a
# newer binutils adds the ordinal base to the heading, and a line of column
# names, and the ordinal and hint before the name).
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]+\n)*)" block "${library_dump}")
string(REGEX MATCHALL "\t\\[[^\n]*\n" exported "${CMAKE_MATCH_1}")
list(TRANSFORM exported REPLACE ".*[ \t]" "")
list(TRANSFORM exported STRIP)
list(SORT exported)
if(NOT exported STREQUAL calls)
    message(FATAL_ERROR "${LIBRARY} exports '${exported}': expected '${calls}'")
endif()
message(STATUS "imports and exports as expected: ${calls}")
