# The desktop application as it is installed, included by cmake/Install.cmake
# when the window is built: the program, its menu entry, its AppStream
# metadata and its icons, all named by one application id, in the Desktop
# component (the Debian package accesslogger-desktop).
set(ACCESSLOGGER_APP_ID org.kavro.AccessLogger)
set(_data ${CMAKE_CURRENT_LIST_DIR}/data)

install(TARGETS accesslogger-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Desktop)
install(FILES ${_data}/${ACCESSLOGGER_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Desktop)
configure_file(${_data}/${ACCESSLOGGER_APP_ID}.metainfo.xml
    ${PROJECT_BINARY_DIR}/desktop-install/${ACCESSLOGGER_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/desktop-install/${ACCESSLOGGER_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT Desktop)
install(FILES ${_data}/icons/${ACCESSLOGGER_APP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Desktop)
# The PNG sizes are rendered from the SVG by scripts/render-icons.
file(GLOB _sizes RELATIVE ${_data}/icons ${_data}/icons/*x*)
foreach(size IN LISTS _sizes)
    install(FILES ${_data}/icons/${size}/${ACCESSLOGGER_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT Desktop)
endforeach()
