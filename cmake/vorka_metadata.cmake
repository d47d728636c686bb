# What a desktop and a software store need besides the program: the AppStream
# metainfo, the manual page, and checks of them. Included from the top-level
# CMakeLists.txt inside the GTK part, after the desktop file is configured.

set(VORKA_HOMEPAGE "https://vorka.example/" CACHE STRING
    "The project's homepage (with a final slash), named in the AppStream metainfo")

# A version without a release entry would show the store an old release.
file(READ ${PROJECT_SOURCE_DIR}/resources/app.metainfo.xml.in _vorka_metainfo)
if(NOT _vorka_metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "resources/app.metainfo.xml.in has no <release> for version ${PROJECT_VERSION}")
endif()

set(VORKA_METAINFO ${PROJECT_BINARY_DIR}/${VORKA_APP_ID}.metainfo.xml)
configure_file(resources/app.metainfo.xml.in ${VORKA_METAINFO} @ONLY)
install(FILES ${VORKA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

configure_file(resources/vorka.1.in ${PROJECT_BINARY_DIR}/vorka.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorka.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(BUILD_TESTING)
  add_test(NAME vorka_metadata_valid
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/validate-metadata
            ${VORKA_METAINFO} ${PROJECT_BINARY_DIR}/${VORKA_APP_ID}.desktop
            ${PROJECT_BINARY_DIR}/vorka.1)
  set_tests_properties(vorka_metadata_valid PROPERTIES LABELS metadata TIMEOUT 60)
endif()
