#include "receivers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "platform/socket.h"
#include "quiet_ui.h"
#include "udp_table.h"

namespace kavro::accesslogger::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the port stays quiet after the sender has ended before a trial
// counts as complete, and the bound on a whole trial beyond the sender's.
constexpr auto quietPeriod = 300ms;
constexpr auto trialSlack = 10s;

// True once a socket is bound to `port` in this namespace.
bool portBound(std::uint16_t port) {
    const std::vector<hostkit::UdpSocket> sockets = hostkit::udpSockets();
    return std::any_of(sockets.begin(), sockets.end(), [port](const hostkit::UdpSocket& socket) {
        return socket.localPort == port;
    });
}

// The datagrams that the kernel dropped on the full receive buffer of the
// sockets bound to `port`: read before they close.
std::uint64_t kernelDrops(std::uint16_t port) {
    std::uint64_t drops = 0;
    for (const hostkit::UdpSocket& socket : hostkit::udpSockets()) {
        if (socket.localPort == port) {
            drops += socket.drops;
        }
    }
    return drops;
}

// How the stalling host stalls: a window repainting or a disk write now and
// then, inside onMessage and so with the controller's lock held.
constexpr std::uint64_t stallEvery = 4000;
constexpr auto stallFor = 20ms;

class CountingUi : public hostkit::QuietUi {
  public:
    CountingUi(Latencies* recorded, bool stalling) : latencies(recorded), stalls(stalling) {}
    void onMessage(const Message& message, std::uint32_t) override {
        benchmarkSink = message.sourceHost.size();
        ++delivered;
        if (latencies != nullptr) {
            latencies->add(message.item1.c_str());
        }
        if (stalls && delivered % stallEvery == 0) {
            std::this_thread::sleep_for(stallFor);
        }
    }
    Latencies* const latencies;
    const bool stalls;
    std::uint64_t delivered = 0;
    std::size_t benchmarkSink = 0;  // keeps the read of the record
};

// The library: its listener thread receives, the host thread drains.
class LibrarySide : public Side {
  public:
    LibrarySide(Latencies* latencies, bool stalling)
        : ui(std::make_shared<CountingUi>(latencies, stalling)) {
        controller.setUi(ui);
        controller.setListening(true);
        const Clock::time_point deadline = Clock::now() + 5s;
        while (!portBound(networkListener::accessLoggerPort)) {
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
enum class Work { none, lookup, nullHintsLookup };

// A record as the queued loop hands it to the host thread: its six fields
// and the sender's name, as heap strings like the library's `Message`.
struct QueuedRecord {
    std::string fields[6];
    std::string host;
};

// The reference receivers: one blocking loop on a dual-stack socket set up
// as the library's listener sets up its own. A queued loop hands every
// record over as the library does: into a locked queue that the host thread
// takes whole every sample period.
class ReferenceSide : public Side {
  public:
    ReferenceSide(Work perDatagram, bool handOver, std::uint16_t port, Latencies* recorded,
                  int receiveBuffer)
        : work(perDatagram), queued(handOver), latencies(recorded) {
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
    std::uint64_t sample() override {
        if (queued) {
            std::vector<QueuedRecord> taken;
            {
                const std::lock_guard<std::mutex> lock(queueMutex);
                taken.swap(queue);
            }
            for (const QueuedRecord& record : taken) {
                benchmarkSink += record.host.size();
                if (latencies != nullptr) {
                    latencies->add(record.fields[0].c_str());
                }
            }
            collected += taken.size();
            return collected;
        }
        return delivered.load(std::memory_order_relaxed);
    }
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
        char host[1025] = {};
        std::string pieces[7];
        platform::IpAddress sender;
        std::size_t received = 0;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        const addrinfo* const hintsPointer = work == Work::nullHintsLookup ? nullptr : &hints;
        while (!stopRequested.load()) {
            if (platform::receiveFrom(socket, buffer, sizeof buffer, received, sender) ||
                received == 0 || received >= sizeof buffer) {
                continue;
            }
            buffer[received] = '\0';
            if (work != Work::none) {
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
            if (queued) {
                QueuedRecord record;
                for (std::size_t i = 0; i < 6; ++i) {
                    record.fields[i] = pieces[i];
                }
                record.host = host;
                const std::lock_guard<std::mutex> lock(queueMutex);
                queue.push_back(std::move(record));
                continue;
            }
            if (latencies != nullptr) {
                latencies->add(buffer);
            }
            delivered.fetch_add(1, std::memory_order_relaxed);
        }
    }

    const Work work;
    const bool queued;
    Latencies* const latencies;
    platform::SocketHandle socket = platform::invalidSocket;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint64_t> delivered{0};
    std::mutex queueMutex;
    std::vector<QueuedRecord> queue;  // guarded by queueMutex
    std::uint64_t collected = 0;      // host thread only
    std::size_t benchmarkSink = 0;    // keeps the read of the records
    std::thread thread;
};

// The listener's per-record work written straight on the system calls, with
// nothing of the library: recvfrom, inet_ntop, the "::ffff:" strip, the
// split into six fields, getaddrinfo with zeroed hints and getnameinfo, then
// a push of the record (its fields, the sender and its name) under a lock
// that the host thread takes whole every sample period.
class DirectQueuedSide : public Side {
  public:
    explicit DirectQueuedSide(std::uint16_t port) {
        fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            throw std::system_error(errno, std::system_category(), "socket");
        }
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::system_category(),
                                    "bind [::]:" + std::to_string(port));
        }
        thread = std::thread([this] { loop(); });
    }
    ~DirectQueuedSide() override {
        if (thread.joinable()) {
            stop();
        }
    }
    std::uint64_t sample() override {
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            taken.swap(queue);
        }
        for (const Message& record : taken) {
            benchmarkSink += record.sourceHost.size();
        }
        collected += taken.size();
        taken.clear();
        return collected;
    }
    void stop() override {
        stopRequested.store(true);
        ::shutdown(fd, SHUT_RD);
        thread.join();
        ::close(fd);
    }

  private:
    void loop() {
        char buffer[4096];
        char senderText[INET6_ADDRSTRLEN];
        char host[NI_MAXHOST];
        while (!stopRequested.load()) {
            sockaddr_in6 from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0 || static_cast<std::size_t>(got) >= sizeof buffer) {
                continue;
            }
            buffer[got] = '\0';
            if (::inet_ntop(AF_INET6, &from.sin6_addr, senderText, sizeof senderText) == nullptr) {
                continue;
            }
            const char* address =
                std::strncmp(senderText, "::ffff:", 7) == 0 ? senderText + 7 : senderText;
            Message record;
            std::string* const fields[] = {&record.item1, &record.item2, &record.item3,
                                           &record.item4, &record.item5, &record.item6};
            std::size_t count = 0;
            const char* at = buffer;
            const char* const end = buffer + got;
            while (at < end && count < 7) {
                const char* bar = static_cast<const char*>(
                    std::memchr(at, '|', static_cast<std::size_t>(end - at)));
                const char* const stop = bar == nullptr ? end : bar;
                if (count < 6) {
                    fields[count]->assign(at, stop);
                }
                ++count;
                at = bar == nullptr ? end : bar + 1;
            }
            if (count != 6) {
                continue;
            }
            record.sourceIp = address;
            addrinfo hints{};
            addrinfo* list = nullptr;
            if (::getaddrinfo(address, nullptr, &hints, &list) == 0) {
                if (::getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, nullptr, 0,
                                  0) == 0) {
                    record.sourceHost = host;
                }
                ::freeaddrinfo(list);
            }
            const std::lock_guard<std::mutex> lock(queueMutex);
            queue.push_back(std::move(record));
        }
    }

    int fd = -1;
    std::atomic<bool> stopRequested{false};
    std::mutex queueMutex;
    std::vector<Message> queue;   // guarded by queueMutex
    std::vector<Message> taken;   // host thread only; keeps its storage for the swaps
    std::uint64_t collected = 0;  // host thread only
    std::size_t benchmarkSink = 0;
    std::thread thread;
};

}  // namespace

std::unique_ptr<Side> startSide(Receiver receiver, std::uint16_t port, Latencies* latencies,
                                int receiveBuffer) {
    const auto loop = [&](Work work, bool queued) -> std::unique_ptr<Side> {
        return std::make_unique<ReferenceSide>(work, queued, port, latencies, receiveBuffer);
    };
    switch (receiver) {
        case Receiver::library:
        case Receiver::stallingHost:
            if (port != networkListener::accessLoggerPort) {
                throw std::logic_error("the library receives on port 8080 only");
            }
            return std::make_unique<LibrarySide>(latencies, receiver == Receiver::stallingHost);
        case Receiver::bareLoop:
            return loop(Work::none, false);
        case Receiver::lookupLoop:
            return loop(Work::lookup, false);
        case Receiver::queuedLookupLoop:
            return loop(Work::lookup, true);
        case Receiver::nullHintsLookupLoop:
            return loop(Work::nullHintsLookup, false);
        case Receiver::directQueuedLoop:
            return std::make_unique<DirectQueuedSide>(port);
    }
    throw std::logic_error("unknown receiver");
}

namespace {
constexpr Receiver everyReceiver[] = {Receiver::library,          Receiver::stallingHost,
                                      Receiver::bareLoop,         Receiver::lookupLoop,
                                      Receiver::queuedLookupLoop, Receiver::nullHintsLookupLoop,
                                      Receiver::directQueuedLoop};
}  // namespace

bool parseReceiver(std::string_view name, Receiver& receiver) {
    for (const Receiver candidate : everyReceiver) {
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
        case Receiver::stallingHost:
            return "stallingHost";
        case Receiver::bareLoop:
            return "bareLoop";
        case Receiver::lookupLoop:
            return "lookupLoop";
        case Receiver::queuedLookupLoop:
            return "queuedLookupLoop";
        case Receiver::nullHintsLookupLoop:
            return "nullHintsLookupLoop";
        case Receiver::directQueuedLoop:
            return "directQueuedLoop";
    }
    return "?";
}

double TrialResult::rate() const {
    return seconds > 0.0 ? static_cast<double>(delivered) / seconds : 0.0;
}

TrialResult runTrial(Receiver receiver, const SendPlan& plan) {
    std::unique_ptr<Side> side = startSide(receiver, networkListener::accessLoggerPort, nullptr);
    SenderProcess sender(plan);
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
    const std::uint64_t drops = kernelDrops(networkListener::accessLoggerPort);
    side->stop();
    TrialResult result;
    result.kernelDrops = drops;
    result.sender = sender.finish();
    result.delivered = side->sample();
    result.seconds = clock.seconds();
    return result;
}

}  // namespace kavro::accesslogger::bench
