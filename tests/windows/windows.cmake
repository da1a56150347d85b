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

    # A host that loads the DLL with LoadLibraryW, receives one record
    # through it and unloads it. Nothing of the DLL is linked in.
    add_executable(dll_host ${CMAKE_CURRENT_LIST_DIR}/dll_host.cpp)
    target_include_directories(dll_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(dll_host PRIVATE ws2_32)
    target_compile_options(dll_host PRIVATE -fno-rtti)
    add_dependencies(dll_host accesslogger)
    accesslogger_warnings(dll_host)
    add_test(NAME windows_dll_host COMMAND dll_host)
    set_tests_properties(windows_dll_host PROPERTIES
        RESOURCE_LOCK ${ACCESSLOGGER_PORT_LOCK} TIMEOUT 120)
endif()
