# The package's version file (VERSION_FILE, for version VERSION) accepts any
# 1.x that is not newer than the package, and nothing else.
#
# cmake -DVERSION_FILE=<accesslogger-config-version.cmake> -DVERSION=<x.y.z> -P version.cmake
foreach(row IN ITEMS "1.0;TRUE" "${VERSION};TRUE" "1.99;FALSE" "0.9;FALSE" "2.0;FALSE")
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
