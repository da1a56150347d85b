# The controller: its queue and user interface without the network, and
# with its listener on port 8080 (inside scripts/netns-run).
accesslogger_test(controller_test SOURCES controller_test.cpp LABELS controller)
accesslogger_test(controller_listen_test SOURCES controller_listen_test.cpp PORT LABELS network)
