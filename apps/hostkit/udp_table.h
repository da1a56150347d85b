#pragma once

// The kernel's table of UDP sockets (/proc/net/udp and /proc/net/udp6), read
// by a host for two things that the library's API does not tell it. Whether
// listening really started: setListening(true) returns before the listener
// thread has bound port 8080, and a failed bind shows only as the "Network
// Error" report and an ended thread, so the host watches for its own socket
// on the port, or for the thread to end while another process holds the
// port (ListenerWatch in listener_watch.h). And how many datagrams were lost
// before the library saw them: the kernel counts the datagrams that it
// dropped on a full receive buffer in the socket's "drops" column, which no
// receive call returns.

#include <cstdint>
#include <istream>
#include <optional>
#include <set>
#include <vector>

namespace kavro::accesslogger::hostkit {

/// A bound UDP socket of this network namespace, as the kernel lists it in
/// /proc/net/udp and /proc/net/udp6.
struct UdpSocket {
    std::uint16_t localPort = 0;
    std::uint64_t inode = 0;
    std::uint64_t drops = 0;  ///< datagrams the kernel dropped on this socket
    bool ipv6 = false;
};

/// The sockets of one table in the kernel's format (heading line first).
std::vector<UdpSocket> parseUdpTable(std::istream& table, bool ipv6);

/// The UDP sockets of this network namespace (both tables); an unreadable
/// table contributes nothing.
std::vector<UdpSocket> udpSockets();

/// The datagrams that the kernel has dropped on the socket with this inode;
/// none once the socket has left the table, so read it before closing.
std::optional<std::uint64_t> socketDrops(std::uint64_t inode);

/// Whether the kernel's table of IPv6 UDP sockets can be read.
bool udpTableReadable();

/// The inodes of the sockets that this process holds open.
std::set<std::uint64_t> ownSocketInodes();

/// The ids of the threads of this process.
std::set<int> ownThreads();

/// What the table says about a port: the IPv6 socket of this process bound
/// to it, if any, and whether a socket of another process holds it.
struct PortOwnership {
    std::optional<UdpSocket> own;
    bool heldByOthers = false;
};

PortOwnership portOwnership(std::uint16_t port);

}  // namespace kavro::accesslogger::hostkit
