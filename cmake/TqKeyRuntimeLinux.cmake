# Where tq_test finds the vendor's library TQ_KEY_LIBRARY when it runs, on
# Linux. The linker records the library's soname, and the loader then looks
# for a file of that name, never for the file the build was given: a vendor's
# install makes that file (libtqcfg.so.1 beside libkey.so, say), a library
# copied on its own may lack it. Sets
#   tq_key_runtime_dir  the installed program's run path: the library's folder;
#   tq_key_build_dir    the build tree's: that folder, or, where it holds no
#                       file of the soname's name or holds another library
#                       under it, a folder of the build with a link of that
#                       name to the library, ahead of the library's own, so
#                       that the build runs without a change to the vendor's
#                       folder. The library's folder stays behind it, so that
#                       the installed run path is never the longer one, which
#                       the install writes in the build's place.

cmake_path(GET TQ_KEY_LIBRARY PARENT_PATH tq_key_runtime_dir)
set(tq_key_build_dir ${tq_key_runtime_dir})
set(tq_key_link_dir ${PROJECT_BINARY_DIR}/vendor-key)
file(REMOVE_RECURSE ${tq_key_link_dir})

if(NOT CMAKE_READELF)
    message(FATAL_ERROR "Reading the soname of TQ_KEY_LIBRARY needs readelf: apt-get install binutils")
endif()
# In the C locale, whose words the patterns below read.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_READELF} -d ${TQ_KEY_LIBRARY}
    OUTPUT_VARIABLE tq_key_dynamic ERROR_QUIET)
# A shared library without a soname is recorded, and loaded, by its path; a
# static one is linked into the program.
if(NOT tq_key_dynamic MATCHES "Dynamic section")
    message(STATUS "tq_test holds the calls of ${TQ_KEY_LIBRARY} itself: it is no shared library")
    return()
endif()
if(NOT tq_key_dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
    message(STATUS "tq_test loads ${TQ_KEY_LIBRARY} by its path: it has no soname")
    return()
endif()
set(tq_key_soname ${CMAKE_MATCH_1})
# tqtrace and tqsoftkey put a library of the key library's own name in front.
set(tq_key_name libtqcfg.so.${PROJECT_VERSION_MAJOR})
if(NOT tq_key_soname STREQUAL tq_key_name)
    message(NOTICE "The soname of TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}' is ${tq_key_soname}, not ${tq_key_name}: tq_test runs on it, but tqtrace and tqsoftkey, which put a ${tq_key_name} of their own in its place, cannot")
endif()
set(tq_key_loaded ${tq_key_runtime_dir}/${tq_key_soname})
cmake_path(GET TQ_KEY_LIBRARY FILENAME tq_key_file_name)

if(EXISTS ${tq_key_loaded})
    file(SHA256 ${tq_key_loaded} tq_key_loaded_sum)
    file(SHA256 ${TQ_KEY_LIBRARY} tq_key_library_sum)
    if(tq_key_loaded_sum STREQUAL tq_key_library_sum)
        message(STATUS "tq_test finds ${TQ_KEY_LIBRARY} by its soname, as ${tq_key_loaded}")
        return()
    endif()
    set(tq_key_fault "${tq_key_loaded} is another library")
else()
    set(tq_key_fault "${tq_key_runtime_dir} holds no file of that name")
endif()

file(MAKE_DIRECTORY ${tq_key_link_dir})
file(CREATE_LINK ${TQ_KEY_LIBRARY} ${tq_key_link_dir}/${tq_key_soname} SYMBOLIC)
set(tq_key_build_dir ${tq_key_link_dir} ${tq_key_runtime_dir})
message(NOTICE "tq_test asks the loader for ${tq_key_soname}, the soname of TQ_KEY_LIBRARY '${TQ_KEY_LIBRARY}', and ${tq_key_fault}: link it to the library there (ln -sf ${tq_key_file_name} ${tq_key_loaded}), or install the vendor's own package; this build runs on a link in ${tq_key_link_dir}, and the installed tq_test, whose run path is ${tq_key_runtime_dir}, needs that fix (doc/vendor.md)")
