#include "monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "accesslogger/network_listener.h"
#include "kavro/log/log_manager.h"
#include "listener_watch.h"
#include "name_source.h"
#include "peers.h"
#include "quiet_ui.h"
#include "record_format.h"
#include "record_store.h"
#include "store_notices.h"
#include "udp_table.h"

namespace kavro::accesslogger::monitor {

using namespace kavro::accesslogger::hostkit;  // what the hosts share (apps/hostkit)

namespace {

using Clock = std::chrono::steady_clock;

// How often the host collects what has arrived.
constexpr std::chrono::milliseconds collectInterval{20};

// A line longer than this cannot be a record (peers drop longer datagrams);
// the rest of it is discarded without being kept.
constexpr std::size_t longestKeptLine = largestRecordSize + 1;

volatile std::sig_atomic_t stopSignal = 0;

// The first signal names the stop; later ones ask for the same stop again.
extern "C" void onStopSignal(int number) {
    if (stopSignal == 0) {
        stopSignal = number;
    }
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // The handler runs for one signal at a time.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // The handler stays installed: a second signal while the monitor stops
    // (GNU timeout sends one to the monitor and one to its process group)
    // must not end it before its summary. SA_RESTART resumes a write that a
    // signal interrupts, so that the summary is not cut short either; the
    // waits (poll) return at a signal all the same.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void say(const std::string& line) {
    std::fprintf(stderr, "accesslogger-monitor: %s\n", line.c_str());
    std::fflush(stderr);
}

// "1 record", "2 records".
std::string counted(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        out += out.empty() ? "" : ",";
        out += text;
    }
    return out;
}

enum class StartOutcome { listening, failed, ended };

class Monitor {
  public:
    explicit Monitor(const Options& chosen) : options(chosen) {
        if (options.timeoutSeconds) {
            deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(*options.timeoutSeconds));
        }
    }

    int run() {
        controller = std::make_unique<AccessLoggerController>();
        controller->setUi(ui);
        if (options.send) {
            sender = kavro::log::LogManager::instance().getLogger(loggerNameForKind(options.kind));
        }
        if (options.peers && !configurePeers()) {
            return 1;
        }
        openStore();
        if (options.listen) {
            say(nameSourceLine());  // every record's sender is looked up there
            switch (startListening()) {
                case StartOutcome::listening:
                    break;
                case StartOutcome::failed:
                    return 1;
                case StartOutcome::ended:
                    finish();
                    return 0;
            }
        }
        loop();
        finish();
        // Records shown and not stored fail the run as unwritten output does:
        // a script that keeps the store learns that it lacks them.
        return outputFailed || (kept && kept->notStored > 0) ? 1 : 0;
    }

  private:
    // Configures the four loggers and says on standard error how it went.
    // False when --send has nothing to send to: the configuration failed, or
    // the peer list gave no destination.
    bool configurePeers() {
        const std::string& hosts = *options.peers;
        const PeerSetup setup = hostkit::configurePeers(*controller, hosts);
        if (!setup.configured) {
            say("peer configuration failed for '" + hosts +
                "': the four loggers have no destinations");
            if (options.send) {
                say("nothing can be sent: the peers did not resolve");
            }
            return !options.send;
        }
        if (setup.destinations.empty() && options.send) {
            say("nothing can be sent: the peer list '" + hosts + "' gives no destination");
            return false;
        }
        say("peers configured: '" + hosts + "' -> " +
            (setup.destinations.empty() ? std::string("no destinations")
                                        : joined(setup.destinations)));
        for (const PeerSetup::Unsendable& peer : setup.unsendable) {
            say("not sent to " + peer.destination + ": " + peer.reason);
        }
        return true;
    }

    // Switches listening on and waits until the listener either holds its
    // socket on the port or has ended.
    StartOutcome startListening() {
        ListenerWatch watch;
        watch.begin([this] {
            sigset_t stopSignals;
            sigemptyset(&stopSignals);
            sigaddset(&stopSignals, SIGINT);
            sigaddset(&stopSignals, SIGTERM);
            sigset_t previous;
            // The listener thread inherits a mask that keeps the signals away
            // from it: they belong to this thread, which handles them.
            pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
            try {
                controller->setListening(true);
            } catch (...) {
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                throw;
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        });

        const auto port = networkListener::accessLoggerPort;
        bool waitingSaid = false;
        const Clock::time_point startedAt = Clock::now();
        for (;;) {
            const ListenerWatch::Reading reading = watch.check();
            if (reading.state == ListenerWatch::State::unconfirmed) {
                say("listening on UDP port " + std::to_string(port) +
                    " (not confirmed: /proc is not readable)");
                return StartOutcome::listening;
            }
            if (reading.state == ListenerWatch::State::listening) {
                listenerInode = reading.inode;
                say("listening on UDP port " + std::to_string(port));
                return StartOutcome::listening;
            }
            const bool portTaken = reading.state == ListenerWatch::State::portTaken;
            if (reading.listenerEnded) {
                say(portTaken ? portTakenLine()
                              : "cannot listen on UDP port " + std::to_string(port) +
                                    " (see the Network Error above)");
                return StartOutcome::failed;
            }
            if (stopRequested()) {
                if (portTaken) {
                    // The bind has failed and its box is still open: a stop
                    // meanwhile does not make the start a success.
                    say(portTakenLine());
                    return StartOutcome::failed;
                }
                return StartOutcome::ended;
            }
            // Only while the bind may still come: with the port taken the
            // listener waits in its report, not for the bind.
            if (!waitingSaid && reading.state == ListenerWatch::State::starting &&
                Clock::now() - startedAt > std::chrono::seconds(5)) {
                say("still waiting for the listener to bind UDP port " + std::to_string(port));
                waitingSaid = true;
            }
            ::poll(nullptr, 0, 10);
        }
    }

    static std::string portTakenLine() {
        return "UDP port " + std::to_string(networkListener::accessLoggerPort) +
               " is already in use by another program (is another monitor running?); not "
               "listening";
    }

    bool stopRequested() {
        if (stopSignal != 0) {
            endReason = stopSignal == SIGINT ? "SIGINT" : "SIGTERM";
            return true;
        }
        if (deadline && Clock::now() >= *deadline) {
            endReason = "time-out";
            return true;
        }
        return false;
    }

    void loop() {
        while (!stopRequested()) {
            waitForInput();
            collect();
            if (outputFailed) {
                endReason = "output closed";
                return;
            }
            if (options.count && shown >= *options.count) {
                endReason = "count reached";
                return;
            }
            if (!options.listen && inputEnded) {
                endReason = "end of input";
                return;
            }
        }
    }

    // Sleeps for one collect interval, or until input arrives, and sends the
    // complete lines that have arrived.
    void waitForInput() {
        int timeout = static_cast<int>(collectInterval.count());
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout));
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const bool reading = options.send && !inputEnded;
        if (::poll(&input, reading ? 1 : 0, timeout) <= 0 || !reading) {
            return;  // time's up, or a signal, or nothing to read
        }
        char buffer[65536];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (got <= 0) {
            inputEnded = true;
            if (!pendingLine.empty() || discardingLine) {
                sendLine();  // a last line without a line end
            }
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                sendLine();
            } else if (pendingLine.size() < longestKeptLine) {
                pendingLine += buffer[i];
            } else {
                discardingLine = true;
            }
        }
    }

    void sendLine() {
        ++inputLines;
        Message message;
        const std::string problem =
            discardingLine ? std::string(oversizeRecordText) : recordFromLine(pendingLine, message);
        const bool blank = !discardingLine && (pendingLine.empty() || pendingLine == "\r");
        pendingLine.clear();
        discardingLine = false;
        if (blank) {
            return;
        }
        if (!problem.empty()) {
            ++skippedLines;
            say("input line " + std::to_string(inputLines) + " not sent: " + problem);
            return;
        }
        sender->write(wireText(message));
        ++sent;
    }

    // Collects what has arrived and prints it. Only the records whose whole
    // line reached standard output count as shown: a reader that goes away
    // (| head -1) takes some of a batch and the rest is never written.
    void collect() {
        if (!options.listen) {
            return;
        }
        controller->processMessages();
        std::vector<DeliveredRecord> records = ui->take();
        delivered += records.size();
        std::string out;
        std::vector<StoredRecord> rows;
        std::vector<std::size_t> lineEnds;
        for (const DeliveredRecord& record : records) {
            if (options.count && shown + lineEnds.size() >= *options.count) {
                break;
            }
            if (store) {
                rows.push_back(storedRecord(record, sessionUs));
            }
            out += options.format == OutputFormat::tsv ? tsvLine(record) : layout.line(record);
            out += '\n';
            lineEnds.push_back(out.size());
        }
        keep(std::move(rows));
        std::size_t written = 0;
        while (written < out.size()) {
            const ssize_t got = ::write(STDOUT_FILENO, out.data() + written, out.size() - written);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                outputFailed = true;
                break;
            }
            written += static_cast<std::size_t>(got);
        }
        shown += static_cast<std::uint64_t>(
            std::upper_bound(lineEnds.begin(), lineEnds.end(), written) - lineEnds.begin());
    }

    // Opens the store of --store; without it, or when it cannot be opened,
    // the monitor shows what arrives and keeps nothing.
    void openStore() {
        if (!options.store || !options.listen) {
            return;
        }
        RecordStore::Opened opened = RecordStore::open(*options.store);
        for (const std::string& notice : opened.notices) {
            say(notice);
        }
        if (!opened.store) {
            say(opened.error);
            return;
        }
        store = std::move(opened.store);
        sessionUs = unixMicros(std::chrono::system_clock::now());
        say("storing the records in " + store->path().string());
    }

    // Hands one pass to the store's writer and says what the store has to say.
    void keep(std::vector<StoredRecord> rows) {
        if (!store) {
            return;
        }
        handedToStore += rows.size();
        store->append(std::move(rows));
        relayNotices(*store, say);
    }

    // Writes what the store still holds (as far as the disk lets it) and says
    // what was stored: every record shown that the writer did not commit is
    // counted here, whatever held it back (a full hand-off, a full disk, a
    // write that failed), from this host's own count of what it handed over.
    void closeStore() {
        if (!store) {
            return;
        }
        const std::string path = store->path().string();
        store->flush(std::chrono::seconds(5));
        relayNotices(*store, say);
        const WriterStatus last = store->status();
        store.reset();
        StoreOutcome outcome;
        outcome.stored = last.stored;
        outcome.notStored = handedToStore > last.stored ? handedToStore - last.stored : 0;
        if (outcome.notStored > 0) {
            std::vector<std::string> reasons;
            if (last.refused > 0) {
                reasons.push_back(counted(last.refused, "record") +
                                  " refused: the store fell behind");
            }
            if (last.waiting > 0) {
                reasons.push_back(counted(last.waiting, "record") + " unwritten: " +
                                  (last.message.empty() ? std::string("the writer did not finish")
                                                        : last.message));
            }
            if (reasons.empty()) {
                reasons.push_back(last.message.empty() ? "the writer did not commit them"
                                                       : last.message);
            }
            outcome.reason = reasons.front();
            for (std::size_t i = 1; i < reasons.size(); ++i) {
                outcome.reason += "; " + reasons[i];
            }
        }
        std::string line = "store " + path + ": " + counted(outcome.stored, "record") + " stored";
        if (outcome.notStored > 0) {
            line += ", " + counted(outcome.notStored, "record") + " shown and not stored (" +
                    outcome.reason + ")";
        }
        say(line);
        kept = outcome;
    }

    // "2 records to 3 destinations (4 datagrams sent, 2 sends failed)": the
    // records written, and what the logger made of them (its counts start
    // with this process). Only the logging library's UdpLogger counts.
    std::string sendSummary() const {
        std::string text = counted(sent, "record") + " to " +
                           counted(sender->destinations().size(), "destination") + " (";
        const std::optional<SendCounts> counts = sendCounts(*sender);
        if (!counts) {
            return text + "the logger does not count its datagrams)";
        }
        return text + counted(counts->datagrams, "datagram") + " sent, " +
               counted(counts->failed, "send") + " failed)";
    }

    // Switches listening off and destroys the controller, then sums up.
    void finish() {
        std::optional<std::uint64_t> drops;
        if (options.listen && listenerInode != 0) {
            drops = socketDrops(listenerInode);  // while the socket is still open
        }
        controller->setListening(false);
        controller.reset();
        closeStore();

        std::string summary = "stopped (" + endReason + "): ";
        if (options.listen) {
            summary += counted(shown, "record") + " delivered";
            if (delivered > shown) {
                summary += " (" + std::to_string(delivered - shown) +
                           (outputFailed ? " more could not be written)"
                                         : " more arrived past --count and were not shown)");
            }
            if (kept) {
                summary += ", " + std::to_string(kept->stored) + " stored";
                if (kept->notStored > 0) {
                    summary += ", " + std::to_string(kept->notStored) + " not stored";
                }
            }
            summary += ", " +
                       (drops ? counted(*drops, "datagram") : std::string("unknown datagrams")) +
                       " dropped by the kernel on UDP port " +
                       std::to_string(networkListener::accessLoggerPort);
        }
        if (options.send) {
            summary += options.listen ? "; " : "";
            summary += sendSummary();
            if (skippedLines > 0) {
                summary += ", " + counted(skippedLines, "input line") + " skipped";
            }
        }
        if (outputFailed) {
            summary += "; standard output could not be written";
        }
        say(summary);
    }

    const Options& options;
    std::optional<Clock::time_point> deadline;
    // Printing may block on a slow terminal or pipe: it happens after each
    // pass, from what the UI collected.
    std::shared_ptr<CollectingUi> ui = std::make_shared<CollectingUi>();
    std::unique_ptr<AccessLoggerControllerInterface> controller;
    std::shared_ptr<kavro::log::LoggerInterface> sender;
    std::uint64_t listenerInode = 0;
    TextLayout layout;
    std::unique_ptr<RecordStore> store;
    std::int64_t sessionUs = 0;
    std::uint64_t handedToStore = 0;  // rows given to the store's writer, refused ones too
    struct StoreOutcome {
        std::uint64_t stored = 0;     // committed by the writer
        std::uint64_t notStored = 0;  // handed over and never committed
        std::string reason;           // why, in the writer's words
    };
    std::optional<StoreOutcome> kept;  // once the store is closed
    std::string pendingLine;
    bool discardingLine = false;
    bool inputEnded = false;
    bool outputFailed = false;
    std::uint64_t inputLines = 0;
    std::uint64_t skippedLines = 0;
    std::uint64_t sent = 0;
    std::uint64_t delivered = 0;
    std::uint64_t shown = 0;
    std::string endReason = "end";
};

}  // namespace

bool openClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: this one, as those below it are open.
        if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
            return false;
        }
    }
    return true;
}

int runMonitor(const Options& options) {
    installSignalHandlers();
    Monitor monitor(options);
    return monitor.run();
}

}  // namespace kavro::accesslogger::monitor
