#pragma once

// ACCESSLOGGER_API marks the declarations that the shared library exports;
// everything else is built with hidden visibility. It has three states:
//   ACCESSLOGGER_BUILDING  the objects of the shared library are compiled;
//   ACCESSLOGGER_SHARED    a program or library uses the shared library (the
//                          accesslogger target passes it on to its users);
//   neither                code that links the static core, such as the tests.
#if defined(ACCESSLOGGER_BUILDING)
#if defined(_WIN32) || defined(__CYGWIN__)
#define ACCESSLOGGER_API __declspec(dllexport)
#else
#define ACCESSLOGGER_API __attribute__((visibility("default")))
#endif
#elif defined(ACCESSLOGGER_SHARED)
#if defined(_WIN32) || defined(__CYGWIN__)
#define ACCESSLOGGER_API __declspec(dllimport)
#else
#define ACCESSLOGGER_API __attribute__((visibility("default")))
#endif
#else
#define ACCESSLOGGER_API
#endif
