#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/log/export.h"
#include "kavro/log/logger_interface.h"

namespace kavro::log {

class UdpSockets;

/// The logger that getLogger creates: one UDP datagram per record to port
/// 8080 of each numeric destination. A destination is a dotted IPv4 address
/// of four decimal components (leading zeros allowed and read as decimal:
/// '010.000.000.001' is 10.0.0.1) or an IPv6 address as the platform writes
/// it; a destination that is neither, a link-local one (which has no scope
/// in text and would leave on whichever link the system picks), or one the
/// system cannot send to, fails. Thread-safe.
class KAVROLOG_API UdpLogger final : public LoggerInterface {
  public:
    explicit UdpLogger(std::string name);
    ~UdpLogger() override;

    std::string name() const override;
    void write(std::string_view record) override;
    std::vector<std::string> destinations() const override;
    void setDestinations(const std::vector<std::string>& destinations) override;

    /// Datagrams that the system took for sending since construction, one per
    /// record and destination.
    std::uint64_t sentDatagrams() const { return sent.load(); }

    /// Sends that failed since construction, destinations that are not
    /// numeric addresses or are link-local included.
    std::uint64_t failedSends() const { return failures.load(); }

    /// Why the logger never sends to `destination`, for a host to show
    /// beside its destinations: "not a numeric IPv4 or IPv6 address", or
    /// "link-local: the address has no interface to send on". Empty for a
    /// destination that it sends to (which may still fail, a missing route
    /// say).
    static std::string unsendableReason(const std::string& destination);

  private:
    const std::string loggerName;
    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::unique_ptr<UdpSockets> sockets;  // mutex held
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> failures{0};
};

}  // namespace kavro::log
