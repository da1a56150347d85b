/*
 * Installs a list of peers in the access loggers, finds out which of them can be sent to, and
 * sends single records while measuring the effect. Control goes through the controller to install
 * the list, then past it to the first file-access logger to read back what was installed. Sending
 * works on whichever logger the caller passes and needs no earlier setup here: a logger without
 * destinations just yields an outcome of zero.
 */
#include "peers.h"

#include <algorithm>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "kavro/log/log_manager.h"
#include "kavro/log/udp_logger.h"
#include "record_format.h"

namespace kavro::accesslogger::hostkit {

std::vector<std::string> PeerSetup::reached() const {
    std::vector<std::string> out;
    for (const std::string& destination : destinations) {
        // Entries match by exact text, which works because configurePeers copies the same string
        // into both lists. Order and repeats are kept.
        if (std::none_of(unsendable.begin(), unsendable.end(),
                         [&](const Unsendable& u) { return u.destination == destination; })) {
            out.push_back(destination);
        }
    }
    return out;
}

PeerSetup configurePeers(AccessLoggerControllerInterface& controller, const std::string& hosts) {
    PeerSetup setup;
    // Called by setPeerHosts, on this thread, only when the list was
    // installed.
    controller.setPeerHostsChangedCallback(
        [&setup](const std::string&) { setup.configured = true; });
    controller.setPeerHosts(true, hosts);
    // The callback refers to the local `setup`, so it has to go before this function returns; a
    // later change of the list would otherwise write to an object that is gone.
    controller.setPeerHostsChangedCallback({});
    if (!setup.configured) {
        return setup;
    }
    setup.destinations =
        kavro::log::LogManager::instance().getLogger(fileAccessLoggerNames[0])->destinations();
    // The logger never sends to some destinations (a link-local address
    // whose scope the resolver dropped, say).
    for (const std::string& destination : setup.destinations) {
        if (std::string reason = kavro::log::UdpLogger::unsendableReason(destination);
            !reason.empty()) {
            setup.unsendable.push_back({destination, std::move(reason)});
        }
    }
    return setup;
}

std::optional<SendCounts> sendCounts(const kavro::log::LoggerInterface& logger) {
    // The pointer form of the cast yields null for another kind of logger, where the reference
    // form would throw.
    const auto* counting = dynamic_cast<const kavro::log::UdpLogger*>(&logger);
    if (counting == nullptr) {
        return std::nullopt;
    }
    return SendCounts{counting->sentDatagrams(), counting->failedSends()};
}

SendOutcome sendRecord(kavro::log::LoggerInterface& logger, const Message& record) {
    SendOutcome outcome;
    outcome.destinations = logger.destinations().size();
    if (outcome.destinations == 0) {
        return outcome;
    }
    // The counters run on over the logger's life, so only the difference belongs to this record:
    // 10 datagrams before and 12 after give 2. That holds as long as nothing else writes through
    // the same logger in between.
    const std::optional<SendCounts> before = sendCounts(logger);
    logger.write(wireText(record));
    if (const std::optional<SendCounts> after = sendCounts(logger); before && after) {
        outcome.counts =
            SendCounts{after->datagrams - before->datagrams, after->failed - before->failed};
    }
    return outcome;
}

}  // namespace kavro::accesslogger::hostkit
