# Where tq_test.exe finds the vendor's DLL when it runs, on Windows. The
# program imports the DLL by the name that the import library TQ_KEY_LIBRARY
# holds, which need not be the import library's own, and Windows has no run
# path: it looks beside the program, in the system's folders and on PATH.
# Says which DLL that is and where it was found (beside the import library,
# or in the bin/ beside its folder, as a vendor's install lays it out), or in
# one line that it was not found and what to do. The build leaves the
# vendor's DLL where it is: a copy beside the program would no longer find
# the DLLs that it loads from its own folder.

if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "Reading the DLL name in TQ_KEY_LIBRARY needs x86_64-w64-mingw32-dlltool: apt-get install binutils-mingw-w64-x86-64")
endif()
cmake_path(GET TQ_KEY_LIBRARY PARENT_PATH tq_key_library_dir)
cmake_path(GET TQ_KEY_LIBRARY FILENAME tq_key_dll)
execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${TQ_KEY_LIBRARY}
    RESULT_VARIABLE tq_key_not_import OUTPUT_VARIABLE tq_key_imported
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
# What links here, with the header's dllimport, is an import library or the
# DLL itself, which the linker imports by its file name.
if(NOT tq_key_not_import)
    set(tq_key_dll ${tq_key_imported})
endif()
# The spy is put in front under the key library's own DLL name.
set(tq_key_name libtqcfg-${PROJECT_VERSION_MAJOR}-${PROJECT_VERSION_MINOR}.dll)
if(NOT tq_key_dll STREQUAL tq_key_name)
    message(NOTICE "TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}' names ${tq_key_dll}, not ${tq_key_name}: tq_test.exe runs on it, but the spy, copied beside the program as ${tq_key_name}, cannot take its place")
endif()

set(tq_key_dll_found "")
foreach(dir IN ITEMS ${tq_key_library_dir} ${tq_key_library_dir}/../bin)
    cmake_path(NORMAL_PATH dir)
    if(EXISTS ${dir}/${tq_key_dll})
        set(tq_key_dll_found ${dir}/${tq_key_dll})
        break()
    endif()
endforeach()

if(tq_key_dll_found)
    cmake_path(GET tq_key_dll_found PARENT_PATH tq_key_dll_dir)
    message(STATUS "tq_test.exe imports ${tq_key_dll}, found as ${tq_key_dll_found}: Windows loads it from PATH (or WINEPATH under Wine) with ${tq_key_dll_dir} on it, or from the program's own folder")
else()
    message(NOTICE "tq_test.exe imports ${tq_key_dll}, named by TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}', and neither ${tq_key_library_dir} nor ${tq_key_library_dir}/../bin holds it: Windows looks for it beside the program and on PATH, so install the vendor's own software or put the folder of its ${tq_key_dll} on PATH (doc/vendor.md)")
endif()
