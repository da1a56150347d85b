#pragma once

// ACCESSLOGGER_API marks the declarations that the shared library exports.
// Everything else is built with hidden visibility.
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ACCESSLOGGER_BUILDING)
#define ACCESSLOGGER_API __declspec(dllexport)
#else
#define ACCESSLOGGER_API __declspec(dllimport)
#endif
#else
#define ACCESSLOGGER_API __attribute__((visibility("default")))
#endif
