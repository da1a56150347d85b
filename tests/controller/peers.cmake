accesslogger_test(peers_test SOURCES peers_test.cpp)
