#pragma once

// The system calls of a lookup that differ between the platforms, declared
// once and defined for each OS in posix/resolver.cpp and win/resolver.cpp;
// resolver.cpp holds what the platforms share, getaddrinfo and freeaddrinfo
// among it. The system's addrinfo and sockaddr are the same on both,
// only their headers differ: this is the one place that picks them.
#ifdef _WIN32
// The ANSI lookup functions by their lowercase names: with UNICODE defined,
// windows.h turns GetAddrInfo and GetNameInfo into the UTF-16 variants.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <system_error>

namespace kavro::accesslogger::platform::lookup {

/// Starts what lookups need for as long as a list lives (Windows Sockets
/// counts its starts; nothing on POSIX).
std::error_code holdStack();
void releaseStack();

/// getnameinfo of a socket address into `host`, no service, no flags.
int getNameInfo(const sockaddr* address, std::size_t length, char* host, std::size_t size);

}  // namespace kavro::accesslogger::platform::lookup
