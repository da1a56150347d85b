# The datagram listener with real sockets on port 8080 (inside scripts/netns-run).
accesslogger_test(listener_test SOURCES listener_test.cpp PORT LABELS network)
accesslogger_test(listener_stress_test SOURCES listener_stress_test.cpp PORT LABELS stress)
