# Desktop integration and the Debian package. The programs install themselves (host/, cli/,
# host/linux-tools/, server/); this file adds what a desktop needs to list and launch the studio,
# and describes the package CPack builds from `cmake --install`'s layout.

set(CORVANA_APP_ID "studio.corvana.CorvanaStudio")
# The date of the release named by project(VERSION); the metainfo lists it.
set(CORVANA_RELEASE_DATE "2026-12-15")

if(NOT APPLE)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${CORVANA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/app/theme/corvana-studio.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${CORVANA_APP_ID}.svg)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${CORVANA_APP_ID}.metainfo.xml.in
        ${PROJECT_BINARY_DIR}/packaging/${CORVANA_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/packaging/${CORVANA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_PACKAGE_NAME "corvana-studio")
set(CPACK_PACKAGE_VENDOR "Corvana")
set(CPACK_PACKAGE_CONTACT "Corvana <support@corvana.studio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Turn a one-line brief into a short narrated explainer video")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://corvana.studio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvana Studio")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
# Library dependencies come from the binaries themselves; the tools the studio runs are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, espeak-ng, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "flite, festival, festvox-us-slt-hts, sox, xdg-utils, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ollama")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Turn a one-line brief into a short narrated explainer video
 A local language model (an Ollama server) plans the scenes of a short explainer
 video; the studio lets you refine them with a timeline, a live preview, a scene
 inspector and an agent chat, narrates them with the speech synthesizers installed
 on the computer and renders a 1920x1080 MP4 with ffmpeg. The package also holds
 the corvana command-line program.")
include(CPack)
