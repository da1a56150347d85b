accesslogger_test(kavrolog_test SOURCES log_manager_test.cpp)
accesslogger_test(kavrolog_send_test SOURCES send_test.cpp PORT)
