// The datagram listener with real sockets on port 8080, started and stopped
// the way the controller does it (a ticket taken before the thread exists),
// handing its records to a recording stand-in for the controller.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "network/listener_control.h"
#include "support/handles.h"
#include "support/hosts_file.h"
#include "support/namespace.h"
#include "support/recording_controller.h"
#include "support/reports.h"
#include "support/threads.h"
#include "support/udp.h"
#include "support/wait.h"
#ifndef _WIN32
#include "support/process.h"
#endif

namespace kavro::accesslogger {
namespace {

using namespace test;

// One listener thread, started like the controller starts it. The
// destructor stops and joins it, so that no test leaves it running.
class ListenerRun {
  public:
    enum class Start { normal, stopFirst };

    explicit ListenerRun(AccessLoggerControllerInterface& controller, Start start = Start::normal)
        : ticket(networkListener::beginListener()) {
        if (start == Start::stopFirst) {
            networkListener::stopOwnListener(ticket);
        }
        thread = std::thread([this, &controller] {
            networkListener::runListener(&controller, ticket);
            ended = true;
        });
    }
    ~ListenerRun() {
        if (thread.joinable()) {
            stop();
        }
    }
    ListenerRun(const ListenerRun&) = delete;
    ListenerRun& operator=(const ListenerRun&) = delete;

    bool hasEnded() const { return ended; }

    /// The stop sequence: raise the flag and wake the socket, then join.
    /// Returns whether the listener ended within the bound.
    bool stop() {
        networkListener::stopOwnListener(ticket);
        const bool endedInTime = waitUntil([this] { return ended.load(); });
        if (!endedInTime) {
            networkListener::stopListen();  // do not leave a hanging thread behind
        }
        thread.join();
        return endedInTime;
    }

    networkListener::Ticket id() const { return ticket; }

  private:
    networkListener::Ticket ticket;
    std::atomic<bool> ended{false};
    std::thread thread;
};

constexpr const char* record = "a|b|c|d|e|f";

// Sends probes until one arrives: the listener has bound its socket and
// receives. The probes are then forgotten.
bool waitUntilReceiving(RecordingController& controller, const UdpSender& sender) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const std::string number = std::to_string(attempt);
        sender.send("probe|" + number + "|c|d|e|f");
        if (waitUntil([&] { return controller.has("probe", number); }, 100ms)) {
            controller.clear();
            return true;
        }
    }
    return false;
}

// Sends a marker and returns what arrived before it, once it has arrived.
// Datagrams of one sender reach the socket in the order sent.
std::optional<std::vector<Message>> recordsBeforeMarker(RecordingController& controller,
                                                        const UdpSender& sender,
                                                        const std::string& destination = {}) {
    static int markers = 0;
    const std::string number = std::to_string(++markers);
    sender.send("marker|" + number + "|c|d|e|f", destination);
    if (!waitUntil([&] { return controller.has("marker", number); })) {
        return std::nullopt;
    }
    std::vector<Message> before;
    for (const Message& m : controller.taken()) {
        if (m.item1 == "marker" && m.item2 == number) {
            break;
        }
        before.push_back(m);
    }
    controller.clear();
    return before;
}

void expectFields(const Message& m, const std::string& ip, const std::string& host) {
    EXPECT_EQ(m.item1, "a");
    EXPECT_EQ(m.item2, "b");
    EXPECT_EQ(m.item3, "c");
    EXPECT_EQ(m.item4, "d");
    EXPECT_EQ(m.item5, "e");
    EXPECT_EQ(m.item6, "f");
    EXPECT_EQ(m.sourceIp, ip);
    EXPECT_EQ(m.sourceHost, host);
}

class ListenerTest : public CountingHandlesTest {
  protected:
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_EQ(presenter.count(), expectedReports) << "unexpected Network Error reports";
        }
    }

    ReportRecorder presenter;
    RecordingController controller;
    std::size_t expectedReports = 0;
};

// --- What arrives, and from whom -------------------------------------------

#ifndef _WIN32
// An IPv6 address on lo of the test namespace for the life of the object.
class LoopbackAddress {
  public:
    explicit LoopbackAddress(const std::string& text) : address(text + "/128") {
        added = runProgram({"ip", "-6", "addr", "add", address, "dev", "lo", "nodad"}) == 0;
    }
    ~LoopbackAddress() {
        if (added) {
            runProgram({"ip", "-6", "addr", "del", address, "dev", "lo"});
        }
    }
    LoopbackAddress(const LoopbackAddress&) = delete;
    LoopbackAddress& operator=(const LoopbackAddress&) = delete;

    bool added = false;

  private:
    std::string address;
};
#endif

struct SenderRow {
    const char* name;
    const char* source;  // the sender's address; it sends to port 8080 of it
    const char* sourceIp;
    const char* sourceHost;  // as the namespace's hosts file names it
    bool addToLoopback;      // the namespace has no such address yet: add it to lo

    friend void PrintTo(const SenderRow& row, std::ostream* out) { *out << row.name; }
};

class ListenerSenderTest : public ListenerTest, public ::testing::WithParamInterface<SenderRow> {};

TEST_P(ListenerSenderTest, HandsOverOneRecordWithTheSendersAddressAndName) {
    const SenderRow& row = GetParam();
#ifdef _WIN32
    if (row.addToLoopback) {
        GTEST_SKIP() << "adds an address to lo of the Linux test namespace";
    }
#else
    std::optional<LoopbackAddress> extra;
    if (row.addToLoopback) {
        extra.emplace(row.source);
        ASSERT_TRUE(extra->added) << "ip -6 addr add " << row.source << " dev lo";
    }
#endif
    UdpSender sender(row.source);
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));

    sender.send(record);
    const auto before = recordsBeforeMarker(controller, sender);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 1u);
    expectFields(before->front(), row.sourceIp, row.sourceHost);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ListenerSenderTest,
    ::testing::Values(
        // An IPv4 socket: the dual-stack listener sees ::ffff:192.0.2.7.
        SenderRow{"ipv4_documentation", "192.0.2.7", "192.0.2.7", "sender4.test", false},
        SenderRow{"ipv4_loopback", "127.0.0.1", "127.0.0.1", "localhost", false},
        SenderRow{"ipv6_unique_local", "fd00::7", "fd00::7", "sender6.test", false},
        SenderRow{"ipv6_loopback", "::1", "::1", "localhost", false},
        // Native IPv6 senders whose text begins with "::ffff:" but whose
        // bytes are not the mapped form (0:0:0:0:ffff:... rather than
        // 0:0:0:0:0:ffff:...): they keep their whole address.
        SenderRow{"ipv6_ffff_1_2_3", "::ffff:1:2:3", "::ffff:1:2:3", "::ffff:1:2:3", true},
        SenderRow{"ipv6_ffff_0_102_304", "::ffff:0:102:304", "::ffff:0:102:304", "::ffff:0:102:304",
                  true},
        // An IPv6 socket bound to the mapped address, which is on lo as an
        // IPv6 address too: the kernel still sends from it over IPv4 (no
        // IPv6 packet may carry a mapped source), so the sender is mapped.
        SenderRow{"ipv6_socket_mapped_source", "::ffff:192.0.2.7", "192.0.2.7", "sender4.test",
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Which datagrams are handed over ---------------------------------------

struct DatagramRow {
    const char* name;
    std::string payload;
    bool handedOver;

    friend void PrintTo(const DatagramRow& row, std::ostream* out) { *out << row.name; }
};

std::string sixFieldsOfSize(std::size_t size) {
    std::string text = "a|b|c|d|e|";
    text.append(size - text.size(), 'f');
    return text;
}

class ListenerDatagramTest : public ListenerTest,
                             public ::testing::WithParamInterface<DatagramRow> {
  protected:
    // The lookups are counted from the opens of /etc/hosts: those of the
    // other tests running beside this one must not count.
    void SetUpInNamespace() override {
        ListenerTest::SetUpInNamespace();
        const std::string problem = useOwnHostsFile();
        ASSERT_TRUE(problem.empty()) << problem;
    }
};

// A dropped datagram costs nothing: no record and no reverse lookup. The
// marker after it, shorter than what went before, also shows that the text
// ends where the datagram ended.
TEST_P(ListenerDatagramTest, HandsOverOnlyRecordsThatFitTheReceiveArea) {
    const DatagramRow& row = GetParam();
    UdpSender sender("192.0.2.7");
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));
    HostsFileOpens lookups;

    ASSERT_TRUE(recordsBeforeMarker(controller, sender).has_value());
    const int lookupsPerRecord = lookups.take();
    if (HostsFileOpens::supported && lookupsPerRecord == 0) {
        GTEST_SKIP() << "the resolver does not open /etc/hosts per lookup; cannot count them";
    }

    sender.send(row.payload);
    const auto before = recordsBeforeMarker(controller, sender);
    ASSERT_TRUE(before.has_value());
    // Where the lookups cannot be counted (Windows), the records still are.
    EXPECT_EQ(lookups.take(), lookupsPerRecord * (row.handedOver ? 2 : 1));
    if (!row.handedOver) {
        EXPECT_TRUE(before->empty());
        return;
    }
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->front().item6, row.payload.substr(row.payload.rfind('|') + 1));
    EXPECT_EQ(before->front().sourceIp, "192.0.2.7");
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ListenerDatagramTest,
                         ::testing::Values(DatagramRow{"empty", "", false},
                                           DatagramRow{"five_fields", "a|b|c|d|e", false},
                                           DatagramRow{"six_fields", record, true},
                                           DatagramRow{"size_4095", sixFieldsOfSize(4095), true},
                                           DatagramRow{"size_4096", sixFieldsOfSize(4096), false},
                                           DatagramRow{"size_5000", sixFieldsOfSize(5000), false},
                                           DatagramRow{"size_65000", sixFieldsOfSize(65000),
                                                       false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ListenerTest, ADatagramSentTwiceArrivesTwice) {
    UdpSender sender("fd00::7");
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));

    sender.send(record);
    sender.send(record);
    const auto before = recordsBeforeMarker(controller, sender);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 2u);
    expectFields((*before)[0], "fd00::7", "sender6.test");
    expectFields((*before)[1], "fd00::7", "sender6.test");
}

// An IPv4 sender reaches the one dual-stack socket through every local
// IPv4 address, not only the loopback one.
TEST_F(ListenerTest, ReceivesOnEveryLocalAddress) {
    UdpSender sender("192.0.2.7");
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));

    for (const char* destination : {"127.0.0.1", "192.0.2.7"}) {
        sender.send(record, destination);
        const auto before = recordsBeforeMarker(controller, sender, destination);
        ASSERT_TRUE(before.has_value()) << destination;
        ASSERT_EQ(before->size(), 1u) << destination;
        EXPECT_EQ(before->front().sourceIp, senderKeepsItsSource ? "192.0.2.7" : destination);
    }
}

// --- Stopping --------------------------------------------------------------

TEST_F(ListenerTest, AStopWhileBlockedInTheReceiveEndsItAndClosesTheSocket) {
    UdpSender sender;
    handlesBefore = openHandleCount();  // the sender stays open
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));
    const long listenerThread = controller.threadId();
    ASSERT_TRUE(waitUntil([&] { return blockedInReceive(listenerThread); }));

    EXPECT_TRUE(listener.stop());
    EXPECT_EQ(openHandleCount(), handlesBefore);
    EXPECT_TRUE(portIsFree());
}

// The stop comes before the listener thread exists, so before its socket:
// the listener must see it and end by itself, holding nothing.
TEST_F(ListenerTest, AStopBeforeTheSocketExistsEndsTheListenerWithoutReceiving) {
    for (int round = 0; round < 20; ++round) {
        ListenerRun listener(controller, ListenerRun::Start::stopFirst);
        ASSERT_TRUE(waitUntil([&] { return listener.hasEnded(); })) << "round " << round;
        EXPECT_TRUE(listener.stop());
    }
    EXPECT_EQ(controller.count(), 0u);
    EXPECT_EQ(openHandleCount(), handlesBefore);
    EXPECT_TRUE(portIsFree());
}

// Stops that race the listener's opening, whatever step it is in.
TEST_F(ListenerTest, AStopRightAfterTheStartLeavesNoSocketOpen) {
    for (int round = 0; round < 50; ++round) {
        ListenerRun listener(controller);
        ASSERT_TRUE(listener.stop()) << "round " << round;
        ASSERT_EQ(openHandleCount(), handlesBefore) << "round " << round;
    }
    EXPECT_TRUE(portIsFree());
}

// A datagram being handled when the stop comes is still handed over; the
// one behind it is not received any more.
TEST_F(ListenerTest, AStopWhileHandlingHandsTheRecordOverAndReceivesNoMore) {
    UdpSender sender;
    handlesBefore = openHandleCount();  // the sender stays open
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released(release.get_future());
    std::atomic<bool> first{true};
    controller.setGate([&](const Message&) {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    });
    sender.send(record);
    ASSERT_EQ(entered.get_future().wait_for(waitBound), std::future_status::ready);
    sender.send("later|b|c|d|e|f");

    networkListener::stopOwnListener(listener.id());
    release.set_value();
    EXPECT_TRUE(listener.stop());
    const auto records = controller.taken();
    ASSERT_EQ(records.size(), 1u);
    expectFields(records.front(), "127.0.0.1", "localhost");
    EXPECT_EQ(openHandleCount(), handlesBefore);
}

// A record that cannot be queued for lack of memory is lost, not the
// listener (an exception leaving its thread would end the process).
TEST_F(ListenerTest, ARecordThatFindsNoMemoryIsDroppedAndTheListenerGoesOn) {
    UdpSender sender;
    ListenerRun listener(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));
    controller.setGate([](const Message& m) {
        if (m.item1 == "big") {
            throw std::bad_alloc();
        }
    });
    sender.send("big|b|c|d|e|f");
    sender.send(record);
    const auto before = recordsBeforeMarker(controller, sender);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->front().item1, "a");
}

TEST_F(ListenerTest, StopAndStartAgainReceivesAgain) {
    UdpSender sender("::1");
    handlesBefore = openHandleCount();  // the sender stays open
    for (int round = 0; round < 3; ++round) {
        ListenerRun listener(controller);
        ASSERT_TRUE(waitUntilReceiving(controller, sender)) << "round " << round;
        sender.send(record);
        const auto before = recordsBeforeMarker(controller, sender);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->size(), 1u);
        EXPECT_TRUE(listener.stop());
    }
    EXPECT_EQ(openHandleCount(), handlesBefore);
}

// The host's own pair: listen() on a thread of its own, stopListen() from
// another.
TEST_F(ListenerTest, TheHostsStopListenStopsTheListenerItStartedWithListen) {
    UdpSender sender;
    handlesBefore = openHandleCount();  // the sender stays open
    std::atomic<bool> ended{false};
    std::thread thread([&] {
        networkListener::listen(&controller);
        ended = true;
    });
    const bool receiving = waitUntilReceiving(controller, sender);
    networkListener::stopListen();
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }));
    thread.join();
    EXPECT_TRUE(receiving);
    EXPECT_EQ(openHandleCount(), handlesBefore);
    EXPECT_TRUE(portIsFree());
}

TEST_F(ListenerTest, StopListenWhileNothingRunsChangesNothing) {
    networkListener::stopListen();
    networkListener::stopListen();
    EXPECT_EQ(openHandleCount(), handlesBefore);

    UdpSender sender;
    ListenerRun listener(controller);
    EXPECT_TRUE(waitUntilReceiving(controller, sender));
}

// --- One listener per process ----------------------------------------------

// A second start while one listener runs is refused like a taken port, and
// its stop leaves the running listener alone.
TEST_F(ListenerTest, ASecondListenerIsRefusedAndItsStopLeavesTheFirstRunning) {
    UdpSender sender;
    handlesBefore = openHandleCount();  // the sender stays open
    ListenerRun first(controller);
    ASSERT_TRUE(waitUntilReceiving(controller, sender));

    RecordingController other;
    {
        ListenerRun second(other);
        EXPECT_EQ(second.id(), networkListener::refusedTicket);
        ASSERT_TRUE(waitUntil([&] { return second.hasEnded(); }));
        EXPECT_TRUE(second.stop());
    }
    expectedReports = addressInUseReports();
    ASSERT_EQ(presenter.count(), expectedReports);
    for (const auto& report : presenter.reports()) {
        EXPECT_EQ(report.title, "Network Error");
        EXPECT_EQ(report.text, addressInUseText());
    }

    sender.send(record);
    const auto before = recordsBeforeMarker(controller, sender);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->size(), 1u);
    EXPECT_EQ(other.count(), 0u);
    EXPECT_TRUE(first.stop());
    EXPECT_EQ(openHandleCount(), handlesBefore);
}

// --- A taken port ----------------------------------------------------------

struct HolderRow {
    const char* name;
    const char* address;

    friend void PrintTo(const HolderRow& row, std::ostream* out) { *out << row.name; }
};

class ListenerPortTakenTest : public ListenerTest,
                              public ::testing::WithParamInterface<HolderRow> {};

TEST_P(ListenerPortTakenTest, ReportsOnceEndsAndTheLaterStopReturnsAtOnce) {
    {
        PortHolder holder(GetParam().address);
        const long withHolder = openHandleCount();
        ListenerRun listener(controller);
        ASSERT_TRUE(waitUntil([&] { return listener.hasEnded(); }));
        ASSERT_TRUE(waitUntil([&] { return presenter.count() == addressInUseReports(); }));
        EXPECT_TRUE(listener.stop());
        EXPECT_EQ(openHandleCount(), withHolder);
    }
    expectedReports = addressInUseReports();
    const auto reports = presenter.reports();
    ASSERT_EQ(reports.size(), expectedReports);
    for (const auto& report : reports) {
        EXPECT_EQ(report.title, "Network Error");
        EXPECT_EQ(report.text, addressInUseText());
    }
    EXPECT_EQ(openHandleCount(), handlesBefore);

    // Once the port is free, the next start receives.
    UdpSender sender;
    ListenerRun listener(controller);
    EXPECT_TRUE(waitUntilReceiving(controller, sender));
}

INSTANTIATE_TEST_SUITE_P(Holders, ListenerPortTakenTest,
                         ::testing::Values(HolderRow{"ipv4_any", "0.0.0.0"},
                                           HolderRow{"ipv4_loopback", "127.0.0.1"},
                                           HolderRow{"dual_stack_any", "::"},
                                           HolderRow{"ipv6_loopback", "::1"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The socket that a failed bind leaves behind is closed by whichever stop
// comes next: the host's, or the next start's.
TEST_F(ListenerTest, TheSocketOfAFailedBindIsClosedByTheHostsStopListen) {
    expectedReports = addressInUseReports();
    PortHolder holder("::");
    const long withHolder = openHandleCount();
    ListenerRun listener(controller);
    ASSERT_TRUE(
        waitUntil([&] { return listener.hasEnded() && presenter.count() == expectedReports; }));

    networkListener::stopListen();
    EXPECT_EQ(openHandleCount(), withHolder);
    EXPECT_TRUE(listener.stop());
    EXPECT_EQ(openHandleCount(), withHolder);
}

}  // namespace
}  // namespace kavro::accesslogger
