# Floods and faults against a listening controller on port 8080 (Linux: they
# send with POSIX sockets and change the resolver in a mount namespace).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    accesslogger_test(flood_test SOURCES flood_test.cpp flood_support.cpp PORT LABELS flood)
    # In a binary of its own: the test changes its process's resolver.
    accesslogger_test(failing_resolver_test SOURCES failing_resolver_test.cpp flood_support.cpp
        PORT LABELS flood)
endif()
