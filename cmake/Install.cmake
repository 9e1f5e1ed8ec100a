# `make install` / `cmake --install`: the program, its manual page, the bash,
# zsh and fish completions and the README, in the standard places under the
# prefix (/usr/local unless CMAKE_INSTALL_PREFIX or --prefix says otherwise;
# DESTDIR is honoured). `make deb` packages the same tree with CPack.
include(GNUInstallDirs)

install(TARGETS razavovivodidi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VOREL_DOCS_DIR}/razavovivodidi.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VOREL_DOCS_DIR}/razavovivodidi.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME razavovivodidi)
install(FILES ${VOREL_DOCS_DIR}/_razavovivodidi DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${VOREL_DOCS_DIR}/razavovivodidi.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. dpkg-shlibdeps finds the libraries the program links;
# libcurl and libargon2 are opened at run time, only by the commands that
# need them (curl_api.cpp, shared_library.cpp), so the scan cannot see them
# and they are named here.
set(VOREL_RUNTIME_ONLY_DEPENDS "libcurl4, libargon2-1")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME razavovivodidi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VorelDeploy maintainers <voreldeploy@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Declarative, typed deployment orchestration with no shell steps: signed release manifests, a promotion gate "
    "on verified policy, real runs against a local directory, and a signed audit chain of every run.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VOREL_RUNTIME_ONLY_DEPENDS}")
# ssh reaches the hosts of a --hosts rollout; a local-only operator does without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, openssh-client")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
