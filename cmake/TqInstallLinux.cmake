# The Linux install. The software key carries the key library's soname,
# libtqcfg.so.1, which a vendor's library has too: it goes to a folder of its
# own, off the loader's path, and the installed tq_test has no run path to it.
# Two components, which the Debian packages follow: runtime (the program, the
# keys' run-time files, manual pages, docs) and dev (header, the unversioned
# .so, the CMake package and tqcfg.pc).

set(TQ_SOFTKEY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tqcfg-softkey)
set(TQ_SPY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tqcfg-spy)
include(cmake/TqDebian.cmake)

install(TARGETS tq_test RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
set(tq_installed_program "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tq_test")
if(NOT tq_key_runtime_dir)
    # The program is linked with its run path to the build tree's software
    # key (CMakeLists.txt); the installed one has none.
    install(CODE "file(RPATH_REMOVE FILE \"${tq_installed_program}\")" COMPONENT runtime)
elseif(NOT tq_key_build_dir STREQUAL tq_key_runtime_dir)
    # The build tree's link to a vendor's library stays in the build tree:
    # the installed program looks in the library's own folder.
    install(CODE "file(RPATH_SET FILE \"${tq_installed_program}\" NEW_RPATH \"${tq_key_runtime_dir}\")"
        COMPONENT runtime)
endif()

# A vendor build installs no software key: the vendor's library comes with
# its own header and is installed on its own.
if(NOT TQ_KEY_VENDOR)
    # The CMake package links the software key by name from its folder, as
    # tqcfg.pc does, so its export holds the header's target alone.
    install(TARGETS softkey
        LIBRARY DESTINATION ${TQ_SOFTKEY_INSTALL_DIR}
            COMPONENT runtime NAMELINK_COMPONENT dev
    )
    install(TARGETS tqcore EXPORT tqcfg-targets COMPONENT dev)
    install(FILES tqcore/tqcore.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tqcore COMPONENT dev)
    include(cmake/TqPackageConfig.cmake)
endif()

if(TQ_DEBIAN_PACKAGE)
    set(tq_man_dir ${PROJECT_BINARY_DIR}/man)
    set(tq_man_suffix .gz)
    # The copyright replaces LICENSE, whose text it carries.
    set(tq_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tqcfg-softkey)
    install(FILES README.md DESTINATION ${tq_doc_dir} COMPONENT runtime)
    tq_debian_doc_files(tqcfg-softkey runtime)
    tq_debian_doc_files(tqcfg-softkey-dev dev)
else()
    set(tq_man_dir ${PROJECT_SOURCE_DIR}/man)
    set(tq_man_suffix "")
    set(tq_doc_dir ${CMAKE_INSTALL_DOCDIR})
    install(FILES README.md LICENSE DESTINATION ${tq_doc_dir} COMPONENT runtime)
endif()
# The documents that the README links to, beside it as in the source tree.
install(DIRECTORY doc/ DESTINATION ${tq_doc_dir}/doc COMPONENT runtime FILES_MATCHING PATTERN "*.md")
# The pages of the commands in bin/: tqsoftkey is left out with the
# software key; tqcheck needs none and is in every build.
set(tq_command_pages tq_test.1 tqtrace.1 tqcheck.1)
if(NOT TQ_KEY_VENDOR)
    list(APPEND tq_command_pages tqsoftkey.1)
endif()
list(TRANSFORM tq_command_pages PREPEND ${tq_man_dir}/)
list(TRANSFORM tq_command_pages APPEND "${tq_man_suffix}")
install(FILES ${tq_command_pages}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${tq_man_dir}/tqcfg.7${tq_man_suffix} ${tq_man_dir}/tqspy.7${tq_man_suffix}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man7 COMPONENT runtime)
