accesslogger_test(record_test SOURCES split_test.cpp message_test.cpp)
