# The key library tq_test links against: the software key, or, in a vendor
# build (TQ_KEY_VENDOR, set by the vendor preset), the vendor's library
# TQ_KEY_LIBRARY with its header from TQ_KEY_INCLUDE_DIR. Sets tq_key_target
# to the target to link and, on Linux, tq_key_build_dir and
# tq_key_runtime_dir to the run paths of the program in the build tree and
# installed (empty for the software key): cmake/TqKeyRuntimeLinux.cmake.
#
# The vendor road takes a preset and folder of its own, so that a software
# key build never picks the vendor's library up from a cache left behind.

# The vendor preset for this platform, named in the messages below.
if(WIN32)
    set(tq_vendor_preset windows-vendor)
    set(tq_vendor_library_example /path/lib/libtqcfg-1-1.dll.a)
else()
    set(tq_vendor_preset vendor)
    set(tq_vendor_library_example /path/libkey.so)
endif()

if(NOT TQ_KEY_VENDOR)
    if(TQ_KEY_LIBRARY OR TQ_KEY_INCLUDE_DIR)
        message(FATAL_ERROR "TQ_KEY_LIBRARY or TQ_KEY_INCLUDE_DIR is set in a software key build: build against a vendor library with 'cmake --preset ${tq_vendor_preset}' (build/${tq_vendor_preset}), and take the setting out of this build with -UTQ_KEY_LIBRARY -UTQ_KEY_INCLUDE_DIR")
    endif()
    set(tq_key_target tq::softkey)
    set(tq_key_build_dir "")
    set(tq_key_runtime_dir "")
else()
    if(NOT TQ_KEY_LIBRARY OR NOT TQ_KEY_INCLUDE_DIR)
        message(FATAL_ERROR "A vendor build needs TQ_KEY_LIBRARY, the vendor's key library file, and TQ_KEY_INCLUDE_DIR, the folder holding its tqcore/tqcore.h: cmake --preset ${tq_vendor_preset} -DTQ_KEY_LIBRARY=${tq_vendor_library_example} -DTQ_KEY_INCLUDE_DIR=/path/include")
    endif()
    if(NOT EXISTS ${TQ_KEY_LIBRARY} OR IS_DIRECTORY ${TQ_KEY_LIBRARY})
        message(FATAL_ERROR "TQ_KEY_LIBRARY: no library file at '${TQ_KEY_LIBRARY}'")
    endif()
    if(NOT EXISTS ${TQ_KEY_INCLUDE_DIR}/tqcore/tqcore.h)
        message(FATAL_ERROR "TQ_KEY_INCLUDE_DIR: no tqcore/tqcore.h in '${TQ_KEY_INCLUDE_DIR}'")
    endif()

    # tq_key_links(RESULT EXPRESSION): a program that includes the vendor's
    # header and returns EXPRESSION links against TQ_KEY_LIBRARY. Not
    # cached: a library replaced at the same path is checked again.
    function(tq_key_links result expression)
        string(CONCAT source
            "#include \"tqcore/tqcore.h\"\n"
            "int main(void)\n{\n    uint32_t serial = 0;\n    (void)serial;\n"
            "    return (${expression}) != 0;\n}\n")
        try_compile(links SOURCE_FROM_CONTENT key_check.c "${source}"
            NO_CACHE
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${TQ_KEY_INCLUDE_DIR}"
            LINK_LIBRARIES ${TQ_KEY_LIBRARY}
            OUTPUT_VARIABLE output
        )
        set(${result} ${links} PARENT_SCOPE)
        set(${result}_output "${output}" PARENT_SCOPE)
    endfunction()

    tq_key_links(tq_key_usable 0)
    if(NOT tq_key_usable)
        message(FATAL_ERROR "TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}': a program with tqcore/tqcore.h from '${TQ_KEY_INCLUDE_DIR}' does not build against it:\n${tq_key_usable_output}")
    endif()
    # One link per call, so that the check holds for a shared library and for
    # an import library alike, and names every call that is missing.
    set(tq_key_calls
        "tq_init|tq_init()"
        "tq_open_first_key|tq_open_first_key() != 0"
        "tq_get_serial|tq_get_serial(0, 0, 0, &serial)"
        "tq_close_key|tq_close_key(0)"
        "tq_release|tq_release()"
    )
    set(tq_key_missing "")
    foreach(entry IN LISTS tq_key_calls)
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 call)
        list(GET entry 1 expression)
        tq_key_links(tq_key_has_call "${expression}")
        if(NOT tq_key_has_call)
            list(APPEND tq_key_missing ${call})
        endif()
    endforeach()
    if(tq_key_missing)
        list(JOIN tq_key_missing ", " tq_key_missing)
        message(FATAL_ERROR "TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}' does not provide ${tq_key_missing}: a call to each, through tqcore/tqcore.h from '${TQ_KEY_INCLUDE_DIR}', does not link")
    endif()
    message(STATUS "tq_test is linked against the vendor key library ${TQ_KEY_LIBRARY}")

    add_library(tq_key_library UNKNOWN IMPORTED)
    set_target_properties(tq_key_library PROPERTIES
        IMPORTED_LOCATION ${TQ_KEY_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${TQ_KEY_INCLUDE_DIR}
    )
    set(tq_key_target tq_key_library)
    if(WIN32)
        include(cmake/TqKeyRuntimeWindows.cmake)
    else()
        include(cmake/TqKeyRuntimeLinux.cmake)
    endif()
endif()
