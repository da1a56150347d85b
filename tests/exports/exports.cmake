# The dynamic symbols of the two shared libraries are exactly their API: the
# exported functions and classes, with the classes' vtables and type
# information, nothing more and nothing less.
if(NOT WIN32 AND NOT APPLE AND CMAKE_NM)
    foreach(library IN ITEMS accesslogger kavrolog)
        add_test(NAME exports_${library}
            COMMAND ${CMAKE_COMMAND}
                -DNM=${CMAKE_NM}
                -DLIBRARY=$<TARGET_FILE:${library}>
                -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/${library}.symbols
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
        set_tests_properties(exports_${library} PROPERTIES LABELS exports)
    endforeach()
endif()
