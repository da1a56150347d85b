/*
 * On Windows, declarations are exported while KAVROLOG_BUILDING is defined and imported otherwise;
 * elsewhere they get default visibility.
 */
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KAVROLOG_BUILDING)
#define KAVROLOG_API __declspec(dllexport)
#else
#define KAVROLOG_API __declspec(dllimport)
#endif
#else
#define KAVROLOG_API __attribute__((visibility("default")))
#endif
