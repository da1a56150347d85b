#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/network_helper.h"
#include "platform/error.h"
#include "support/reports.h"
#ifndef _WIN32
#include "support/process.h"
#endif

namespace kavro::accesslogger::network::helper {
namespace {

// The names of scripts/netns-run's hosts file.
constexpr const char* sender4 = "sender4.test";
constexpr const char* sender6 = "sender6.test";
constexpr const char* unknownName = "no-such-host.test";

// No network stack is started here, as in a host without a controller: the
// lookups hold a start of it themselves where the platform needs one.
class Lookup : public test::LookupTest {};

// The resolver's own text for a lookup result.
std::string resolverText(int result) {
#ifdef _WIN32
    // Lookup results are system errors here; wine has no text for some.
    return platform::systemText(platform::resolverError(result));
#else
    return gai_strerror(result);
#endif
}

struct LookupCase {
    std::string argument;
    std::string result;
};

TEST_F(Lookup, IpFromHostnameGivesTheNumericText) {
    const std::vector<LookupCase> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::1"},
        {"0:0::1", "::1"},         // the platform's numeric form
        {"127.1", "127.0.0.1"},    // short dotted form, as the resolver reads it
        {"fe80::1%1", "fe80::1"},  // the scope is dropped
        {"fe80::1%lo", "fe80::1"},
        {sender4, "192.0.2.7"},
        {sender6, "fd00::7"},
        {std::string("127.0.0.1\0junk", 14), "127.0.0.1"},  // read up to the first NUL
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(ipFromHostname(c.argument), c.result) << "'" << c.argument << "'";
    }
    EXPECT_TRUE(reports.reports().empty());
}

// "localhost" has an IPv4 and an IPv6 address in the hosts file: the result
// is the one the resolver lists last, whichever family it is.
TEST_F(Lookup, IpFromHostnameGivesTheLastListedAddress) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", nullptr, &hints, &list), 0);
    std::vector<std::string> listed;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = entry->ai_family == AF_INET6
                                  ? static_cast<const void*>(
                                        &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr)
                                  : static_cast<const void*>(
                                        &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
        ASSERT_NE(::inet_ntop(entry->ai_family, address, text, sizeof text), nullptr);
        listed.emplace_back(text);
    }
    ::freeaddrinfo(list);
    ASSERT_FALSE(listed.empty());
    ASSERT_NE(listed.front(), listed.back()) << "the resolver lists only one address";

    EXPECT_EQ(ipFromHostname("localhost"), listed.back());
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(Lookup, HostnameFromIpGivesTheRegisteredNameOrTheNumericForm) {
    const std::vector<LookupCase> cases = {
        {"127.0.0.1", "localhost"},
        {"::1", "localhost"},
        {"192.0.2.7", sender4},
        {"fd00::7", sender6},
        {"fd00:0::7", sender6},
        {sender4, sender4},  // a name is resolved first, then its address looked up
        {sender6, sender6},
        {std::string("192.0.2.7\0junk", 14), sender4},
        // No name registered: the numeric form, and no report.
        {"192.0.2.99", "192.0.2.99"},
        {"2001:db8::5", "2001:db8::5"},
    };
    for (const LookupCase& c : cases) {
        EXPECT_EQ(hostnameFromIp(c.argument), c.result) << "'" << c.argument << "'";
    }
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(Lookup, UnknownNameGivesTheEmptyTextAndOneReport) {
    const std::string text = resolverText(EAI_NONAME);
    ASSERT_FALSE(text.empty()) << "the system has no text for an unknown name";
    for (const auto lookup : {&ipFromHostname, &hostnameFromIp}) {
        const std::size_t before = reports.reports().size();
        EXPECT_EQ(lookup(unknownName), "");
        const std::vector<test::ReportRecorder::Report> made = reports.reports();
        ASSERT_EQ(made.size(), before + 1);
        EXPECT_EQ(made.back().title, "Network Error");
        EXPECT_EQ(made.back().text, text);
    }
}

TEST_F(Lookup, RunsOnSeveralThreadsAtOnce) {
    constexpr std::size_t threadCount = 4;
    constexpr int rounds = 25;
    std::vector<std::thread> threads;
    std::vector<int> wrong(threadCount, 0);
    for (std::size_t t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < rounds; ++i) {
                wrong[t] += hostnameFromIp("192.0.2.7") != sender4;
                wrong[t] += ipFromHostname(sender6) != "fd00::7";
                wrong[t] += !ipFromHostname(unknownName).empty();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(threadCount, 0));
    EXPECT_EQ(reports.reports().size(), std::size_t{threadCount * rounds});
}

// --- '::1' where the only address besides the loopback ones is IPv4 ---------

// Both cases below build a namespace of their own in a forked child.
#ifdef _WIN32
constexpr const char* noForkMessage =
    "makes a network namespace of its own in a forked child (unshare, mount): "
    "a Windows program has neither";
#else

enum ChildStatus : int {
    childPassed = 0,
    childFailed = 1,
    childSetupFailed = 70,
    childNotReproduced = 71,
    childNoPrivilege = 77,
};

// Runs in a forked child: a fresh network namespace with lo up and
// 192.0.2.7/32 on it, so that there is no IPv6 address but the loopback one.
int checkLoopbackIpv6InIpv4OnlyNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        return errno == EPERM ? childNoPrivilege : childSetupFailed;
    }
    if (test::runProgram({"ip", "link", "set", "lo", "up"}) != 0 ||
        test::runProgram({"ip", "addr", "add", "192.0.2.7/32", "dev", "lo"}) != 0) {
        return childSetupFailed;
    }
    // Null hints mean AI_ADDRCONFIG on glibc, which fails '::1' here.
    addrinfo* list = nullptr;
    const int nullHints = ::getaddrinfo("::1", nullptr, nullptr, &list);
    if (nullHints == 0) {
        ::freeaddrinfo(list);
    }
    if (nullHints != EAI_ADDRFAMILY) {
        std::fprintf(stderr, "null hints gave %d, not EAI_ADDRFAMILY\n", nullHints);
        return childNotReproduced;
    }

    test::ReportRecorder reports;
    const std::string forward = ipFromHostname("::1");
    const std::string reverse = hostnameFromIp("::1");
    const std::string forward4 = ipFromHostname("127.0.0.1");
    if (forward != "::1" || reverse != "localhost" || forward4 != "127.0.0.1" ||
        !reports.reports().empty()) {
        std::fprintf(stderr, "ipFromHostname '%s', hostnameFromIp '%s', ipv4 '%s', %zu reports\n",
                     forward.c_str(), reverse.c_str(), forward4.c_str(), reports.reports().size());
        return childFailed;
    }
    return childPassed;
}

// Runs `body` in a forked child, bounded in time, and turns its exit status
// into the outcome of the test.
void expectChildPasses(int (*body)(), const char* failure) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        ::_exit(body());
    }

    const std::optional<int> ended =
        test::waitForExit(child, test::Clock::now() + std::chrono::seconds(60));
    if (!ended) {
        test::endChild(child);
        FAIL() << "the child did not finish within 60 s";
    }
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    switch (WEXITSTATUS(status)) {
        case childPassed:
            return;
        case childNoPrivilege:
            GTEST_SKIP() << "cannot create a network namespace (needs root)";
        case childSetupFailed:
            FAIL() << "could not set up the nested namespace (see the child's stderr)";
        case childNotReproduced:
            FAIL() << "the nested namespace does not show the condition under test "
                      "(see the child's stderr)";
        default:
            FAIL() << failure << " (see the child's stderr)";
    }
}

#endif

TEST_F(Lookup, LoopbackIpv6ResolvesWhereTheOnlyOtherAddressIsIpv4) {
#ifdef _WIN32
    GTEST_SKIP() << noForkMessage;
#else
    expectChildPasses(&checkLoopbackIpv6InIpv4OnlyNamespace,
                      "a lookup of '::1' or '127.0.0.1' went wrong");
#endif
}

#ifndef _WIN32

// --- A name service that fails ---------------------------------------------

// Puts `content` over `target` for this mount namespace. The source file is
// removed at once; the mount keeps it.
bool overlayFile(const char* target, const std::string& content) {
    char path[] = "/tmp/accesslogger-lookup-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    const bool mounted = written && ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);
    return mounted;
}

// Runs in a forked child: a fresh network and mount namespace whose resolver
// asks only a name server on 127.0.0.1 there, where nothing answers.
int checkFailingNameService() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return errno == EPERM ? childNoPrivilege : childSetupFailed;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        test::runProgram({"ip", "link", "set", "lo", "up"}) != 0 ||
        !overlayFile("/etc/nsswitch.conf", "hosts: dns\n") ||
        !overlayFile("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")) {
        std::perror("setup");
        return childSetupFailed;
    }
    char host[1025];
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.0.2.99", &address.sin_addr);
    const int direct = ::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                                     sizeof host, nullptr, 0, 0);
    if (direct != EAI_AGAIN) {
        std::fprintf(stderr, "a reverse lookup gave %d, not EAI_AGAIN\n", direct);
        return childNotReproduced;
    }

    test::ReportRecorder reports;
    const std::string reverse = hostnameFromIp("192.0.2.99");  // the forward step is numeric
    const std::string forward = ipFromHostname("peer.test");
    const std::vector<test::ReportRecorder::Report> made = reports.reports();
    const std::string expected = gai_strerror(EAI_AGAIN);
    bool passed = reverse.empty() && forward.empty() && made.size() == 2;
    for (const test::ReportRecorder::Report& report : made) {
        passed = passed && report.title == "Network Error" && report.text == expected;
    }
    if (!passed) {
        std::fprintf(stderr, "hostnameFromIp '%s', ipFromHostname '%s', %zu reports:\n",
                     reverse.c_str(), forward.c_str(), made.size());
        for (const test::ReportRecorder::Report& report : made) {
            std::fprintf(stderr, "  %s: %s\n", report.title.c_str(), report.text.c_str());
        }
        return childFailed;
    }
    return childPassed;
}

#endif

TEST_F(Lookup, FailingNameServiceGivesTheEmptyTextAndOneReportEach) {
#ifdef _WIN32
    GTEST_SKIP() << noForkMessage;
#else
    expectChildPasses(&checkFailingNameService,
                      "a failing name service did not give the empty text and one report");
#endif
}

}  // namespace
}  // namespace kavro::accesslogger::network::helper
