#include <gtest/gtest.h>
#include <kavro/log/log_manager.h>
#include <kavro/log/udp_logger.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "support/test_socket.h"

namespace kavro::log {
namespace {

using namespace accesslogger::test;

constexpr std::uint16_t port = 8080;

// A dual-stack UDP socket bound on port 8080 that collects what arrives.
class Receiver {
  public:
    Receiver() {
        fd = openUdpSocket(AF_INET6);
        allowIpv4(fd);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Receiver() { closeNative(fd); }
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
            sockaddr_in6 sender{};
            socklen_t length = sizeof sender;
            const int received = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                            reinterpret_cast<sockaddr*>(&sender), &length);
            if (received < 0) {
                continue;
            }
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET6, &sender.sin6_addr, text, sizeof text);
            return {std::string(buffer, static_cast<std::size_t>(received)), text};
        }
        return {};
    }

  private:
    NetworkStack stack;
    NativeSocket fd = noSocket;
    bool bound = false;
};

class Sending : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("ACCESSLOGGER_TEST_NETNS") == nullptr) {
            GTEST_SKIP() << "needs the tests' private network namespace (run through "
                            "scripts/netns-run)";
        }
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

}  // namespace
}  // namespace kavro::log
