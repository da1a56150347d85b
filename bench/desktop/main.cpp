// accesslogger-bench-desktop: the desktop host's window under load. A sender
// thread offers records at a fixed rate to UDP port 8080 of loopback while
// the window, shown on the X server, collects them on its own timer. Prints
// the time per collection pass, the time per 1,000 rows inserted and how late
// the event loop answered a timer while records arrived.
//
// Run it on a display inside the private namespace, for example
//   scripts/netns-run scripts/with-xvfb build/default/bench/accesslogger-bench-desktop
// Options: --rate N (records per second, default 20000), --seconds S (10),
// --statistics (the window's statistics panel shown while records arrive),
// --store PATH (the window's store; default a fresh one), --no-store (memory
// only), --history PATH (open the store at PATH without listening, scroll
// it from the first row to the last instead, then count a free text that no
// row holds while the event loop's delay is measured), --collector CONNINFO
// (the window over a site's collector instead: its first paint and the same
// count).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/network_listener.h"
#include "collector_reader.h"
#include "collector_window.h"
#include "latency.h"
#include "main_window.h"
#include "pace.h"
#include "record_model.h"
#include "store_model.h"
#include "udp_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using Watched = kavro::accesslogger::hostkit::ListenerWatch::State;
using kavro::accesslogger::bench::percentile;
using kavro::accesslogger::desktop::MainWindow;
namespace bench = kavro::accesslogger::bench;

struct Options {
    int rate = 20000;
    double seconds = 10;
    bool store = true;
    QString storePath;        // empty: a store in a folder of this run
    QString history;          // a store to open and scroll through, instead of the live run
    QString collector;        // a collector's conninfo to open a window over, instead
    bool statistics = false;  // the statistics panel open while records arrive
};

// Sends `count` records paced at `rate` per second from 127.0.0.1 by the
// benchmarks' paced sender; returns how many sendto calls succeeded. Bounded
// in count and in time.
long sendRecords(int rate, long count, const std::atomic<bool>& stop) {
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(kavro::accesslogger::networkListener::accessLoggerPort);
    bench::Pace pace;
    pace.count = static_cast<std::uint64_t>(count);
    pace.rate = rate;
    pace.seconds = static_cast<double>(count) / rate * 2 + 5;
    // Record by record, sleeping until each is due rather than spinning.
    pace.sleepBelowRate = rate + 1.0;
    pace.stop = &stop;
    long next = 0;
    char text[128];
    const bench::PaceReport report = bench::sendPaced(pace, [&](std::size_t, std::uint64_t) {
        const long i = next++;
        const int length = std::snprintf(text, sizeof text,
                                         "open|user%04ld|/home/user/file-%08ld.txt|ws-%02ld|%ld|r",
                                         i % 1000, i, i % 50, i);
        return ::sendto(socket, text, static_cast<size_t>(length), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof to) == length
                   ? std::uint64_t{1}
                   : std::uint64_t{0};
    });
    ::close(socket);
    return static_cast<long>(report.sent);
}

// Times the paint events of a widget by handling them itself.
class PaintTimer final : public QObject {
  public:
    explicit PaintTimer(QWidget* widget, const std::atomic<bool>& timing) : on(timing) {
        widget->installEventFilter(this);
    }
    std::vector<double> ns;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || handling || !on) {
            return false;
        }
        handling = true;
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(watched, event);
        ns.push_back(static_cast<double>(timer.nsecsElapsed()));
        handling = false;
        return true;
    }

  private:
    const std::atomic<bool>& on;
    bool handling = false;
};

// The resident memory of this process now, and at most so far, in MB.
double residentMb(const char* key) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<qsizetype>(std::strlen(key)))
                       .trimmed()
                       .split(' ')[0]
                       .toDouble() /
                   1024;
        }
    }
    return 0;
}

// Whether the table came to have rows and was painted once more after that
// (within a minute each): the rows come once counted, off the GUI thread, so
// the first paint that counts is the first one with rows.
bool paintedWithRows(const QTableView& view, const PaintTimer& paints) {
    std::size_t paintsBefore = 0;
    return QTest::qWaitFor([&] { return view.model()->rowCount() > 0; }, 60000) &&
           QTest::qWaitFor(
               [&] {
                   paintsBefore = paintsBefore == 0 ? paints.ns.size() + 1 : paintsBefore;
                   return paints.ns.size() >= paintsBefore;
               },
               60000);
}

// How late the event loop answers: a precise 5 ms timer, each firing's
// delay past its interval kept while `when` holds.
class LoopDelayProbe {
  public:
    explicit LoopDelayProbe(std::function<bool()> when) : measuring(std::move(when)) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(static_cast<int>(intervalMs));
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            clock.restart();
            if (measuring()) {
                delays.push_back(std::max(0.0, elapsed - intervalMs));
            }
        });
    }
    void start() {
        clock.start();
        timer.start();
    }
    const std::vector<double>& delaysMs() const { return delays; }

  private:
    static constexpr double intervalMs = 5;
    std::function<bool()> measuring;
    std::vector<double> delays;
    QElapsedTimer clock;
    QTimer timer;
};

struct FreeTextCount {
    double ms = -1;  // from the query to its rows in the table; -1: never counted
    double delayP99Ms = 0;
    double delayMaxMs = 0;
};

// A free text that no row holds, typed into the window's filter: its count
// (and the first and last rows' look-ups, each a scan of every row) runs off
// the GUI thread, while a precise 5 ms timer measures how late the event
// loop answers. A plain event loop: the test library's waits sleep between
// their looks.
FreeTextCount countFreeText(QWidget& window, kavro::accesslogger::desktop::StoreModel* rows) {
    auto* filter = window.findChild<QLineEdit*>("filter");
    FreeTextCount result;
    if (rows == nullptr || filter == nullptr) {
        return result;
    }
    LoopDelayProbe probe([rows] { return rows->counting(); });
    QEventLoop loop;
    QElapsedTimer countClock;
    bool began = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!began && rows->counting()) {
            began = true;
            countClock.start();
        } else if (began && !rows->counting()) {
            result.ms = static_cast<double>(countClock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    probe.start();
    look.start(1);
    filter->setText(QStringLiteral("no record holds this"));
    loop.exec();
    result.delayP99Ms = percentile(probe.delaysMs(), 0.99);
    result.delayMaxMs = percentile(probe.delaysMs(), 1.0);
    return result;
}

// Opens the window on a large store without listening: the time to its first
// paint, then the memory while the table is scrolled from the first row to
// the last, in jumps of the scroll bar and then row by row at the end.
int scrollHistory(const QString& path) {
    QElapsedTimer clock;
    clock.start();
    kavro::accesslogger::desktop::WindowOptions windowOptions;
    windowOptions.listen = false;
    windowOptions.store = QFile::encodeName(path).toStdString();
    MainWindow window(windowOptions);
    auto* view = window.findChild<QTableView*>("records");
    std::atomic<bool> timing{true};
    PaintTimer paints(view->viewport(), timing);
    window.show();
    if (!paintedWithRows(*view, paints)) {
        std::fprintf(stderr, "the table was never painted with rows\n");
        return 1;
    }
    const double firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double rssStart = residentMb("VmRSS:");
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(0);
    constexpr int jumps = 1000;
    std::vector<double> jumpMs;
    double rssMax = rssStart;
    for (int i = 0; i <= jumps; ++i) {
        QElapsedTimer step;
        step.start();
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * i / jumps));
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        jumpMs.push_back(static_cast<double>(step.nsecsElapsed()) / 1e6);
        rssMax = std::max(rssMax, residentMb("VmRSS:"));
    }
    // The last screenfuls, a row at a time, as a reader scrolls.
    std::vector<double> rowMs;
    bar->setValue(std::max(0, bar->maximum() - 2000));
    for (int i = 0; i < 2000 && bar->value() < bar->maximum(); ++i) {
        QElapsedTimer step;
        step.start();
        bar->setValue(bar->value() + 1);
        view->viewport()->repaint();
        rowMs.push_back(static_cast<double>(step.nsecsElapsed()) / 1e6);
    }
    rssMax = std::max(rssMax, residentMb("VmRSS:"));
    const int rows = view->model()->rowCount();
    const FreeTextCount counted = countFreeText(
        window, window.findChild<kavro::accesslogger::desktop::StoreModel*>("storeRows"));
    std::printf(
        "desktop_history rows %d first_paint_ms %.0f rss_start_mb %.1f rss_max_mb %.1f "
        "jump_ms_median %.1f jump_ms_p99 %.1f jump_ms_max %.1f row_ms_median %.2f row_ms_p99 "
        "%.2f count_ms %.0f count_loop_delay_ms_p99 %.2f count_loop_delay_ms_max %.2f\n",
        rows, firstPaintMs, rssStart, rssMax, percentile(jumpMs, 0.5), percentile(jumpMs, 0.99),
        percentile(jumpMs, 1.0), percentile(rowMs, 0.5), percentile(rowMs, 0.99), counted.ms,
        counted.delayP99Ms, counted.delayMaxMs);
    return counted.ms < 0 ? 1 : 0;
}

// Opens the window over a site's collector at `conninfo` (as File → Open a
// site's collector… opens it, without the dialog): the time to its first
// paint with rows, then a free text counted as over the store.
int openCollector(const QString& conninfo) {
    QElapsedTimer clock;
    clock.start();
    std::string error;
    auto reader =
        kavro::accesslogger::hostkit::CollectorReader::open(conninfo.toStdString(), error);
    if (!reader) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const QString where = QString::fromStdString(reader->description());
    kavro::accesslogger::desktop::CollectorWindow window(
        kavro::accesslogger::desktop::collectorOpener(conninfo.toStdString(), std::move(reader)),
        where);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    auto* view = window.findChild<QTableView*>("records");
    std::atomic<bool> timing{true};
    PaintTimer paints(view->viewport(), timing);
    window.show();
    if (!paintedWithRows(*view, paints)) {
        std::fprintf(stderr, "the table was never painted with rows: %s\n",
                     window.rows().error().c_str());
        return 1;
    }
    const double firstPaintMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const int rows = window.rows().rowCount();
    const FreeTextCount counted = countFreeText(window, &window.rows());
    std::printf(
        "desktop_collector rows %d first_paint_ms %.0f count_ms %.0f count_loop_delay_ms_p99 "
        "%.2f count_loop_delay_ms_max %.2f\n",
        rows, firstPaintMs, counted.ms, counted.delayP99Ms, counted.delayMaxMs);
    return counted.ms < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The window as a new user sees it: settings of this run only.
    const QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    Options options;
    const QStringList arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--statistics") {
            options.statistics = true;
        } else if (i + 1 >= arguments.size()) {
            break;
        } else if (arguments[i] == "--rate") {
            options.rate = arguments[i + 1].toInt();
        } else if (arguments[i] == "--seconds") {
            options.seconds = arguments[i + 1].toDouble();
        } else if (arguments[i] == "--store") {
            options.storePath = arguments[i + 1];
        } else if (arguments[i] == "--history") {
            options.history = arguments[i + 1];
        } else if (arguments[i] == "--collector") {
            options.collector = arguments[i + 1];
        }
    }
    options.store = !arguments.contains("--no-store");
    if (options.rate <= 0 || options.seconds <= 0) {
        std::fprintf(stderr,
                     "usage: accesslogger-bench-desktop [--rate N] [--seconds S] "
                     "[--statistics] [--store PATH | --no-store | --history PATH | "
                     "--collector CONNINFO]\n");
        return 2;
    }

    kavro::accesslogger::desktop::nameApplication();
    if (!options.collector.isEmpty()) {
        return openCollector(options.collector);
    }
    if (!options.history.isEmpty()) {
        return scrollHistory(options.history);
    }
    const QTemporaryDir storeHome;
    kavro::accesslogger::desktop::WindowOptions windowOptions;
    if (options.store) {
        windowOptions.store =
            QFile::encodeName(options.storePath.isEmpty() ? storeHome.filePath("records.sqlite3")
                                                          : options.storePath)
                .toStdString();
    }
    QElapsedTimer startClock;
    startClock.start();
    MainWindow window(windowOptions);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 20000) ||
        !QTest::qWaitFor([&] { return window.listenState() == Watched::listening; }, 20000)) {
        std::fprintf(stderr, "the window did not start listening\n");
        return 1;
    }

    // The statistics panel, where the window has one: shown through its action.
    bool statisticsShown = false;
    if (options.statistics) {
        if (auto* action = window.findChild<QAction*>("statistics")) {
            action->setChecked(true);
            statisticsShown = true;
        }
    }

    std::vector<double> passNs;       // passes that inserted rows
    std::vector<double> passRows;     // their rows
    std::vector<double> emptyPassNs;  // passes with nothing to insert
    std::atomic<bool> arriving{false};
    QObject::connect(&window, &MainWindow::passFinished, [&](int rows, qint64 ns) {
        if (!arriving) {
            return;
        }
        if (rows > 0) {
            passNs.push_back(static_cast<double>(ns));
            passRows.push_back(rows);
        } else {
            emptyPassNs.push_back(static_cast<double>(ns));
        }
    });

    const double firstPaintMs = static_cast<double>(startClock.nsecsElapsed()) / 1e6;
    if (options.store && !window.storing()) {
        std::fprintf(stderr, "the store did not open\n");
        return 1;
    }
    // Delivered: what the passes took from the controller. Shown: what the
    // table has, from the store once written.
    long deliveredRows = 0;
    QObject::connect(&window, &MainWindow::passFinished,
                     [&](int rows, qint64) { deliveredRows += rows; });
    const auto* records = window.findChild<QTableView*>("records")->model();
    PaintTimer paints(window.findChild<QTableView*>("records")->viewport(), arriving);

    // The event loop's delay while the records arrive.
    LoopDelayProbe probe([&arriving] { return arriving.load(); });
    probe.start();
    const std::vector<double>& delaysMs = probe.delaysMs();

    const long count = static_cast<long>(options.rate * options.seconds);
    std::atomic<bool> stop{false};
    std::atomic<long> sent{-1};
    const long rowsBefore = deliveredRows;
    const int shownBefore = records->rowCount();
    arriving = true;
    const Clock::time_point start = Clock::now();
    std::thread sender([&] { sent = sendRecords(options.rate, count, stop); });
    // The records arrive, then the last of them are collected. A plain event
    // loop: the test library's waits sleep between their looks.
    QEventLoop loop;
    QTimer done;
    // Done when every record is in, or when the sender has finished and no
    // row has come for a second (the kernel dropped the rest).
    long lastRows = -1;
    QElapsedTimer quiet;
    QObject::connect(&done, &QTimer::timeout, [&] {
        const long rows = deliveredRows - rowsBefore;
        if (rows != lastRows) {
            lastRows = rows;
            quiet.restart();
        }
        if (sent >= 0 && (rows >= sent || quiet.elapsed() > 1000)) {
            loop.quit();
        }
    });
    quiet.start();
    done.start(10);
    QTimer::singleShot(static_cast<int>(options.seconds * 1000 * 3 + 10000), &loop,
                       &QEventLoop::quit);
    loop.exec();
    done.stop();
    arriving = false;
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    sender.join();
    const long delivered = deliveredRows - rowsBefore;
    // The last rows reach the table once the store has written them.
    (void)QTest::qWaitFor([&] { return records->rowCount() - shownBefore >= delivered; }, 10000);
    const long shown = records->rowCount() - shownBefore;

    std::uint64_t drops = 0;
    const auto ownership = kavro::accesslogger::hostkit::portOwnership(
        kavro::accesslogger::networkListener::accessLoggerPort);
    if (ownership.own) {
        drops = ownership.own->drops;
    }
    double totalNs = 0;
    double totalRows = 0;
    for (std::size_t i = 0; i < passNs.size(); ++i) {
        totalNs += passNs[i];
        totalRows += passRows[i];
    }
    const long lateFrames =
        std::count_if(delaysMs.begin(), delaysMs.end(), [](double d) { return d > 1000.0 / 60; });

    std::printf("desktop platform %s rate %d seconds %.1f statistics %d\n",
                qPrintable(QGuiApplication::platformName()), options.rate, options.seconds,
                statisticsShown ? 1 : 0);
    std::printf("desktop sent %ld delivered %ld kernel_drops %llu wall_s %.2f\n", sent.load(),
                delivered, static_cast<unsigned long long>(drops), wallSeconds);
    std::printf("desktop store %d shown %ld window_open_ms %.1f\n", options.store ? 1 : 0, shown,
                firstPaintMs);
    std::printf(
        "desktop passes_with_rows %zu empty_passes %zu rows_per_pass_median %.0f "
        "rows_per_pass_max %.0f\n",
        passNs.size(), emptyPassNs.size(), percentile(passRows, 0.5), percentile(passRows, 1.0));
    std::printf(
        "desktop pass_us_median %.1f pass_us_p99 %.1f pass_us_max %.1f "
        "empty_pass_us_median %.1f\n",
        percentile(passNs, 0.5) / 1e3, percentile(passNs, 0.99) / 1e3,
        percentile(passNs, 1.0) / 1e3, percentile(emptyPassNs, 0.5) / 1e3);
    std::printf("desktop us_per_1000_rows %.1f\n", totalRows > 0 ? totalNs / totalRows : 0.0);
    std::printf(
        "desktop loop_delay_ms_median %.2f loop_delay_ms_p99 %.2f loop_delay_ms_max %.2f "
        "probes %zu late_over_frame %ld\n",
        percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1.0),
        delaysMs.size(), lateFrames);
    std::printf("desktop paints %zu paint_us_median %.1f paint_us_p99 %.1f paint_us_max %.1f\n",
                paints.ns.size(), percentile(paints.ns, 0.5) / 1e3,
                percentile(paints.ns, 0.99) / 1e3, percentile(paints.ns, 1.0) / 1e3);
    return delivered == sent ? 0 : 3;
}
