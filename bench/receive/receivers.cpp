#include "receivers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "platform/socket.h"
#include "quiet_ui.h"

namespace kavro::accesslogger::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the port stays quiet after the sender has ended before a trial
// counts as complete, and the bound on a whole trial beyond the sender's.
constexpr auto quietPeriod = 300ms;
constexpr auto trialSlack = 10s;

// True once a socket is bound to UDP port 8080 of this namespace: a line of
// the kernel's table whose local address ends in that port.
bool portBound() {
    std::ifstream table("/proc/net/udp6");
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", networkListener::accessLoggerPort);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return true;
        }
    }
    return false;
}

class CountingUi : public host::QuietUi {
  public:
    explicit CountingUi(Latencies* recorded) : latencies(recorded) {}
    void onMessage(const Message& message, std::uint32_t) override {
        benchmarkSink = message.sourceHost.size();
        ++delivered;
        if (latencies != nullptr) {
            latencies->add(message.item1.c_str());
        }
    }
    Latencies* const latencies;
    std::uint64_t delivered = 0;
    std::size_t benchmarkSink = 0;  // keeps the read of the record
};

// The library: its listener thread receives, the host thread drains.
class LibrarySide : public Side {
  public:
    explicit LibrarySide(Latencies* latencies) : ui(std::make_shared<CountingUi>(latencies)) {
        controller.setUi(ui);
        controller.setListening(true);
        const Clock::time_point deadline = Clock::now() + 5s;
        while (!portBound()) {
            if (Clock::now() > deadline) {
                throw std::runtime_error("the library's listener did not bind port 8080");
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    std::uint64_t sample() override {
        controller.processMessages();
        return ui->delivered;
    }
    void stop() override {
        controller.setListening(false);
        controller.processMessages();
    }

  private:
    std::shared_ptr<CountingUi> ui;
    AccessLoggerController controller;
};

// The per-datagram work of the reference loops, apart from the receive.
enum class Work { none, mandated, nullHints };

// The reference receivers: one blocking loop on a dual-stack socket set up
// as the library's listener sets up its own.
class ReferenceSide : public Side {
  public:
    ReferenceSide(Work perDatagram, std::uint16_t port, Latencies* recorded, int receiveBuffer)
        : work(perDatagram), latencies(recorded) {
        if (const std::error_code error = platform::openUdp6Socket(socket)) {
            throw std::system_error(error, "socket");
        }
        platform::setIpv6Only(socket, false);
        // Root may pass the system's maximum (SO_RCVBUFFORCE); the kernel
        // doubles the value for its bookkeeping, as it does for the default.
        if (receiveBuffer > 0 && ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUFFORCE,
                                              &receiveBuffer, sizeof receiveBuffer) != 0) {
            ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                         sizeof receiveBuffer);
        }
        if (const std::error_code bindError = platform::bindAny6(socket, port)) {
            platform::closeSocket(socket);
            throw std::system_error(bindError, "bind [::]:" + std::to_string(port));
        }
        thread = std::thread([this] { loop(); });
    }
    ~ReferenceSide() override {
        if (thread.joinable()) {
            stop();
        }
    }
    std::uint64_t sample() override { return delivered.load(std::memory_order_relaxed); }
    void stop() override {
        stopRequested.store(true);
        platform::wakeReceive(socket);
        thread.join();
        platform::closeSocket(socket);
    }

  private:
    void loop() {
        char buffer[4096];
        char senderText[65];
        char host[1025];
        std::string pieces[7];
        platform::IpAddress sender;
        std::size_t received = 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        const addrinfo* const hintsPointer = work == Work::nullHints ? nullptr : &hints;
        while (!stopRequested.load()) {
            if (platform::receiveFrom(socket, buffer, sizeof buffer, received, sender) ||
                received == 0 || received >= sizeof buffer) {
                continue;
            }
            if (work != Work::none) {
                buffer[received] = '\0';
                if (::inet_ntop(AF_INET6, sender.bytes, senderText, sizeof senderText) == nullptr) {
                    continue;
                }
                const char* address =
                    std::strncmp(senderText, "::ffff:", 7) == 0 ? senderText + 7 : senderText;
                // The split into six pieces, into strings whose storage is
                // reused: the least that the rule asks for.
                std::size_t count = 0;
                const std::size_t length = std::strlen(buffer);
                for (std::size_t at = 0; at < length && count < 7;) {
                    const char* bar =
                        static_cast<const char*>(std::memchr(buffer + at, '|', length - at));
                    const std::size_t end =
                        bar == nullptr ? length : static_cast<std::size_t>(bar - buffer);
                    pieces[count++].assign(buffer + at, end - at);
                    at = bar == nullptr ? length : end + 1;
                }
                if (count != 6) {
                    continue;
                }
                addrinfo* list = nullptr;
                if (::getaddrinfo(address, nullptr, hintsPointer, &list) == 0) {
                    ::getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, nullptr, 0,
                                  0);
                    ::freeaddrinfo(list);
                }
            }
            if (latencies != nullptr) {
                buffer[received] = '\0';
                latencies->add(buffer);
            }
            delivered.fetch_add(1, std::memory_order_relaxed);
        }
    }

    const Work work;
    Latencies* const latencies;
    platform::SocketHandle socket = platform::invalidSocket;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint64_t> delivered{0};
    std::thread thread;
};

}  // namespace

std::unique_ptr<Side> startSide(Receiver receiver, std::uint16_t port, Latencies* latencies,
                                int receiveBuffer) {
    switch (receiver) {
        case Receiver::library:
            if (port != networkListener::accessLoggerPort) {
                throw std::logic_error("the library receives on port 8080 only");
            }
            return std::make_unique<LibrarySide>(latencies);
        case Receiver::bare:
            return std::make_unique<ReferenceSide>(Work::none, port, latencies, receiveBuffer);
        case Receiver::mandated:
            return std::make_unique<ReferenceSide>(Work::mandated, port, latencies, receiveBuffer);
        case Receiver::nullHints:
            return std::make_unique<ReferenceSide>(Work::nullHints, port, latencies, receiveBuffer);
    }
    throw std::logic_error("unknown receiver");
}

std::uint64_t stampMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

void Latencies::add(const char* record) {
    char* end = nullptr;
    const unsigned long long stamp = std::strtoull(record, &end, 10);
    if (end == record || (*end != '|' && *end != '\0')) {
        return;
    }
    const std::uint64_t now = stampMicros();
    const std::uint64_t delay = now > stamp ? now - stamp : 0;
    micros.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(delay, UINT32_MAX)));
}

double Latencies::percentile(double fraction) {
    if (micros.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(micros.size() - 1));
    std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(at),
                     micros.end());
    return micros[at];
}

bool parseReceiver(std::string_view name, Receiver& receiver) {
    for (const Receiver candidate :
         {Receiver::library, Receiver::bare, Receiver::mandated, Receiver::nullHints}) {
        if (name == receiverName(candidate)) {
            receiver = candidate;
            return true;
        }
    }
    return false;
}

const char* receiverName(Receiver receiver) {
    switch (receiver) {
        case Receiver::library:
            return "library";
        case Receiver::bare:
            return "bare";
        case Receiver::mandated:
            return "mandated";
        case Receiver::nullHints:
            return "null-hints";
    }
    return "?";
}

double TrialResult::rate() const {
    return seconds > 0.0 ? static_cast<double>(delivered) / seconds : 0.0;
}

TrialResult runTrial(Receiver receiver, const SendPlan& plan, const Placement& placement) {
    // A thread and a process inherit the placement of the thread that
    // starts them: the calling thread moves to each CPU in turn.
    cpu_set_t everywhere;
    ::sched_getaffinity(0, sizeof everywhere, &everywhere);
    const auto moveTo = [&everywhere](int cpu) {
        if (cpu < 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<std::size_t>(cpu), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    };
    moveTo(placement.receive);
    std::unique_ptr<Side> side = startSide(receiver, networkListener::accessLoggerPort, nullptr);
    moveTo(placement.sender);
    SenderProcess sender(plan);
    ::sched_setaffinity(0, sizeof everywhere, &everywhere);
    moveTo(placement.host);
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.seconds)) +
        trialSlack;
    // The host thread: samples (and, for the library, drains) every period.
    DeliveryClock clock;
    Clock::time_point quietSince{};
    bool senderDone = false;
    for (;;) {
        std::this_thread::sleep_for(DeliveryClock::period);
        const Clock::time_point now = Clock::now();
        if (clock.see(side->sample(), now)) {
            quietSince = now;
        }
        if (!senderDone && sender.exited()) {
            senderDone = true;
            quietSince = now;
        }
        if ((senderDone && now - quietSince >= quietPeriod) || now > deadline) {
            break;
        }
    }
    side->stop();
    ::sched_setaffinity(0, sizeof everywhere, &everywhere);
    TrialResult result;
    result.sender = sender.finish();
    result.delivered = side->sample();
    result.seconds = clock.seconds();
    return result;
}

}  // namespace kavro::accesslogger::bench
