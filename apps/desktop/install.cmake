# The desktop application as it is installed, included by cmake/Install.cmake
# when the window is built: the program, its menu entry, its AppStream
# metadata and its icons, all named by the one application id
# (ACCESSLOGGER_APP_ID, apps/desktop/CMakeLists.txt), in the Desktop component
# (the Debian package accesslogger-desktop).
set(_data ${CMAKE_CURRENT_LIST_DIR}/data)
set(_configured ${PROJECT_BINARY_DIR}/desktop-install)

install(TARGETS accesslogger-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Desktop)
# The entry and the metadata name the id inside as well as by their file names.
configure_file(${_data}/accesslogger-desktop.desktop.in
    ${_configured}/${ACCESSLOGGER_APP_ID}.desktop @ONLY)
install(FILES ${_configured}/${ACCESSLOGGER_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Desktop)
# Software centres fetch the screenshots named in the metadata from where
# docs/desktop-*.png are published (scripts/desktop-screenshot makes them).
set(ACCESSLOGGER_SCREENSHOT_URL "https://kavro.org/accesslogger/screenshots" CACHE STRING
    "Where the metadata's screenshots (docs/desktop-*.png) are published")
configure_file(${_data}/accesslogger-desktop.metainfo.xml.in
    ${_configured}/${ACCESSLOGGER_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_configured}/${ACCESSLOGGER_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT Desktop)
install(FILES ${_data}/icons/accesslogger-desktop.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${ACCESSLOGGER_APP_ID}.svg COMPONENT Desktop)
# The PNG sizes are rendered from the SVG by scripts/render-icons.
file(GLOB _sizes RELATIVE ${_data}/icons ${_data}/icons/*x*)
foreach(size IN LISTS _sizes)
    install(FILES ${_data}/icons/${size}/accesslogger-desktop.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
        RENAME ${ACCESSLOGGER_APP_ID}.png COMPONENT Desktop)
endforeach()
