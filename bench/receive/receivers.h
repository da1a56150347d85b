#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "latency.h"
#include "sender.h"

namespace kavro::accesslogger::bench {

/// Who receives the datagrams of one trial.
enum class Receiver {
    library,              // the library's listener and controller, a host thread draining
    stallingHost,         // the library, its host stalling 20 ms in every 4,000th onMessage
    bareLoop,             // a bare blocking receive loop on the same socket
    lookupLoop,           // the loop doing the per-datagram work the design asks for
    queuedLookupLoop,     // lookupLoop handing each record to a host thread's locked queue
    nullHintsLookupLoop,  // lookupLoop with a null hints pointer for the forward lookup
    directQueuedLoop,     // the per-record work written with the system calls alone, queued
};

bool parseReceiver(std::string_view name, Receiver& receiver);
/// The receiver's name in the benchmark's output ("library", "bareLoop", ...).
const char* receiverName(Receiver receiver);

/// The figures of one trial.
struct TrialResult {
    SendReport sender;
    std::uint64_t delivered = 0;
    std::uint64_t kernelDrops = 0;  // dropped on the receiving socket's full buffer
    double seconds = 0.0;           // from the first delivery to the last
    double rate() const;            // delivered per second over `seconds`
    std::uint64_t loss() const { return sender.sent > delivered ? sender.sent - delivered : 0; }
};

/// The time over which a sampling loop saw a receiver's deliveries: a
/// delivery is dated by the first sample that sees it, so every receiver is
/// timed the same way.
class DeliveryClock {
  public:
    using Clock = std::chrono::steady_clock;
    /// How often the loops sample.
    static constexpr std::chrono::milliseconds period{1};

    /// Takes the count of deliveries that a sample at `now` saw; true when
    /// it differs from the last one.
    bool see(std::uint64_t count, Clock::time_point now) {
        if (count == seen) {
            return false;
        }
        if (seen == 0) {
            first = now;
        }
        seen = count;
        last = now;
        return true;
    }
    std::uint64_t delivered() const { return seen; }
    /// From the first delivery to the last, the first sample standing for
    /// the period before it; 0 with no delivery.
    double seconds() const {
        return seen > 0 ? std::chrono::duration<double>(last - first + period).count() : 0.0;
    }
    /// Deliveries per second over `seconds()`; 0 with no delivery.
    double rate() const {
        const double over = seconds();
        return over > 0 ? static_cast<double>(seen) / over : 0.0;
    }

  private:
    std::uint64_t seen = 0;
    Clock::time_point first{};
    Clock::time_point last{};
};

/// The receiving side of a trial: started before the sender, read by the
/// sampling loop of the host thread, stopped after it.
class Side {
  public:
    virtual ~Side() = default;
    // Called every sample period on the host thread; returns the number of
    // records delivered so far.
    virtual std::uint64_t sample() = 0;
    virtual void stop() = 0;
};

/// Starts `receiver` on `port` (the library always takes 8080). With
/// `latencies`, every delivered record's stamp is read into it: on the
/// host thread for the library and the queued loop, on the receive thread
/// for the other loops. A loop's socket gets a receive buffer of
/// `receiveBuffer` bytes when it is not 0 (the library's always has the
/// system's default).
std::unique_ptr<Side> startSide(Receiver receiver, std::uint16_t port, Latencies* latencies,
                                int receiveBuffer = 0);

/// Starts the receiver on port 8080, runs a sender process by `plan`, and
/// waits until the sender has ended and nothing more arrives.
TrialResult runTrial(Receiver receiver, const SendPlan& plan);

}  // namespace kavro::accesslogger::bench
