#pragma once

#include <cstdint>
#include <string_view>

#include "sender.h"

namespace kavro::accesslogger::bench {

/// Who receives the datagrams of one trial.
enum class Receiver {
    library,    // the library's listener and controller, a host thread draining
    bare,       // (a) a bare blocking receive loop on the same socket
    mandated,   // (b) the loop doing the per-datagram work the design asks for
    nullHints,  // (b0) as (b), with a null hints pointer for the forward lookup
};

bool parseReceiver(std::string_view name, Receiver& receiver);
const char* receiverName(Receiver receiver);

/// The figures of one trial.
struct TrialResult {
    SendReport sender;
    std::uint64_t delivered = 0;
    double seconds = 0.0;  // from the first delivery to the last
    double rate() const;   // delivered per second over `seconds`
    std::uint64_t loss() const { return sender.sent > delivered ? sender.sent - delivered : 0; }
};

/// Starts the receiver on port 8080, runs a sender process by `plan`, and
/// waits until the sender has ended and nothing more arrives.
TrialResult runTrial(Receiver receiver, const SendPlan& plan);

}  // namespace kavro::accesslogger::bench
