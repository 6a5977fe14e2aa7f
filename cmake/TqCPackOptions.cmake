# Read by cpack for each generator. A Debian package's description starts
# with its synopsis: each component's description carries its own, which
# CPack would otherwise put after the project's summary.
if(CPACK_GENERATOR STREQUAL "DEB")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
