# nlohmann-json, the header-only JSON library that tqcheck keeps its report
# with (Debian's nlohmann-json3-dev), as the target nlohmann_json::nlohmann_json.
# A native build takes the host's CMake package. A cross build looks for
# packages in its target's root alone, where Debian has none of it: it takes
# the host's headers, from a folder of the build's that holds them and nothing
# else, since the host's /usr/include itself would stand before the target's
# C library headers.
if(NOT CMAKE_CROSSCOMPILING)
    find_package(nlohmann_json 3.11 CONFIG QUIET)
endif()
if(NOT nlohmann_json_FOUND)
    find_path(TQ_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT TQ_NLOHMANN_JSON_INCLUDE_DIR)
        message(FATAL_ERROR "nlohmann/json.hpp is missing: install it with tools/deps, or apt-get install nlohmann-json3-dev")
    endif()
    set(tq_json_include ${CMAKE_BINARY_DIR}/nlohmann_json/include)
    file(MAKE_DIRECTORY ${tq_json_include})
    file(CREATE_LINK ${TQ_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${tq_json_include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${tq_json_include})
endif()
