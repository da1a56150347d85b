// Floods of well-formed and malformed datagrams against a listening
// controller: whatever the listener drops, what it delivers is exactly what
// was sent, once each, in arrival order, with gapless running numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flood_support.h"

namespace kavro::accesslogger::flood {
namespace {

constexpr std::size_t floodSize = 100'000;

struct Outcome {
    std::uint64_t records = 0;  // well-formed ones delivered
    std::uint64_t sentinels = 0;
};

// Checks every delivery: running numbers 0, 1, 2, ...; each record one that
// was sent whole, from 127.0.0.1, with sequence numbers rising (so none twice).
Outcome checkDeliveries(const std::vector<RecordingUi::Delivery>& deliveries,
                        std::uint64_t sentRecords) {
    Outcome outcome;
    bool anySequence = false;
    std::uint64_t lastSequence = 0;
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const auto& [message, number] = deliveries[i];
        EXPECT_EQ(number, i) << "running numbers have a gap or are out of order";
        EXPECT_EQ(message.sourceIp, "127.0.0.1");
        EXPECT_EQ(message.sourceHost, "localhost");
        if (isSentinel(message)) {
            ++outcome.sentinels;
            continue;
        }
        const std::optional<std::uint64_t> sequence = sentWhole(message, sentRecords);
        if (!sequence) {
            ADD_FAILURE() << "delivery " << i << " is not a record that was sent whole: '"
                          << pack(message).substr(0, 120) << "'";
            continue;
        }
        EXPECT_TRUE(!anySequence || *sequence > lastSequence)
            << "record " << *sequence << " after " << lastSequence;
        anySequence = true;
        lastSequence = *sequence;
        ++outcome.records;
    }
    return outcome;
}

class FloodTest : public test::NamespaceTest {
  protected:
    void SetUpInNamespace() override {
        ui->setBeforeDelivery(
            [this](const Message& message) { sentinelsSeen += isSentinel(message) ? 1 : 0; });
        controller = std::make_unique<CountingController>();
        controller->setUi(ui);
        controller->setListening(true);
        // Once a sentinel is through, the listener is bound: nothing of the
        // flood is lost to a port that is not open yet.
        ASSERT_TRUE(sendSentinelUntil(sender, [this] { return controller->sentinels.load() > 0; }));
        primed = controller->sentinels.load();
    }

    void TearDown() override {
        if (controller) {
            controller->setListening(false);
        }
    }

    // The host's timer: collects until told to stop.
    std::thread drainUntil(const std::atomic<bool>& stop) {
        return std::thread([this, &stop] {
            while (!stop.load()) {
                controller->processMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    ReportRecorder presenter;
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    std::atomic<std::uint64_t> sentinelsSeen{0};  // by the host, on the draining thread
    std::unique_ptr<CountingController> controller;
    UdpSender sender;
    std::uint64_t primed = 0;  // sentinels that went through before the flood
};

TEST_F(FloodTest, MixedFloodWhileTheHostDrains) {
    std::uint64_t records = 0;
    const std::vector<std::string> datagrams = floodDatagrams(floodSize, 0, records);

    std::atomic<bool> stop{false};
    std::thread host = drainUntil(stop);
    std::size_t refused = 0;
    for (const std::string& datagram : datagrams) {
        refused += sender.trySend(datagram) ? 0U : 1U;
    }
    const bool ended = sendSentinelUntil(sender, [this] { return sentinelsSeen.load() > primed; });
    stop.store(true);
    host.join();
    ASSERT_TRUE(ended) << "the listener stopped handing records over";
    controller->processMessages();

    const auto deliveries = ui->delivered();
    const Outcome outcome = checkDeliveries(deliveries, records);
    EXPECT_EQ(deliveries.size(), controller->pushed.load());
    EXPECT_GT(outcome.records, 0u);
    EXPECT_EQ(presenter.count(), 0u) << "a report: " << presenter.reports().front().text;
    std::printf(
        "flood: %zu datagrams (%llu well-formed, %llu malformed, %zu refused by the sender): "
        "%llu delivered, %llu dropped\n",
        datagrams.size(), static_cast<unsigned long long>(records),
        static_cast<unsigned long long>(datagrams.size() - records), refused,
        static_cast<unsigned long long>(outcome.records),
        static_cast<unsigned long long>(records - outcome.records));
}

TEST_F(FloodTest, HostCollectsOnlyAfterAWhile) {
    // The host does not collect: everything the listener takes waits in the queue.
    std::uint64_t firstRecords = 0;
    const std::vector<std::string> first = floodDatagrams(floodSize / 2, 0, firstRecords);
    for (const std::string& datagram : first) {
        sender.trySend(datagram);
    }
    ASSERT_TRUE(
        sendSentinelUntil(sender, [this] { return controller->sentinels.load() > primed; }));
    const std::uint64_t queued = controller->pushed.load();
    EXPECT_TRUE(ui->delivered().empty());

    // Then it collects, while a second flood arrives.
    std::uint64_t secondRecords = 0;
    const std::vector<std::string> second =
        floodDatagrams(floodSize / 2, firstRecords, secondRecords);
    std::atomic<bool> stop{false};
    std::thread host = drainUntil(stop);
    for (const std::string& datagram : second) {
        sender.trySend(datagram);
    }
    const std::uint64_t before = controller->sentinels.load();
    const bool ended =
        sendSentinelUntil(sender, [this, before] { return controller->sentinels.load() > before; });
    stop.store(true);
    host.join();
    ASSERT_TRUE(ended);
    controller->processMessages();

    const auto deliveries = ui->delivered();
    const Outcome outcome = checkDeliveries(deliveries, firstRecords + secondRecords);
    EXPECT_EQ(deliveries.size(), controller->pushed.load()) << "the queue lost or doubled records";
    std::printf(
        "delayed collection: %llu records queued while the host did not collect; %llu of %llu "
        "delivered in all, %llu dropped\n",
        static_cast<unsigned long long>(queued), static_cast<unsigned long long>(outcome.records),
        static_cast<unsigned long long>(firstRecords + secondRecords),
        static_cast<unsigned long long>(firstRecords + secondRecords - outcome.records));
}

}  // namespace
}  // namespace kavro::accesslogger::flood
