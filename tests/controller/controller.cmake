# The controller: its queue and user interface without the network, and
# with its listener on port 8080 (inside scripts/netns-run).
accesslogger_test(controller_test SOURCES controller_test.cpp LABELS controller)
accesslogger_test(controller_listen_test SOURCES controller_listen_test.cpp PORT LABELS network)

# A host linked against the shared library only, holding the controller by
# value: it links only when the whole class is exported.
add_executable(controller_host_test ${CMAKE_CURRENT_LIST_DIR}/controller_host_test.cpp)
target_link_libraries(controller_host_test PRIVATE accesslogger::accesslogger GTest::gtest
    GTest::gtest_main)
accesslogger_warnings(controller_host_test)
gtest_discover_tests(controller_host_test DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS controller TIMEOUT 300)
