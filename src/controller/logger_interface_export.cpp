// The logging library's interface destructor, defined here a second time so
// that the shared library exports it beside its own classes (src/
// accesslogger.map): a host that implements a logger then links against
// either library. The first definition is the logging library's own
// (kavrolog/src/logger_interface.cpp); a program that links both holds two
// identical copies of the class's vtable and type information, which
// AddressSanitizer's ODR check is told in fuzz/asan.supp. Not on Windows
// (CMakeLists.txt leaves this file out): there the class is dllimport outside
// kavrolog.dll, and an imported function cannot be defined.
#include <kavro/log/logger_interface.h>

namespace kavro::log {
LoggerInterface::~LoggerInterface() = default;
}
