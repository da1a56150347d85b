// The reverse lookup of every sender fails (a resolver that asks a name
// server on loopback where nothing listens): each record raises one report,
// is still delivered with an empty sourceHost, and a stop requested while a
// report is open ends the listener once the report returns.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "accesslogger/network_helper.h"
#include "flood_support.h"

namespace kavro::accesslogger::flood {
namespace {

constexpr std::size_t recordCount = 100;

// Puts this thread (and the threads it starts) into a mount namespace of its
// own where the resolver asks only DNS, at 127.0.0.1 port 53, once, with a
// one-second time-out. Nothing listens there: each lookup fails at once.
// Returns an explanation when it cannot.
std::string useFailingResolver() {
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + std::strerror(errno);
    }
    char dir[] = "/tmp/accesslogger-resolver-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return std::string("mkdtemp: ") + std::strerror(errno);
    }
    const std::string nsswitch = std::string(dir) + "/nsswitch.conf";
    const std::string resolv = std::string(dir) + "/resolv.conf";
    std::ofstream(nsswitch) << "hosts: dns\n";
    std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    for (const auto& [file, target] :
         {std::pair{nsswitch, "/etc/nsswitch.conf"}, std::pair{resolv, "/etc/resolv.conf"}}) {
        if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
            return "binding " + file + " over " + target + ": " + std::strerror(errno);
        }
    }
    return {};
}

using FailingReverseLookup = test::NamespaceTest;

TEST_F(FailingReverseLookup, EveryRecordReportsAndArrivesWithoutHostName) {
    const std::string problem = useFailingResolver();
    if (!problem.empty()) {
        GTEST_SKIP() << "cannot set up a failing resolver: " << problem;
    }
    ReportRecorder presenter;
    // The setting takes: a lookup fails, with one report.
    ASSERT_EQ(network::helper::hostnameFromIp("127.0.0.1"), "");
    ASSERT_EQ(presenter.count(), 1u);
    const std::string failure = presenter.reports().front().text;
    ASSERT_FALSE(failure.empty());

    auto ui = std::make_shared<RecordingUi>();
    CountingController controller;
    controller.setUi(ui);
    controller.setListening(true);
    UdpSender sender;
    // Once a sentinel is through, the listener is bound.
    ASSERT_TRUE(sendSentinelUntil(sender, [&] { return controller.sentinels.load() > 0; }));
    const std::uint64_t primed = controller.sentinels.load();
    for (std::size_t i = 0; i < recordCount; ++i) {
        ASSERT_TRUE(sender.trySend(pack(wellFormed(i))));
    }
    ASSERT_TRUE(sendSentinelUntil(sender, [&] { return controller.sentinels.load() > primed; }));
    controller.processMessages();

    const auto deliveries = ui->delivered();
    EXPECT_EQ(deliveries.size(), controller.pushed.load());
    EXPECT_GT(deliveries.size(), recordCount / 2) << "most records should arrive";
    for (const auto& [message, number] : deliveries) {
        EXPECT_TRUE(isSentinel(message) || sentWhole(message, recordCount).has_value());
        EXPECT_EQ(message.sourceIp, "127.0.0.1");
        EXPECT_EQ(message.sourceHost, "") << "record " << number;
    }
    // One report per record, besides the one of the check above.
    const auto reports = presenter.reports();
    EXPECT_EQ(reports.size(), 1 + deliveries.size());
    for (const auto& [title, text] : reports) {
        EXPECT_EQ(title, "Network Error");
        EXPECT_EQ(text, failure);
    }
    std::printf(
        "failing lookups: %zu deliveries (%zu records sent, the rest sentinels), all without "
        "host name, %zu reports\n",
        deliveries.size(), recordCount, reports.size() - 1);

    // A stop while a report holds the listener: it ends once the report returns.
    std::future<void> stopped;
    presenter.hold();
    // Whatever fails below, the report is released before anything waits
    // for the listener.
    const std::unique_ptr<ReportRecorder, void (*)(ReportRecorder*)> releaseOnExit(
        &presenter, [](ReportRecorder* p) { p->release(); });
    const std::uint64_t pushedBefore = controller.pushed.load();
    ASSERT_TRUE(sender.trySend(pack(wellFormed(recordCount))));
    ASSERT_TRUE(waitUntil([&] { return presenter.waiting() == 1; }));
    stopped = std::async(std::launch::async, [&] { controller.setListening(false); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the stop returned while the listener was still in its report";
    presenter.release();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the listener did not end after its report returned";
    stopped.get();
    // The record in hand when the stop came is handed over, not lost.
    EXPECT_EQ(controller.pushed.load(), pushedBefore + 1);
    EXPECT_EQ(presenter.count(), reports.size() + 1);
}

}  // namespace
}  // namespace kavro::accesslogger::flood
