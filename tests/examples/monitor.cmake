# The monitor example: its formatting and argument parsing, and the program
# itself run as peers would run it.
if(TARGET accesslogger-monitor)
    accesslogger_test(monitor_format_test SOURCES
        monitor_format_test.cpp
        ../../examples/monitor/options.cpp
        ../../examples/monitor/record_format.cpp)
    target_include_directories(monitor_format_test PRIVATE ${PROJECT_SOURCE_DIR}/examples/monitor)
endif()
