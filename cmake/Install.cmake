# Installation, the CMake and pkg-config packages, and the Debian package.
#
# Installs two packages beside each other: kavrolog (the logging library) and
# accesslogger, whose config finds kavrolog first. A project that pulls the
# repository in with add_subdirectory or FetchContent gets no install rules
# unless it sets ACCESSLOGGER_INSTALL.

option(ACCESSLOGGER_INSTALL "Generate the install rules and the packages" ${PROJECT_IS_TOP_LEVEL})
if(NOT ACCESSLOGGER_INSTALL)
    return()
endif()

include(CMakePackageConfigHelpers)

set(ACCESSLOGGER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(ACCESSLOGGER_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# An installed tree finds its own libraries wherever its prefix is: the
# access logger finds the logging library beside it, the monitor the
# libraries in the library directory.
if(APPLE)
    set(_origin "@loader_path")
else()
    set(_origin "$ORIGIN")
endif()
set_target_properties(accesslogger PROPERTIES INSTALL_RPATH "${_origin}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_host_rpath "${CMAKE_INSTALL_LIBDIR}")
else()
    file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set(_host_rpath "${_origin}/${_bin_to_lib}")
endif()
foreach(host IN ITEMS accesslogger-monitor accesslogger-desktop)
    if(TARGET ${host})
        set_target_properties(${host} PROPERTIES INSTALL_RPATH "${_host_rpath}")
    endif()
endforeach()

# accesslogger_install_package(<name> <namespace>)
# Installs the export set <name>-targets under <namespace>, with the config and
# version files, both for the install tree and for the build tree (so that
# <name>_DIR may name the build directory), and <name>.pc.
function(accesslogger_install_package name namespace)
    install(EXPORT ${name}-targets
        NAMESPACE ${namespace}
        FILE ${name}-targets.cmake
        DESTINATION ${ACCESSLOGGER_CMAKE_DIR}/${name}
        COMPONENT Development)
    export(EXPORT ${name}-targets
        NAMESPACE ${namespace}
        FILE ${PROJECT_BINARY_DIR}/${name}-targets.cmake)

    set(template ${PROJECT_SOURCE_DIR}/cmake/${name}-config.cmake.in)
    set(staging ${PROJECT_BINARY_DIR}/cmake-install)
    configure_package_config_file(${template} ${staging}/${name}-config.cmake
        INSTALL_DESTINATION ${ACCESSLOGGER_CMAKE_DIR}/${name})
    configure_package_config_file(${template} ${PROJECT_BINARY_DIR}/${name}-config.cmake
        INSTALL_DESTINATION ${PROJECT_BINARY_DIR}
        INSTALL_PREFIX ${PROJECT_BINARY_DIR})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/${name}-config-version.cmake
        VERSION ${PROJECT_VERSION}
        COMPATIBILITY SameMajorVersion)
    install(FILES ${staging}/${name}-config.cmake ${PROJECT_BINARY_DIR}/${name}-config-version.cmake
        DESTINATION ${ACCESSLOGGER_CMAKE_DIR}/${name}
        COMPONENT Development)

    # The prefix of a .pc file is the one the tree is installed to, which
    # cpack or `cmake --install --prefix` choose only at install time: the
    # file is configured here with the prefix left open and completed by the
    # install step. An absolute library or include directory stays as it is.
    set(pc_prefix "@CMAKE_INSTALL_PREFIX@")
    foreach(kind LIBDIR INCLUDEDIR)
        string(TOLOWER ${kind} variable)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
            set(pc_${variable} "${CMAKE_INSTALL_${kind}}")
        else()
            set(pc_${variable} "\${prefix}/${CMAKE_INSTALL_${kind}}")
        endif()
    endforeach()
    set(pc_open ${staging}/${name}.pc.in)
    set(pc_file ${staging}/${name}.pc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in ${pc_open} @ONLY)
    install(CODE "configure_file(\"${pc_open}\" \"${pc_file}\" @ONLY)" COMPONENT Development)
    install(FILES ${pc_file} DESTINATION ${ACCESSLOGGER_PKGCONFIG_DIR} COMPONENT Development)
endfunction()

# The libraries with their SONAME links; the static core is linked into the
# shared library and is not part of what the package exports.
install(TARGETS kavrolog EXPORT kavrolog-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(TARGETS accesslogger EXPORT accesslogger-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kavrolog/include/kavro
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT Development
    FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/accesslogger
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT Development
    FILES_MATCHING PATTERN "*.h")
if(TARGET accesslogger-monitor)
    install(TARGETS accesslogger-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endif()
if(TARGET accesslogger-desktop)
    include(${PROJECT_SOURCE_DIR}/apps/desktop/install.cmake)
endif()

accesslogger_install_package(kavrolog kavrolog::)
accesslogger_install_package(accesslogger accesslogger::)

# The Debian packages: `cpack -G DEB` in the build directory. accesslogger
# holds the libraries, the headers, the CMake and pkg-config files and the
# monitor (the Runtime and Development components); accesslogger-desktop the
# desktop application (the Desktop component), which depends on the first.
if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_PACKAGE_NAME accesslogger)
    set(CPACK_PACKAGE_VENDOR "accesslogger developers")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    if(NOT CPACK_PACKAGE_CONTACT)
        set(CPACK_PACKAGE_CONTACT "accesslogger developers")
    endif()
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(CPACK_GENERATOR DEB)
    else()
        set(CPACK_GENERATOR TGZ)
    endif()
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME accesslogger)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    # Network errors are shown through one of these when there is a display.
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_SUGGESTS "zenity | kdialog | x11-utils")
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME accesslogger-desktop)
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
        "Desktop window that shows and sends file-access records over UDP")
    # The exact version: the window and the library are built together. The
    # icon theme holds hicolor's index, without which the icons are not found.
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
        "accesslogger (= ${PROJECT_VERSION}), hicolor-icon-theme")
    # dpkg-shlibdeps looks at the desktop's libraries of this project in the
    # build tree (it does not look into the other package being built); the
    # dependency on them is the line above.
    get_target_property(_accesslogger_dir accesslogger BINARY_DIR)
    get_target_property(_kavrolog_dir kavrolog BINARY_DIR)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_accesslogger_dir} ${_kavrolog_dir})
    include(CPack)
    cpack_add_component_group(library)
    cpack_add_component_group(desktop)
    cpack_add_component(Runtime GROUP library)
    cpack_add_component(Development GROUP library)
    if(TARGET accesslogger-desktop)
        cpack_add_component(Desktop GROUP desktop)
    endif()
endif()
