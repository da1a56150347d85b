# The desktop host's window on a real X server: a Qt Test program that drives
# it, run by desktop_test.sh under its own Xvfb. It binds port 8080.
if(TARGET accesslogger_desktop_window)
    find_package(Qt6 COMPONENTS Test QUIET)
endif()
if(TARGET accesslogger_desktop_window AND Qt6Test_FOUND)
    add_executable(desktop_test ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp)
    set_target_properties(desktop_test PROPERTIES AUTOMOC ON)
    target_link_libraries(desktop_test PRIVATE accesslogger_desktop_window Qt6::Test)
    accesslogger_warnings(desktop_test)
    add_test(NAME desktop
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desktop_test.sh $<TARGET_FILE:desktop_test>)
    set_tests_properties(desktop PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS desktop RESOURCE_LOCK ${ACCESSLOGGER_PORT_LOCK})
endif()
