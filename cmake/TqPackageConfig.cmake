# The software key as a library to build against: the CMake package tqcfg
# (find_package(tqcfg CONFIG REQUIRED), target tqcfg::tqcfg with its
# header's include folder) and, where pkg-config is at home, tqcfg.pc. Needs
# the export set tqcfg-targets, which the platform's install rules fill:
# with tqcore, and on Windows with softkey's import library too; on Linux
# tqcfgConfig.cmake links the software key by name.

include(CMakePackageConfigHelpers)
set_target_properties(softkey PROPERTIES EXPORT_NAME tqcfg)
set_target_properties(tqcore PROPERTIES EXPORT_NAME core)
set(tq_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tqcfg)

install(EXPORT tqcfg-targets
    NAMESPACE tqcfg::
    FILE tqcfgTargets.cmake
    DESTINATION ${tq_package_dir}
    COMPONENT dev
)
configure_package_config_file(cmake/tqcfgConfig.cmake.in
    ${PROJECT_BINARY_DIR}/tqcfgConfig.cmake
    INSTALL_DESTINATION ${tq_package_dir}
)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tqcfgConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion
)
install(FILES ${PROJECT_BINARY_DIR}/tqcfgConfig.cmake ${PROJECT_BINARY_DIR}/tqcfgConfigVersion.cmake
    DESTINATION ${tq_package_dir}
    COMPONENT dev
)

if(NOT WIN32)
    # The prefix is found from the .pc file's own place, so that an install
    # moved with --prefix or DESTDIR stays right.
    set(tq_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX
        BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${tq_pc_dir}
        OUTPUT_VARIABLE tq_pc_prefix_from_pc_dir)
    configure_file(cmake/tqcfg.pc.in ${PROJECT_BINARY_DIR}/tqcfg.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/tqcfg.pc DESTINATION ${tq_pc_dir} COMPONENT dev)
endif()
