# The package's version file (VERSION_FILE, for version VERSION) accepts any
# version of the same major number that is not newer than the package, and
# nothing else.
#
# cmake -DVERSION_FILE=<accesslogger-config-version.cmake> -DVERSION=<x.y.z> -P version.cmake
string(REPLACE "." ";" version_components ${VERSION})
list(GET version_components 0 major)
math(EXPR older "${major} - 1")
math(EXPR newer "${major} + 1")
foreach(row IN ITEMS "${major}.0;TRUE" "${VERSION};TRUE" "${major}.99;FALSE" "${older}.9;FALSE"
                     "${newer}.0;FALSE")
    list(GET row 0 wanted)
    list(GET row 1 expected)
    set(PACKAGE_FIND_VERSION ${wanted})
    string(REPLACE "." ";" components ${wanted})
    list(GET components 0 PACKAGE_FIND_VERSION_MAJOR)
    unset(PACKAGE_VERSION_COMPATIBLE)
    include(${VERSION_FILE})
    if(NOT "${PACKAGE_VERSION_COMPATIBLE}" STREQUAL expected)
        message(SEND_ERROR "version ${VERSION} asked for ${wanted}: "
            "compatible '${PACKAGE_VERSION_COMPATIBLE}', expected ${expected}")
    endif()
endforeach()
