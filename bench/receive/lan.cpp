/*
 * Measures how records sent over a network reach several receivers at once, in two halves with an
 * entry function each. The sender stamps its records with the steady clock and sends them to every
 * port of one address per call. The receiver starts the library's listener and, on request, a
 * reference loop and a reader of another program's output file, prints "ready", then samples them
 * all in one loop until its input ends and deliveries go quiet. A delay is the difference of two
 * steady-clock readings, so both halves must share that clock.
 */
#include "lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accesslogger/network_listener.h"
#include "bench_record.h"
#include "latency.h"
#include "pace.h"
#include "receivers.h"

namespace kavro::accesslogger::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Empty pieces are dropped, so "a,,b," gives "a" and "b" and an empty text gives an empty list.
// The last piece ends at the text's size, which moves the start past it and ends the loop.
std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at) {
            pieces.push_back(text.substr(at, comma - at));
        }
        at = comma + 1;
    }
    return pieces;
}

// A destination address with no port yet.
struct Destination {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Both views point into the same storage, and the family written there is what setPort later goes
// by. A host name throws instead of being looked up.
Destination parseAddress(const std::string& text) {
    Destination destination;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&destination.address);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&destination.address);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        destination.length = sizeof(sockaddr_in6);
        destination.family = AF_INET6;
    } else if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        destination.length = sizeof(sockaddr_in);
        destination.family = AF_INET;
    } else {
        throw std::runtime_error("not a numeric address: " + text);
    }
    return destination;
}

void setPort(sockaddr_storage& address, std::uint16_t port) {
    if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    }
}

// Counts the lines that another receiver appends to a file, as they appear,
// and reads the stamp that follows the first "|" of each ("HOST|RECORD").
class TailSide : public Side {
  public:
    TailSide(std::string file, Latencies* recorded) : path(std::move(file)), latencies(recorded) {}
    ~TailSide() override {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The file may not exist yet: each sample tries again to open it and reports the count so far.
    // Once open, the descriptor keeps its offset, so a sample reads only what was appended since
    // the one before.
    std::uint64_t sample() override {
        if (fd < 0) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return lines;
            }
        }
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[i] != '\n') {
                    // Holds the start of a line across reads and samples, as a chunk can end in
                    // mid-line. A line over 4096 bytes loses its tail but still counts once.
                    if (pending.size() < 4096) {
                        pending.push_back(chunk[i]);
                    }
                    continue;
                }
                ++lines;
                const std::size_t bar = pending.find('|');
                if (latencies != nullptr && bar != std::string::npos) {
                    // For "ws-17|1766428399|ann.b" this passes the text from "1766428399" on. The
                    // delay runs until this read, so it includes the wait for the next sample.
                    latencies->add(pending.c_str() + bar + 1);
                }
                pending.clear();
            }
        }
        return lines;
    }
    // Nothing runs between samples, so there is nothing to end; a sample after the stop still
    // reads the file.
    void stop() override {}

  private:
    const std::string path;
    Latencies* const latencies;
    int fd = -1;
    std::string pending;
    std::uint64_t lines = 0;
};

// The side writes through a pointer to the latencies beside it, so the object must stay at one
// address while the side lives. The side is declared after the latencies so that it is destroyed
// before them.
struct Counted {
    std::string name;
    int port = 0;
    Latencies latencies;
    std::unique_ptr<Side> side;
    DeliveryClock clock;
};

}  // namespace

int runLanSender(const Options& options) {
    std::vector<Destination> destinations;
    for (const std::string& text : commaList(option(options, "to", ""))) {
        destinations.push_back(parseAddress(text));
    }
    std::vector<std::uint16_t> ports;
    for (const std::string& text : commaList(option(options, "ports", "8080"))) {
        ports.push_back(static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 10)));
    }
    if (destinations.empty() || ports.empty()) {
        std::fprintf(stderr, "lan-send needs --to ADDRESS[,ADDRESS] and --ports PORT[,PORT]\n");
        return 2;
    }
    int sockets[2] = {::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP),
                      ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
    // Up to `batch` records per system call, each to every port; the call's
    // records all go to one address, the calls alternate between addresses.
    constexpr std::size_t batch = 8;
    const std::size_t perRecord = ports.size();
    std::vector<char> texts(batch * 96);
    std::vector<iovec> payloads(batch);
    // One row per address and one column per port, filled once: with 3 ports, address 1 and port 2
    // are at 1 × 3 + 2 = 5.
    std::vector<sockaddr_storage> targets(destinations.size() * perRecord);
    for (std::size_t d = 0; d < destinations.size(); ++d) {
        for (std::size_t p = 0; p < perRecord; ++p) {
            targets[d * perRecord + p] = destinations[d].address;
            setPort(targets[d * perRecord + p], ports[p]);
        }
    }
    std::vector<mmsghdr> messages(batch * perRecord);
    Pace pace;
    pace.count = static_cast<std::uint64_t>(real(options, "count", 100'000));
    pace.rate = real(options, "rate", 0);
    pace.seconds = real(options, "seconds", 10.0);
    pace.batch = batch;
    pace.sleepBelowRate = 5000;
    const PaceReport report =
        sendPaced(pace, [&](std::size_t records, std::uint64_t call) -> std::uint64_t {
            // With two addresses, calls 0, 1 and 2 go to addresses 0, 1 and 0.
            const std::size_t d = call % destinations.size();
            // One stamp serves the whole call, so every record of a batch carries the time just
            // before the batch was built.
            const std::uint64_t stamp = stampMicros();
            for (std::size_t r = 0; r < records; ++r) {
                char* text = texts.data() + r * 96;
                // The typical record with the stamp in its first field.
                const int length = std::snprintf(
                    text, 96, "%010llu%.*s", static_cast<unsigned long long>(stamp),
                    static_cast<int>(typicalRecord.size() - 10), typicalRecord.data() + 10);
                // The datagrams to all ports share this one text, so every receiver gets the same
                // record with the same stamp.
                payloads[r] = {text, static_cast<std::size_t>(length)};
                for (std::size_t p = 0; p < perRecord; ++p) {
                    msghdr& header = messages[r * perRecord + p].msg_hdr;
                    header = {};
                    header.msg_name = &targets[d * perRecord + p];
                    header.msg_namelen = destinations[d].length;
                    header.msg_iov = &payloads[r];
                    header.msg_iovlen = 1;
                }
            }
            // A socket serves one address family, which is why a call must not mix destinations.
            const int socket = sockets[destinations[d].family == AF_INET6 ? 1 : 0];
            // The datagrams of a record are adjacent, so a partial send leaves whole records
            // first: with 3 ports, 23 of 24 datagrams sent count as 7 records. A failed call
            // counts as 0.
            const int result =
                ::sendmmsg(socket, messages.data(), static_cast<unsigned>(records * perRecord), 0);
            // Records whose datagrams all went.
            return result > 0 ? static_cast<std::uint64_t>(result) / perRecord : 0;
        });
    printSendReport(report);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return 0;
}

int runLanReceiver(const Options& options) {
    std::vector<std::unique_ptr<Counted>> receivers;
    auto add = [&receivers](std::string name, int port) -> Counted& {
        // Each entry has its own allocation, so the returned references and the latencies pointers
        // stay valid when the vector grows.
        receivers.push_back(std::make_unique<Counted>());
        receivers.back()->name = std::move(name);
        receivers.back()->port = port;
        return *receivers.back();
    };
    Counted& library = add("library", networkListener::accessLoggerPort);
    library.side =
        startSide(Receiver::library, networkListener::accessLoggerPort, &library.latencies);
    const std::string reference = option(options, "reference", "");
    if (!reference.empty()) {
        Receiver kind{};
        // The library already has its own entry above, so it cannot be its own reference.
        if (!parseReceiver(reference, kind) || kind == Receiver::library ||
            kind == Receiver::stallingHost) {
            std::fprintf(stderr,
                         "--reference bareLoop|lookupLoop|queuedLookupLoop|nullHintsLookupLoop\n");
            return 2;
        }
        const auto port = static_cast<std::uint16_t>(real(options, "reference-port", 8081));
        Counted& loop = add(reference, port);
        loop.side = startSide(kind, port, &loop.latencies,
                              static_cast<int>(real(options, "reference-buffer", 0)));
    }
    const std::string tail = option(options, "tail", "");
    if (!tail.empty()) {
        Counted& file = add(option(options, "tail-name", "rsyslog"), 0);
        file.side = std::make_unique<TailSide>(tail, &file.latencies);
    }
    const auto quiet = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(real(options, "quiet-ms", 500) / 1000.0));
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(real(options, "seconds-max", 60)));
    // Printed after every side has been started, and flushed because output to a pipe is buffered;
    // whoever waits for this line can then start sending.
    std::printf("ready\n");
    std::fflush(stdout);

    // The host thread: samples every receiver (and drains the library) every
    // millisecond, and watches its standard input for the end of sending.
    constexpr int periodMs = static_cast<int>(DeliveryClock::period.count());
    bool ended = false;
    Clock::time_point activity = Clock::now();
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The poll is also the loop's pause. After the end of input a closed descriptor would be
        // ready at once and make the loop spin, so the other branch waits on no descriptor.
        if (!ended && ::poll(&input, 1, periodMs) > 0) {
            char text[64];
            const ssize_t n = ::read(STDIN_FILENO, text, sizeof text);
            // A newline, a closed input or a read error all mean that sending has ended; other
            // text is ignored.
            if (n <= 0 || std::memchr(text, '\n', static_cast<std::size_t>(n)) != nullptr) {
                ended = true;
                // Restarts the quiet time, so records still on their way get the full 500 ms by
                // default, even if the last delivery was long ago.
                activity = Clock::now();
            }
        } else if (ended) {
            ::poll(nullptr, 0, periodMs);
        }
        const Clock::time_point now = Clock::now();
        for (const auto& receiver : receivers) {
            if (receiver->clock.see(receiver->side->sample(), now)) {
                activity = now;
            }
        }
        // The deadline holds even if the input never ends or records never stop coming.
        if ((ended && now - activity >= quiet) || now > deadline) {
            break;
        }
    }
    // How long a stop takes now: during an outage the listener is held in
    // a lookup, and the stop waits for it.
    const Clock::time_point stopStart = Clock::now();
    // Stopped first and alone, so that the measured time contains no other receiver's stop.
    library.side->stop();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
    for (const auto& receiver : receivers) {
        if (receiver.get() != &library) {
            receiver->side->stop();
        }
        // Sampled once more to count what came in between the last round and the stop. The clock
        // is not shown this sample, so the seconds and the rate cover the rounds of the loop only.
        const std::uint64_t delivered = receiver->side->sample();
        std::printf(
            "lan receiver %s port %d delivered %llu seconds %.4f rate %.0f p50_ms %.3f "
            "p99_ms %.3f max_ms %.3f\n",
            receiver->name.c_str(), receiver->port, static_cast<unsigned long long>(delivered),
            receiver->clock.seconds(), receiver->clock.rate(),
            receiver->latencies.percentile(0.50) / 1000.0,
            receiver->latencies.percentile(0.99) / 1000.0,
            receiver->latencies.percentile(1.0) / 1000.0);
    }
    std::printf("lan stop_seconds %.3f\n", stopSeconds);
    std::fflush(stdout);
    return 0;
}

}  // namespace kavro::accesslogger::bench
