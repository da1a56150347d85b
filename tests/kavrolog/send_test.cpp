#include <gtest/gtest.h>
#include <kavro/log/log_manager.h>
#include <kavro/log/udp_logger.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "accesslogger/network_helper.h"
#include "support/namespace.h"
#include "support/udp.h"
#ifndef _WIN32
#include "support/process.h"
#endif

namespace kavro::log {
namespace {

using namespace accesslogger::test;

constexpr std::uint16_t port = 8080;

// A UDP socket bound on port 8080 that collects what arrives: dual-stack on
// every address, or on one numeric IPv4 or IPv6 address only.
class Receiver {
  public:
    explicit Receiver(const std::string& on = "::") {
        const SocketAddress at(on, port);
        fd = openUdpSocket(at.family());
        if (fd == noSocket) {
            return;
        }
        if (on == "::") {
            allowIpv4(fd);
        }
        bound = ::bind(fd, at.get(), at.length) == 0;
    }
    ~Receiver() {
        if (fd != noSocket) {
            closeNative(fd);
        }
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool isBound() const { return bound; }

    // The next datagram and its sender's address, or nothing after a generous
    // deadline.
    std::pair<std::string, std::string> next() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd, POLLIN, 0};
            if (pollSockets(&ready, 1, 100) != 1) {
                continue;
            }
            char buffer[4096];
            sockaddr_storage sender{};
            socklen_t length = sizeof sender;
            const auto received = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&sender), &length);
            if (received < 0) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            if (sender.ss_family == AF_INET) {
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&sender)->sin_addr, text,
                            sizeof text);
            } else {
                ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&sender)->sin6_addr, text,
                            sizeof text);
            }
            return {std::string(buffer, static_cast<std::size_t>(received)), text};
        }
        return {};
    }

  private:
    NetworkStack stack;
    NativeSocket fd = noSocket;
    bool bound = false;
};

class Sending : public NamespaceTest {
  protected:
    void SetUpInNamespace() override {
        receiver.emplace();
        ASSERT_TRUE(receiver->isBound()) << "port 8080 is taken";
    }

    std::optional<Receiver> receiver;  // bound only inside the namespace
};

TEST_F(Sending, WriteReachesEveryNumericDestination) {
    const std::shared_ptr<LoggerInterface> logger =
        LogManager::instance().getLogger("kavrolog.test.send");
    logger->setDestinations({"127.0.0.1", "::1"});
    const std::string record = "host|/home/a b/file.txt|open|r|2026-12-22|\xC3\xA9";
    logger->write(record);

    const auto first = receiver->next();
    const auto second = receiver->next();
    EXPECT_EQ(first.first, record);
    EXPECT_EQ(second.first, record);
    EXPECT_EQ((std::set<std::string>{first.second, second.second}),
              (std::set<std::string>{"::ffff:127.0.0.1", "::1"}));
    logger->setDestinations({});
}

// A destination that fails is counted and the ones after it are still served.
TEST_F(Sending, AFailedDestinationDoesNotStopTheOthers) {
    UdpLogger logger("kavrolog.test.mixed");
    logger.setDestinations({"localhost", "127.0.0.1"});
    logger.write("a|b|c|d|e|f");
    EXPECT_EQ(receiver->next().first, "a|b|c|d|e|f");
    EXPECT_EQ(logger.failedSends(), 1u);
}

// A link-local destination is never sent, also where the system has a
// route for it: without a scope that route is a guess of the link. The
// host can tell why from unsendableReason.
TEST_F(Sending, ALinkLocalDestinationIsNeverSentEvenWithARoute) {
#ifdef _WIN32
    GTEST_SKIP() << "adds a route with ip(8) inside the test namespace";
#else
    // lo then takes fe80::/64: a send to fe80::2 without a scope goes out on it.
    ASSERT_EQ(runProgram({"ip", "-6", "route", "add", "fe80::/64", "dev", "lo"}), 0);
    UdpLogger logger("kavrolog.test.link-local");
    logger.setDestinations({"fe80::2", "ff02::1", "127.0.0.1"});
    logger.write("a|b|c|d|e|f");
    EXPECT_EQ(receiver->next().first, "a|b|c|d|e|f");
    EXPECT_EQ(logger.sentDatagrams(), 1u);
    EXPECT_EQ(logger.failedSends(), 2u);
    runProgram({"ip", "-6", "route", "del", "fe80::/64", "dev", "lo"});
#endif
}

TEST(UnsendableReason, SaysWhyADestinationIsNeverSent) {
    const std::string linkLocal = "link-local: the address has no interface to send on";
    const std::string notNumeric = "not a numeric IPv4 or IPv6 address";
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1", ""},      {"010.000.000.001", ""}, {"::1", ""},
        {"fd00::7", ""},        {"ff05::1", ""},         {"::ffff:169.254.0.1", ""},
        {"fe80::2", linkLocal}, {"FE80::2", linkLocal},  {"febf::1", linkLocal},
        {"ff02::1", linkLocal}, {"ff01::1", linkLocal},  {"fe80::2%b0", notNumeric},
        {"ws-17", notNumeric},  {"", notNumeric},        {std::string("::1\0", 4), notNumeric},
    };
    for (const auto& [destination, reason] : cases) {
        EXPECT_EQ(UdpLogger::unsendableReason(destination), reason) << "'" << destination << "'";
    }
}

// Destinations that a peer list can give (the library's address test accepts
// each of them), and where the logger sends each one: to the address that it
// stands for, or nowhere, with the failed send counted.
struct DestinationCase {
    const char* name;
    std::string destination;
    const char* reaches;  // the address the datagram goes to; nullptr: the send fails
};

void PrintTo(const DestinationCase& c, std::ostream* out) { *out << "'" << c.destination << "'"; }

using Destinations = InTestNamespace<testing::TestWithParam<DestinationCase>>;

TEST_P(Destinations, SendsWhereTheAddressSaysOrCountsAFailure) {
    const DestinationCase& c = GetParam();
    ASSERT_TRUE(accesslogger::network::helper::isIpv4(c.destination) ||
                accesslogger::network::helper::isIpv6(c.destination));
    // Bound on the one address the datagram must reach: a datagram sent
    // anywhere else does not arrive.
    std::optional<Receiver> receiver;
    if (c.reaches != nullptr) {
        receiver.emplace(c.reaches);
        ASSERT_TRUE(receiver->isBound()) << "cannot bind " << c.reaches << " port 8080";
    }
    UdpLogger logger("kavrolog.test.destinations");
    logger.setDestinations({c.destination});
    const std::string record = std::string("a|b|c|d|e|") + c.name;
    EXPECT_NO_THROW(logger.write(record));
    if (c.reaches == nullptr) {
        EXPECT_EQ(logger.sentDatagrams(), 0u);
        EXPECT_EQ(logger.failedSends(), 1u);
        return;
    }
    EXPECT_EQ(logger.failedSends(), 0u);
    ASSERT_EQ(logger.sentDatagrams(), 1u);
    EXPECT_EQ(receiver->next().first, record);
}

INSTANTIATE_TEST_SUITE_P(
    PeerLists, Destinations,
    testing::Values(DestinationCase{"Dotted", "127.0.0.1", "127.0.0.1"},
                    DestinationCase{"LeadingZeros", "127.000.000.001", "127.0.0.1"},
                    DestinationCase{"LeadingZeroIsDecimalNotOctal", "127.0.0.010", "127.0.0.10"},
                    DestinationCase{"EightIsNoOctalDigit", "127.0.0.08", "127.0.0.8"},
                    DestinationCase{"EveryComponentPadded", "127.001.002.003", "127.1.2.3"},
                    DestinationCase{"Ipv6", "::1", "::1"},
                    DestinationCase{"Ipv6Uncompressed", "0:0:0:0:0:0:0:1", "::1"},
                    DestinationCase{"Ipv4MappedIpv6", "::ffff:7f00:2", "127.0.0.2"},
                    DestinationCase{"LinkLocalWithoutScope", "fe80::1", nullptr},
                    DestinationCase{"NoRouteInTheNamespace", "10.0.0.1", nullptr},
                    DestinationCase{"ShapeOnlyTwoGaps", "1::::2", nullptr},
                    DestinationCase{"ShapeOnlyLongGroup", "abcde::1", nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kavro::log
