# The listener's stop and dual stack, on every platform.
accesslogger_test(listener_wake_test SOURCES listener_wake_test.cpp PORT)

if(WIN32)
    accesslogger_test(win_platform_test SOURCES win_platform_test.cpp)
endif()
