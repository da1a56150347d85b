# The monitor example: its formatting and argument parsing, and the program
# itself run as peers would run it.
if(TARGET accesslogger-monitor)
    accesslogger_test(monitor_format_test SOURCES
        monitor_format_test.cpp
        ../../examples/monitor/options.cpp)
    target_include_directories(monitor_format_test PRIVATE ${PROJECT_SOURCE_DIR}/examples/monitor)
    target_link_libraries(monitor_format_test PRIVATE accesslogger_hostkit)
    accesslogger_test(name_source_test SOURCES name_source_test.cpp)
    target_link_libraries(name_source_test PRIVATE accesslogger_hostkit)
endif()

# monitor_test_script(<name> <script> [PORT]): a shell test of the monitor
# program; exit status 77 means skipped.
function(monitor_test_script name script)
    add_test(NAME ${name}
        COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script} $<TARGET_FILE:accesslogger-monitor>)
    set_tests_properties(${name} PROPERTIES
        SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS monitor RESOURCE_LOCK ${ACCESSLOGGER_PORT_LOCK})
endfunction()

if(TARGET accesslogger-monitor)
    monitor_test_script(monitor_cli monitor_cli_test.sh)
    monitor_test_script(monitor_workstations monitor_netns_test.sh)
endif()
