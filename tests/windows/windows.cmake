# The listener's stop and dual stack, on every platform.
accesslogger_test(listener_wake_test SOURCES listener_wake_test.cpp PORT)

if(WIN32)
    accesslogger_test(win_platform_test SOURCES win_platform_test.cpp)

    # The real MessageBoxW under Xvfb, read from inside and dismissed from
    # outside with xdotool; skipped (77) where Xvfb or xdotool is missing.
    add_executable(message_box_probe ${CMAKE_CURRENT_LIST_DIR}/message_box_probe.cpp)
    target_link_libraries(message_box_probe PRIVATE accesslogger_core)
    target_include_directories(message_box_probe PRIVATE ${PROJECT_SOURCE_DIR}/src)
    accesslogger_warnings(message_box_probe)
    add_test(NAME windows_message_box
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/message_box_test.sh
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:message_box_probe>
            ${CMAKE_BINARY_DIR}/wineprefix-box)
    set_tests_properties(windows_message_box PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
