accesslogger_test(kavrolog_test SOURCES log_manager_test.cpp)
accesslogger_test(kavrolog_send_test POSIX_ONLY SOURCES send_test.cpp PORT)
