accesslogger_test(address_test SOURCES address_test.cpp)
