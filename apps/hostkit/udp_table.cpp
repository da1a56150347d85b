#include "udp_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kavro::accesslogger::hostkit {

// Each line after the heading:
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid
//   timeout inode ref pointer drops
// where local_address is the address in hex, ":", the port in hex.
std::vector<UdpSocket> parseUdpTable(std::istream& table, bool ipv6) {
    std::vector<UdpSocket> sockets;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        UdpSocket socket;
        unsigned reference = 0;
        std::string pointer;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> socket.inode >> reference >> pointer >> socket.drops)) {
            continue;
        }
        const std::size_t colon = local.rfind(':');
        if (colon == local.npos) {
            continue;
        }
        try {
            socket.localPort =
                static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        socket.ipv6 = ipv6;
        sockets.push_back(socket);
    }
    return sockets;
}

std::vector<UdpSocket> udpSockets() {
    std::ifstream table4("/proc/net/udp");
    std::ifstream table6("/proc/net/udp6");
    std::vector<UdpSocket> sockets = parseUdpTable(table4, false);
    const std::vector<UdpSocket> sockets6 = parseUdpTable(table6, true);
    sockets.insert(sockets.end(), sockets6.begin(), sockets6.end());
    return sockets;
}

std::optional<std::uint64_t> socketDrops(std::uint64_t inode) {
    for (const UdpSocket& socket : udpSockets()) {
        if (socket.inode == inode) {
            return socket.drops;
        }
    }
    return std::nullopt;
}

bool udpTableReadable() { return std::ifstream("/proc/net/udp6").is_open(); }

std::set<std::uint64_t> ownSocketInodes() {
    std::set<std::uint64_t> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        // A socket's link reads "socket:[INODE]".
        if (!linkError && target.starts_with("socket:[") && target.ends_with(']')) {
            try {
                inodes.insert(std::stoull(target.substr(8, target.size() - 9)));
            } catch (const std::exception&) {
            }
        }
    }
    return inodes;
}

std::set<int> ownThreads() {
    std::set<int> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        try {
            threads.insert(std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return threads;
}

namespace {

std::vector<UdpSocket> onPort(std::uint16_t port) {
    std::vector<UdpSocket> sockets = udpSockets();
    std::erase_if(sockets, [port](const UdpSocket& socket) { return socket.localPort != port; });
    return sockets;
}

}  // namespace

// The table and this process's descriptors are two reads, and sockets come
// and go between them (this process's listener binds the port while it is
// being looked at). A socket is only another program's when the table lists
// it before and after the descriptors are read and they do not hold it: one
// created since the first read of the table is not in it, and one closed
// before the second is not in that one.
PortOwnership portOwnership(std::uint16_t port) {
    const std::vector<UdpSocket> before = onPort(port);
    const std::set<std::uint64_t> own = ownSocketInodes();
    const std::vector<UdpSocket> after = before.empty() ? before : onPort(port);
    PortOwnership ownership;
    for (const UdpSocket& socket : before) {
        if (own.contains(socket.inode)) {
            if (socket.ipv6) {
                ownership.own = socket;
            }
        } else if (std::ranges::any_of(after, [&socket](const UdpSocket& still) {
                       return still.inode == socket.inode && still.ipv6 == socket.ipv6;
                   })) {
            ownership.heldByOthers = true;
        }
    }
    return ownership;
}

}  // namespace kavro::accesslogger::hostkit
