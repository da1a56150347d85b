// The desktop host's window, driven as a user would drive it, on a real X
// server (Xvfb with the xcb platform, started by desktop_test.sh) inside the
// private network namespace of scripts/netns-run: senders on 192.0.2.7 and
// fd00::7, names from the namespace's hosts file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accesslogger/network_listener.h"
#include "desktop_support.h"
#include "kavro/log/log_manager.h"
#include "main_window.h"
#include "name_source.h"
#include "query_bar.h"
#include "record_format.h"
#include "record_model.h"
#include "send_dialog.h"
#include "udp_table.h"

using kavro::accesslogger::Message;
using kavro::accesslogger::desktop::ExportFormat;
using kavro::accesslogger::desktop::MainWindow;
using kavro::accesslogger::desktop::QueryBar;
using kavro::accesslogger::desktop::WindowOptions;
using Watched = kavro::accesslogger::hostkit::ListenerWatch::State;
using kavro::accesslogger::desktop::SendDialog;
using kavro::accesslogger::desktop::test::sendThroughDialog;

namespace {

constexpr int waitMs = 20000;  // generous: the sanitizer builds are slow
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
constexpr std::uint16_t port = kavro::accesslogger::networkListener::accessLoggerPort;

// Sends `text` as one datagram from `source` (a local address of the
// namespace) to port 8080 of the same family's loopback address.
bool sendFrom(const char* source, const std::string& text) {
    const bool v6 = std::string(source).find(':') != std::string::npos;
    const int socket = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    bool sent = false;
    if (v6) {
        sockaddr_in6 from{}, to{};
        from.sin6_family = to.sin6_family = AF_INET6;
        inet_pton(AF_INET6, source, &from.sin6_addr);
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(port);
        sent = ::bind(socket, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::sendto(socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(text.size());
    } else {
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        sent = ::bind(socket, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
               ::sendto(socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(text.size());
    }
    ::close(socket);
    return sent;
}

// A part of the window, found by its object name; a part that is not there
// ends the test program (the name is the window's promise to its tests).
template <typename T>
T* part(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(name);
    if (found == nullptr) {
        qFatal("the window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    }
    return found;
}

// The rows shown, after the filters.
QAbstractItemModel* rows(const MainWindow& window) {
    return part<QTableView>(window, "records")->model();
}

// `count` records from `startUs` on, one every `stepUs`: record i's user is
// "u<i>", its kind "open" for an even i, else "close".
std::vector<kavro::accesslogger::hostkit::StoredRecord> timedRecords(int count,
                                                                     std::int64_t startUs,
                                                                     std::int64_t stepUs) {
    std::vector<kavro::accesslogger::hostkit::StoredRecord> records;
    for (int i = 0; i < count; ++i) {
        kavro::accesslogger::hostkit::StoredRecord record;
        record.receivedUs = startUs + std::int64_t{i} * stepUs;
        record.sender = "192.0.2.7";
        record.items = {
            i % 2 == 0 ? "open" : "close", "u" + std::to_string(i), "/p", "ws", "t", "ok"};
        records.push_back(record);
    }
    return records;
}

QString cell(const MainWindow& window, int row, int column) {
    return rows(window)->index(row, column).data().toString();
}

QStringList rowCells(const MainWindow& window, int row) {
    QStringList cells;
    for (int column = 0; column < rows(window)->columnCount(); ++column) {
        cells << cell(window, row, column);
    }
    return cells;
}

// The cells of a row but its delivery time.
QStringList withoutTime(QStringList cells) {
    cells.removeAt(1);
    return cells;
}

// The output of a program run to its end (xdotool), or empty.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A socket on port 8080 held by a child process, so that the kernel's table
// shows it as another program's. The child is `sleep`, given the socket as
// its descriptor 3 (spawned, not forked: the sanitizers' runtimes do not
// survive a fork of a process with threads).
class PortHolder {
  public:
    PortHolder() {
        const int socket = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int off = 0;
        ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        if (::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, socket, 3);
            // Not the test's output: a child that outlived a crashed test
            // would keep the test runner waiting for the end of it.
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            char sleep[] = "sleep";
            char seconds[] = "300";
            char* arguments[] = {sleep, seconds, nullptr};
            bound = ::posix_spawnp(&child, "sleep", &actions, nullptr, arguments, environ) == 0;
            posix_spawn_file_actions_destroy(&actions);
        }
        ::close(socket);
    }
    ~PortHolder() {
        if (bound) {
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool bound = false;

  private:
    pid_t child = -1;
};

// Ends, when it goes, the boxes that the library left open: a box the test
// could not dismiss would otherwise hold the listener thread, and with it the
// window's destructor, for ever. The boxes are this process's children.
class BoxCloser {
  public:
    BoxCloser() = default;
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;
    ~BoxCloser() {
        const QDir tasks("/proc/self/task");
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task + "/children"));
            if (!children.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& pid : children.readAll().split(' ')) {
                QFile comm("/proc/" + QString::fromLatin1(pid.trimmed()) + "/comm");
                if (!pid.trimmed().isEmpty() && comm.open(QIODevice::ReadOnly) &&
                    comm.readAll().trimmed() == "zenity") {
                    ::kill(pid.trimmed().toInt(), SIGTERM);
                }
            }
        }
    }
};

// A small tmpfs of its own, mounted over a temporary folder for one test
// (the namespace of scripts/netns-run has its own mounts) and unmounted after.
// A store's folder needs mode=0700: the store refuses one that others can
// write, as a tmpfs's root is by default (1777).
class Tmpfs {
  public:
    explicit Tmpfs(const QString& options) {
        mounted = dir.isValid() && QProcess::execute("mount", {"-t", "tmpfs", "-o", options,
                                                               "tmpfs", dir.path()}) == 0;
    }
    ~Tmpfs() {
        if (mounted) {
            QProcess::execute("umount", {dir.path()});
        }
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    QTemporaryDir dir;
    bool mounted = false;
};

// Fills the file system of `path` to the last byte: written until the system
// says no. False when the file cannot be made.
bool fillUp(const QString& path) {
    const int filler = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    if (filler < 0) {
        return false;
    }
    const std::string block(4096, 'x');
    for (int i = 0; i < 10000 && ::write(filler, block.data(), block.size()) > 0; ++i) {
    }
    for (int i = 0; i < 4096 && ::write(filler, block.data(), 1) > 0; ++i) {
    }
    ::close(filler);
    return true;
}

// Sends `count` records, line(i) each, from 192.0.2.7 in batches that the
// window takes in before the next (a sanitizer's slow window would otherwise
// leave the kernel to drop some); false when a batch does not arrive.
bool sendPaced(MainWindow& window, int count, const std::function<std::string(int)>& line) {
    long delivered = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &window, &MainWindow::passFinished, [&](int rows, qint64) { delivered += rows; });
    const auto done = qScopeGuard([&] { QObject::disconnect(counting); });
    // Twenty of the largest datagrams fit the socket's default queue.
    constexpr int batch = 20;
    for (int first = 0; first < count; first += batch) {
        const int end = std::min(count, first + batch);
        for (int i = first; i < end; ++i) {
            if (!sendFrom("192.0.2.7", line(i))) {
                return false;
            }
        }
        if (!QTest::qWaitFor([&] { return delivered >= end; }, waitMs)) {
            return false;
        }
    }
    return true;
}

WindowOptions notListening() {
    WindowOptions options;
    options.listen = false;
    return options;
}

// A window with a store in `dir`.
WindowOptions storeIn(const QTemporaryDir& dir, bool listen = true) {
    WindowOptions options;
    options.listen = listen;
    options.store = QFile::encodeName(dir.filePath("records.sqlite3")).toStdString();
    return options;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir configHome;

    std::unique_ptr<MainWindow> openWindow(const WindowOptions& options = {}) {
        auto window = std::make_unique<MainWindow>(options);
        window->show();
        // Shortcuts go to the active window; with no window manager on the
        // server the window takes the focus itself.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), waitMs)) {
            return nullptr;
        }
        return window;
    }

    bool waitListening(const MainWindow& window) {
        return QTest::qWaitFor([&] { return window.listenState() == Watched::listening; }, waitMs);
    }

    // A window over a store in `dir`, once it stores and listens; none, and
    // a line saying which of the three it missed, when it does not.
    std::unique_ptr<MainWindow> openListeningOverStore(const QTemporaryDir& dir) {
        auto window = openWindow(storeIn(dir));
        const char* missed = !window                   ? "the window did not open"
                             : !window->storing()      ? "the window does not store"
                             : !waitListening(*window) ? "the window does not listen"
                                                       : nullptr;
        if (missed != nullptr) {
            qWarning("%s", missed);
            return nullptr;
        }
        return window;
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("ACCESSLOGGER_TEST_NETNS") != "1") {
            QSKIP("needs the private network namespace of scripts/netns-run");
        }
        // The window's settings go to a folder of this run, before the
        // first QSettings reads where they live.
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        kavro::accesslogger::desktop::nameApplication();
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    }

    // Every test starts as a new user would: no settings.
    void init() {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void recordsFromIpv4AndIpv6SendersAreRowsInOrder() {
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("Access Logger"));
        QVERIFY(part<QAction>(*window, "listen")->isChecked());
        QVERIFY(waitListening(*window));
        QVERIFY(
            part<QLabel>(*window, "listenStatus")->text().contains("Listening on UDP port 8080"));
        // Where names come from: in a few words, and as the monitor says it
        // at start in the label's tooltip.
        const auto* names = part<QLabel>(*window, "nameSource");
        QCOMPARE(names->text(),
                 QString::fromStdString(kavro::accesslogger::hostkit::briefNameSource(
                     kavro::accesslogger::hostkit::thisMachineNameSource())));
        QCOMPARE(names->toolTip(),
                 QString::fromStdString(kavro::accesslogger::hostkit::nameSourceLine()));

        QVERIFY(sendFrom("192.0.2.7", "open|alice|/home/alice/a.txt|ws-1|t1|r"));
        QVERIFY(sendFrom("fd00::7", "close|bob|/srv/b\tc\x1b.txt|ws-2|t2|ok"));
        QVERIFY(sendFrom("192.0.2.7",
                         "open|carol|\xe2\x80\xae|ws-3|t3|"
                         "w"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 3, waitMs);

        const QList<QStringList> expected{
            {"0", "192.0.2.7", "sender4.test", "open", "alice", "/home/alice/a.txt", "ws-1", "t1",
             "r"},
            {"1", "fd00::7", "sender6.test", "close", "bob", "/srv/b\\tc\\x1b.txt", "ws-2", "t2",
             "ok"},
            {"2", "192.0.2.7", "sender4.test", "open", "carol", QString::fromUtf8("\xe2\x80\xae"),
             "ws-3", "t3", "w"},
        };
        const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$");
        for (int row = 0; row < 3; ++row) {
            const QStringList cells = rowCells(*window, row);
            QVERIFY2(time.match(cells[1]).hasMatch(), qPrintable(cells[1]));
            // The right-to-left override is the other escaping's business;
            // whatever it shows, the row keeps its place.
            QStringList got = withoutTime(cells);
            QStringList want = expected[row];
            if (row == 2) {
                got.removeAt(5);
                want.removeAt(5);
            }
            QCOMPARE(got, want);
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            part<QLabel>(*window, "deliveredStatus")->text() == "3 records delivered", waitMs);
        QVERIFY(part<QLabel>(*window, "dropStatus")
                    ->text()
                    .contains("0 datagrams dropped by the kernel"));
        // The columns fit what they show.
        QTableView* view = part<QTableView>(*window, "records");
        const int pathWidth = view->fontMetrics().horizontalAdvance("/srv/b\\tc\\x1b.txt");
        QVERIFY(view->columnWidth(6) >= pathWidth);
    }

    // In memory and over the store alike.
    void tableFollowsNewRowsOnlyWhileAtTheBottom_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("memory") << false;
        QTest::newRow("store") << true;
    }

    void tableFollowsNewRowsOnlyWhileAtTheBottom() {
        QFETCH(bool, stored);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto window = openWindow(stored ? storeIn(dir) : WindowOptions{});
        QVERIFY(window);
        QCOMPARE(window->storing(), stored);
        QVERIFY(waitListening(*window));
        QScrollBar* bar = part<QTableView>(*window, "records")->verticalScrollBar();
        auto sendBatch = [&](int first, int count) {
            for (int i = first; i < first + count; ++i) {
                if (!sendFrom("192.0.2.7", "r" + std::to_string(i) + "|u|p|w|t|x")) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY(sendBatch(0, 100));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 100, waitMs);
        // The scroll range follows the rows at most ten times a second.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), waitMs);
        const int rangeOfHundred = bar->maximum();

        QVERIFY(sendBatch(100, 50));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 150, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > rangeOfHundred, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), waitMs);

        bar->setValue(bar->maximum() / 3);
        const int kept = bar->value();
        QVERIFY(sendBatch(150, 50));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 200, waitMs);
        QCOMPARE(bar->value(), kept);
        QVERIFY(bar->value() < bar->maximum());

        // Away from the bottom, the rows below are counted, and the jump
        // takes the table back to them and follows from there.
        auto* newRows = part<QWidget>(*window, "newRowsBar");
        QTRY_VERIFY_WITH_TIMEOUT(newRows->isVisible(), waitMs);
        QCOMPARE(part<QLabel>(*window, "newRowsText")->text(), QString("50 new records below"));
        QVERIFY(sendBatch(200, 25));
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*window, "newRowsText")->text(),
                                  QString("75 new records below"), waitMs);
        QCOMPARE(bar->value(), kept);
        QTest::mouseClick(part<QPushButton>(*window, "jumpToNewest"), Qt::LeftButton);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!newRows->isVisible());
        const int rangeAtJump = bar->maximum();
        QVERIFY(sendBatch(225, 25));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 250, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > rangeAtJump, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), waitMs);
        QVERIFY(!newRows->isVisible());

        // Ctrl+End does the same.
        bar->setValue(0);
        QVERIFY(sendBatch(250, 1));
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*window, "newRowsText")->text(),
                                  QString("1 new record below"), waitMs);
        QVERIFY(newRows->isVisible());
        QTest::keyClick(part<QTableView>(*window, "records"), Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!newRows->isVisible(), waitMs);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void filterNarrowsAndRestoresAndExportWritesTheRowsShown() {
        auto window = openWindow();
        QVERIFY(window);
        QVERIFY(waitListening(*window));
        QVERIFY(sendFrom("192.0.2.7", "open|alice|/home/alice/a.txt|ws-1|t1|r"));
        QVERIFY(sendFrom("fd00::7", "open|bob|/home/bob/Budget.ods|ws-2|t2|rw"));
        QVERIFY(sendFrom("192.0.2.7", "close|alice|/home/alice/a.txt|ws-1|t3|ok"));
        QVERIFY(sendFrom("fd00::7", "close|bob|/home/bob/Budget.ods|ws-2|t4|ok"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 4, waitMs);

        // Ctrl+F takes the user to the filter.
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(part<QLineEdit>(*window, "filter")->hasFocus(), waitMs);

        struct Case {
            const char* text;
            QStringList numbers;  // the rows left, by running number
        };
        const std::vector<Case> cases{
            {"budget", {"1", "3"}},      // a field, whatever the case
            {"sender4", {"0", "2"}},     // the sender's name
            {"fd00::7", {"1", "3"}},     // the sender's address
            {"t3", {"2"}},               // one row
            {"no such text", {}},        // none
            {"", {"0", "1", "2", "3"}},  // restored
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const Case& c : cases) {
            part<QLineEdit>(*window, "filter")->selectAll();
            QTest::keyClick(part<QLineEdit>(*window, "filter"), Qt::Key_Backspace);
            QTest::keyClicks(part<QLineEdit>(*window, "filter"), c.text);
            QStringList numbers;
            for (int row = 0; row < rows(*window)->rowCount(); ++row) {
                numbers << cell(*window, row, 0);
            }
            QCOMPARE(numbers, c.numbers);

            const QString path = dir.filePath("export.tsv");
            QCOMPARE(window->exportResult(path, ExportFormat::tsv), std::int64_t{c.numbers.size()});
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            QStringList lines = text.split('\n');
            QCOMPARE(lines.takeLast(), QString());  // every line ends
            QCOMPARE(lines.size(), c.numbers.size());
            for (int row = 0; row < lines.size(); ++row) {
                const QStringList columns = lines[row].split('\t');
                QCOMPARE(columns.size(), 10);
                QStringList shown = rowCells(*window, row);
                QCOMPARE(columns[0], shown[0]);
                QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT" + shown[1] + "[+-]\\d{4}$")
                             .match(columns[1])
                             .hasMatch(),
                         qPrintable(columns[1]));
                QCOMPARE(withoutTime(columns), withoutTime(shown));
            }
        }

        // Clear empties the table; the running numbers go on.
        part<QAction>(*window, "clear")->trigger();
        QCOMPARE(rows(*window)->rowCount(), 0);
        QVERIFY(sendFrom("192.0.2.7", "open|erin|/e|ws-5|t5|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        QCOMPARE(cell(*window, 0, 0), QString("4"));
        // The count changes at most ten times a second.
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*window, "deliveredStatus")->text(),
                                  QString("5 records delivered"), waitMs);
    }

    void appliedPeerListAndSendDialogMakeARoundTrip() {
        auto window = openWindow();
        QVERIFY(window);
        QVERIFY(waitListening(*window));

        // Nothing is sent without peers.
        QCOMPARE(window->sendRecord(0, Message{"a", "b", "c", "d", "e", "f", "", ""}),
                 QString("Not sent: no peers (apply a peer list first)"));

        // Sent without peers, the dialog says so and keeps the record typed,
        // while the peer bar gets a list; Send then sends it.
        const QStringList typed{"close", "dave", "/home/dave/plan.txt", "ws-9", "t9", "ok"};
        sendThroughDialog(*window, typed, waitMs);
        if (QTest::currentTestFailed()) {
            return;
        }
        auto* open = window->findChild<SendDialog*>();
        QVERIFY(open && open->isVisible());
        QVERIFY(open->findChild<QLabel*>("sendProblem")->text().contains("no peers"));
        part<QLineEdit>(*window, "peers")->setText("127.0.0.1");
        QTest::mouseClick(part<QPushButton>(*window, "applyPeers"), Qt::LeftButton);
        QCOMPARE(part<QLabel>(*window, "peerOutcome")->text(), QString("Sending to 127.0.0.1"));
        QTest::mouseClick(open->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        QCOMPARE(withoutTime(rowCells(*window, 0)),
                 QStringList({"0", "127.0.0.1", "localhost"}) + typed);

        // A "|" inside a field would split the record: the dialog refuses it.
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<SendDialog*>() == nullptr, waitMs);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), waitMs));
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        SendDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window->findChild<SendDialog*>()) != nullptr, waitMs);
        QVERIFY(QTest::qWaitForWindowExposed(dialog, waitMs));
        dialog->setField(2, "a|b");
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QVERIFY(dialog->isVisible());
        dialog->reject();

        // The empty list clears the destinations.
        part<QLineEdit>(*window, "peers")->clear();
        QTest::mouseClick(part<QPushButton>(*window, "applyPeers"), Qt::LeftButton);
        QCOMPARE(part<QLabel>(*window, "peerOutcome")->text(),
                 QString("No peers: the list was cleared"));
    }

    // A list longer than the line edit's own limit is taken whole: cut at
    // 32,767 characters, its last entry 192.168.1.100 became 192.168.1.10.
    void longPeerListIsTakenWhole() {
        auto window = openWindow();
        QVERIFY(window);
        QString list;
        for (int i = 0; i < 3271; ++i) {
            list += "127.0.0.1,";
        }
        for (int i = 0; i < 5; ++i) {
            list += "10.0.0.1,";
        }
        QCOMPARE(list.size() + QString("192.168.1.10").size(), 32767);
        list += "192.168.1.100";
        window->applyPeerList(list);
        QCOMPARE(part<QLineEdit>(*window, "peers")->text(), list);
        const std::vector<std::string> destinations =
            kavro::log::LogManager::instance().getLogger("FileAccessLogger.Close")->destinations();
        QCOMPARE(destinations.size(), std::size_t{3271 + 5 + 1});
        QCOMPARE(destinations.back(), std::string("192.168.1.100"));
        window->applyPeerList("");
    }

    // What the window says goes to a label of its own, beside the permanent
    // ones and not under them; a send says what the logger did with it.
    void messagesAreShownWhereTheyCanBeRead() {
        auto window = openWindow(notListening());
        QVERIFY(window);
        auto* message = part<QLabel>(*window, "message");
        const auto readable = [&](const QString& text) {
            return message->text() == text && message->isVisible() &&
                   message->width() >= message->fontMetrics().horizontalAdvance(text) &&
                   !message->geometry().intersects(
                       part<QLabel>(*window, "listenStatus")->geometry());
        };
        const QString none = window->sendRecord(0, Message{"a", "b", "c", "d", "e", "f", "", ""});
        QCOMPARE(none, QString("Not sent: no peers (apply a peer list first)"));
        QTRY_VERIFY_WITH_TIMEOUT(readable(none), waitMs);

        // No route leads to 198.51.100.1 in the namespace: that send fails.
        window->applyPeerList("127.0.0.1,198.51.100.1");
        const QString sent = window->sendRecord(1, Message{"a", "b", "c", "d", "e", "f", "", ""});
        QCOMPARE(sent, QString("Open R record to 2 peers (1 datagram sent, 1 send failed)"));
        QTRY_VERIFY_WITH_TIMEOUT(readable(sent), waitMs);
        window->applyPeerList("");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("rows.tsv");
        QCOMPARE(window->exportResult(path, ExportFormat::tsv), std::int64_t{0});
        // The file's name in the status bar, its whole path in the tooltip.
        QTRY_VERIFY_WITH_TIMEOUT(readable("0 records written to rows.tsv"), waitMs);
        QCOMPARE(message->toolTip(), "0 records written to " + path);
    }

    // Twenty destinations are cut at the window's edge, not a wider window.
    void manyPeersDoNotWidenTheWindow() {
        auto window = openWindow();
        QVERIFY(window);
        QTest::qWait(200);
        const int width = window->width();
        QStringList list;
        for (int i = 1; i <= 20; ++i) {
            list << QString("198.51.100.%1").arg(100 + i);
        }
        window->applyPeerList(list.join(","));
        QVERIFY(part<QLabel>(*window, "peerOutcome")->toolTip().endsWith("198.51.100.120"));
        QTest::qWait(200);
        QCOMPARE(window->width(), width);
        window->applyPeerList("");
    }

    // A destination that the logger never sends to is named in the peer bar
    // with the reason, as the monitor says it, and not as a destination.
    void peerBarSaysWhyAPeerIsNotSentTo() {
        auto window = openWindow(notListening());
        QVERIFY(window);
        const QString linkLocal =
            "Not sent to fe80::1: link-local: the address has no interface to send on";
        const struct {
            const char* list;
            QString said;
        } cases[] = {
            {"127.0.0.1,fe80::1", "Sending to 127.0.0.1; " + linkLocal},
            {"fe80::1", linkLocal},
        };
        for (const auto& each : cases) {
            window->applyPeerList(each.list);
            QCOMPARE(part<QLabel>(*window, "peerOutcome")->text(), each.said);
        }
        window->applyPeerList("");
    }

    // The window's shortcuts, pressed while a line edit has the focus.
    void windowShortcutsWorkWhileAFieldHasTheFocus() {
        auto window = openWindow();
        QVERIFY(window);
        // The dialogs that the shortcuts open are closed as they come.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
            if (auto* dialog = window->findChild<SendDialog*>()) {
                dialog->reject();
            }
        });
        closer.start(50);
        struct Case {
            Qt::Key key;
            const char* action;
        };
        for (const Case& c : {Case{Qt::Key_E, "export"}, Case{Qt::Key_N, "sendRecord"},
                              Case{Qt::Key_L, "listen"}}) {
            for (const char* field : {"filter", "peers"}) {
                auto* edit = part<QLineEdit>(*window, field);
                edit->setFocus();
                QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), waitMs);
                QSignalSpy triggered(part<QAction>(*window, c.action), &QAction::triggered);
                QTest::keyClick(edit, c.key, Qt::ControlModifier);
                QTRY_COMPARE_WITH_TIMEOUT(triggered.count(), 1, waitMs);
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr &&
                                             window->findChild<SendDialog*>() == nullptr,
                                         waitMs);
                window->activateWindow();
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), waitMs);
            }
        }
    }

    // An export to a full disk says what the system says, and leaves nothing.
    void exportToAFullDiskSaysSoAndLeavesNothing() {
        Tmpfs disk("size=64k");
        if (!disk.mounted) {
            QSKIP("cannot mount a tmpfs here");
        }
        const QTemporaryDir& dir = disk.dir;
        QVERIFY(fillUp(dir.filePath("filler")));

        auto window = openWindow();
        QVERIFY(window);
        QVERIFY(waitListening(*window));
        for (int i = 0; i < 50; ++i) {
            QVERIFY(
                sendFrom("192.0.2.7", "open|alice|/home/alice/" + std::to_string(i) + "|ws-1|t|r"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 50, waitMs);
        QString error;
        QCOMPARE(window->exportResult(dir.filePath("rows.tsv"), ExportFormat::tsv, &error),
                 std::int64_t{-1});
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"});
    }

    // A field of combining marks shows as one letter: it must not stop its
    // column from widening for the longer values after it.
    void columnWidensAfterAFieldOfCombiningMarks() {
        auto window = openWindow();
        QVERIFY(window);
        QVERIFY(waitListening(*window));
        std::string marks = "x";
        for (int i = 0; i < 1900; ++i) {
            marks += "\xcc\x81";  // U+0301 COMBINING ACUTE ACCENT
        }
        QVERIFY(sendFrom("192.0.2.7", marks + "|u|p|w|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        const std::string wide(40, 'w');
        QVERIFY(sendFrom("192.0.2.7", wide + "|u|p|w|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 2, waitMs);
        auto* view = part<QTableView>(*window, "records");
        QVERIFY(view->columnWidth(4) >=
                view->fontMetrics().horizontalAdvance(QString::fromStdString(wide)));
    }

    // The store: what one window stored, the next shows at start, newest at
    // the bottom, and follows from there; a second window on the same store
    // is a viewer that shows the first one's records as they arrive.
    void storedHistoryAtStartAndASecondWindowAsViewer() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            auto first = openListeningOverStore(dir);
            QVERIFY(first);
            for (int i = 0; i < 3; ++i) {
                QVERIFY(sendFrom("192.0.2.7", "open|u" + std::to_string(i) + "|/p|ws|t|r"));
            }
            QTRY_COMPARE_WITH_TIMEOUT(rows(*first)->rowCount(), 3, waitMs);
        }
        auto window = openWindow(storeIn(dir));
        QVERIFY(window && window->storing());
        QCOMPARE(rows(*window)->rowCount(), 3);
        QCOMPARE(cell(*window, 2, 5), QString("u2"));
        QVERIFY(waitListening(*window));
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*window, "matchStatus")->text(),
                                  QString("3 records match"), waitMs);
        QVERIFY(part<QLabel>(*window, "storeStatus")->text().startsWith("store: "));

        auto viewer = openWindow(storeIn(dir));
        QVERIFY(viewer && viewer->storing());
        QVERIFY(!viewer->listenState());
        QVERIFY(part<QLabel>(*viewer, "listenStatus")->text().contains("taken by another program"));
        QCOMPARE(rows(*viewer)->rowCount(), 3);
        QVERIFY(sendFrom("fd00::7", "close|u3|/p|ws|t|ok"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 4, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rows(*viewer)->rowCount(), 4, waitMs);
        QCOMPARE(cell(*viewer, 3, 3), QString("sender6.test"));
    }

    // Go to time (Ctrl+G): the table's first row at or after the time asked,
    // at the top, under the query shown; a time after every row shows the
    // newest.
    void goToTimeScrollsToTheFirstRowAtOrAfterIt() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        // Whole seconds, an hour ago: the dialog's field has seconds.
        const std::int64_t start =
            (kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now()) /
                 1'000'000 -
             3600) *
            1'000'000;
        // Every two seconds.
        kavro::accesslogger::desktop::test::storeRecords(path, timedRecords(400, start, 2'000'000));
        auto window = openWindow(kavro::accesslogger::desktop::test::overStore(path));
        QVERIFY(window && window->storing());
        QCOMPARE(rows(*window)->rowCount(), 400);
        auto* view = part<QTableView>(*window, "records");
        QScrollBar* bar = view->verticalScrollBar();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), waitMs));

        const auto goTo = [&](std::int64_t seconds) {
            QTest::keyClick(window.get(), Qt::Key_G, Qt::ControlModifier);
            QDialog* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (dialog = window->findChild<QDialog*>("goToTimeDialog")) != nullptr, waitMs);
            auto* edit = dialog->findChild<QDateTimeEdit*>("goToTimeEdit");
            QVERIFY(edit);
            edit->setDateTime(QDateTime::fromMSecsSinceEpoch(start / 1000 + seconds * 1000));
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QDialog*>("goToTimeDialog") == nullptr,
                                     waitMs);
        };
        struct Case {
            const char* what;
            std::int64_t seconds;  // after the first record
            int row;               // the row at the top and current
        };
        const std::vector<Case> cases{
            {"a record's time", 200, 100},
            {"between two records", 301, 151},
            {"before the first", -60, 0},
        };
        // The rows before the time are counted off the GUI thread: the
        // table scrolls once they are.
        for (const Case& c : cases) {
            goTo(c.seconds);
            QTRY_VERIFY2_WITH_TIMEOUT(view->currentIndex().row() == c.row, c.what, waitMs);
            QVERIFY2(view->rowAt(0) == c.row, c.what);
        }
        // The same under a query: only the "close" rows (odd i).
        window->setColumnFilter(kavro::accesslogger::hostkit::Column::item1, "close");
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 200, waitMs);
        goTo(200);  // i = 100 is "open": the first "close" after it is i = 101, row 50
        QTRY_COMPARE_WITH_TIMEOUT(view->rowAt(0), 50, waitMs);
        QCOMPARE(cell(*window, 50, 5), QString("u101"));
        // After every row: the newest, followed.
        bar->setValue(0);
        goTo(10'000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), waitMs);
        QVERIFY(part<QLabel>(*window, "message")->text().startsWith("No records at or after"));
    }

    // A click on the time column's header shows the newest first, another
    // the oldest first; a click on another column keeps the order and says
    // why. The order is kept with the header for the next start.
    void theTimeHeaderSortsBothWays() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const std::int64_t start =
            kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now()) -
            3'600'000'000;
        kavro::accesslogger::desktop::test::storeRecords(path, timedRecords(100, start, 1'000'000));
        const auto clickHeader = [](QTableView& view, kavro::accesslogger::hostkit::Column column) {
            QHeaderView* header = view.horizontalHeader();
            const int section = static_cast<int>(column);
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                       header->height() / 2));
        };
        const int user = static_cast<int>(kavro::accesslogger::hostkit::Column::item2);
        {
            auto window = openWindow(kavro::accesslogger::desktop::test::overStore(path));
            QVERIFY(window && window->storing());
            QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 100, waitMs);
            auto* view = part<QTableView>(*window, "records");
            QHeaderView* header = view->horizontalHeader();
            QCOMPARE(cell(*window, 0, user), QString("u0"));

            clickHeader(*view, kavro::accesslogger::hostkit::Column::time);
            QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, user), QString("u99"), waitMs);
            QCOMPARE(cell(*window, 99, user), QString("u0"));
            QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
            QCOMPARE(view->verticalScrollBar()->value(), 0);  // the newest, at the top

            clickHeader(*view, kavro::accesslogger::hostkit::Column::item2);
            QVERIFY2(part<QLabel>(*window, "message")->text().startsWith("Sorted by time only"),
                     qPrintable(part<QLabel>(*window, "message")->text()));
            QCOMPARE(header->sortIndicatorSection(),
                     static_cast<int>(kavro::accesslogger::hostkit::Column::time));
            QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
            QCOMPARE(cell(*window, 0, user), QString("u99"));

            clickHeader(*view, kavro::accesslogger::hostkit::Column::time);
            QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, user), QString("u0"), waitMs);
            clickHeader(*view, kavro::accesslogger::hostkit::Column::time);
            QTRY_COMPARE_WITH_TIMEOUT(cell(*window, 0, user), QString("u99"), waitMs);
            QVERIFY(window->close());
        }
        auto window = openWindow(kavro::accesslogger::desktop::test::overStore(path));
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 100, waitMs);
        QCOMPARE(cell(*window, 0, user), QString("u99"));
    }

    // A viewer over a store that another program writes: a record whose
    // time is earlier than the newest shown (that program's clock stepped
    // back) shows at its place in the time order.
    void viewerShowsALateRecordAtItsPlace() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::filesystem::path path = dir.filePath("records.sqlite3").toStdString();
        const std::int64_t start =
            kavro::accesslogger::hostkit::unixMicros(std::chrono::system_clock::now()) -
            3'600'000'000;
        const auto stored = [&](const std::string& user, std::int64_t receivedUs) {
            kavro::accesslogger::hostkit::StoredRecord record;
            record.receivedUs = receivedUs;
            record.sender = "192.0.2.7";
            record.items = {"open", user, "/p", "ws", "t", "ok"};
            return record;
        };
        kavro::accesslogger::desktop::test::storeRecords(
            path, {stored("u0", start), stored("u1", start + 2000), stored("u2", start + 4000)});
        auto viewer = openWindow(kavro::accesslogger::desktop::test::overStore(path));
        QVERIFY(viewer && viewer->storing());
        QCOMPARE(rows(*viewer)->rowCount(), 3);
        QCOMPARE(cell(*viewer, 2, 5), QString("u2"));
        kavro::accesslogger::desktop::test::storeRecords(path, {stored("late", start + 1000)});
        QTRY_COMPARE_WITH_TIMEOUT(rows(*viewer)->rowCount(), 4, waitMs);
        QCOMPARE(cell(*viewer, 1, 5), QString("late"));
        QCOMPARE(cell(*viewer, 3, 5), QString("u2"));
        QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*viewer, "matchStatus")->text(),
                                  QString("4 records match"), waitMs);
    }

    // The time range, the column filters and the free text are the store's
    // queries; the status bar counts what matches.
    // A query that the store cannot answer says so in the table's place and
    // in the status bar, never "0 records match"; the next query that it
    // answers shows its rows again.
    void aFailedQueryIsShownInTheTablesPlace() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto window = openListeningOverStore(dir);
        QVERIFY(window);
        QVERIFY(sendFrom("192.0.2.7", "open|alice|/p|ws|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        const QByteArray path = QFile::encodeName(dir.filePath("records.sqlite3"));
        const auto change = [&](const char* sql) {
            sqlite3* db = nullptr;
            const bool done = sqlite3_open(path.constData(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(db);
            return done;
        };
        auto* filter = part<QLineEdit>(*window, "filter");
        auto* problem = part<QLabel>(*window, "queryProblem");
        QVERIFY(problem->isHidden());
        QVERIFY(change("ALTER TABLE record_data RENAME TO kept"));
        filter->setText("alice");
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isHidden(), waitMs);
        QVERIFY2(problem->text().contains("no such table"), qPrintable(problem->text()));
        QCOMPARE(part<QLabel>(*window, "matchStatus")->text(), QString("the query failed"));
        QVERIFY(part<QLabel>(*window, "message")->text().contains("could not be read"));

        QVERIFY(change("ALTER TABLE kept RENAME TO record_data"));
        filter->setText("ali");
        QTRY_VERIFY_WITH_TIMEOUT(problem->isHidden(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        QCOMPARE(part<QLabel>(*window, "matchStatus")->text(), QString("1 record matches"));

        // An export over the store (or its log) would replace the live
        // store's data: refused, and the store keeps its rows.
        for (const char* name : {"records.sqlite3", "records.sqlite3-wal"}) {
            QString error;
            QCOMPARE(window->exportResult(dir.filePath(name), ExportFormat::tsv, &error),
                     std::int64_t{-1});
            QVERIFY2(error.contains("is the record store"), qPrintable(error));
        }
        QVERIFY(sendFrom("192.0.2.7", "open|alina|/p|ws|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 2, waitMs);
    }

    void timeRangeAndColumnFiltersAskTheStore() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto window = openListeningOverStore(dir);
        QVERIFY(window);
        QVERIFY(sendFrom("192.0.2.7", "open|alice|/srv/share/budget-2027.xlsx|ws-17|t|r"));
        QVERIFY(sendFrom("192.0.2.7", "open|bob|/srv/share/plan.odt|ws-04|t|r"));
        QVERIFY(sendFrom("fd00::7", "close|alice|/home/alice/100%_a.txt|ws-17|t|ok"));
        QVERIFY(sendFrom("fd00::7", "close|alicea|/x|ws-1|t|ok"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 4, waitMs);
        auto* bar = part<QueryBar>(*window, "query");
        using Match = kavro::accesslogger::hostkit::ColumnFilter::Match;
        using kavro::accesslogger::hostkit::Column;
        struct Case {
            const char* name;
            std::vector<kavro::accesslogger::hostkit::ColumnFilter> filters;
            QueryBar::Range range;
            const char* text;
            QStringList users;  // field 2 of the rows left
        };
        const std::vector<Case> cases{
            {"user equals",
             {{Column::item2, Match::equals, "alice"}},
             QueryBar::Range::all,
             "",
             {"alice", "alice"}},
            {"user contains",
             {{Column::item2, Match::contains, "ALICE"}},
             QueryBar::Range::all,
             "",
             {"alice", "alice", "alicea"}},
            {"two filters",
             {{Column::item2, Match::equals, "alice"}, {Column::sender, Match::equals, "fd00::7"}},
             QueryBar::Range::all,
             "",
             {"alice"}},
            {"percent is literal", {}, QueryBar::Range::all, "100%_", {"alice"}},
            {"wildcard is literal", {}, QueryBar::Range::all, "%", {"alice"}},
            {"name",
             {{Column::name, Match::equals, "sender4.test"}},
             QueryBar::Range::today,
             "",
             {"alice", "bob"}},
            {"yesterday", {}, QueryBar::Range::yesterday, "", {}},
            {"last hour and text", {}, QueryBar::Range::lastHour, "plan", {"bob"}},
        };
        auto* filter = part<QLineEdit>(*window, "filter");
        for (const Case& c : cases) {
            bar->clearFilters();
            for (const auto& f : c.filters) {
                bar->addFilter(f);
            }
            bar->setRange(c.range);
            filter->setText(c.text);
            QStringList users;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    users.clear();
                    for (int row = 0; row < rows(*window)->rowCount(); ++row) {
                        users << cell(*window, row, 5);
                    }
                    return users == c.users;
                }(),
                waitMs);
            QVERIFY2(users == c.users, c.name);
            QTRY_COMPARE_WITH_TIMEOUT(part<QLabel>(*window, "matchStatus")->text(),
                                      c.users.size() == 1
                                          ? QString("1 record matches")
                                          : QString("%1 records match").arg(c.users.size()),
                                      waitMs);
        }

        // What a click on a statistic's bar does: one column's filter set,
        // in place of any other on that column.
        bar->setRange(QueryBar::Range::all);
        filter->clear();
        bar->setFilters(
            {{Column::item2, Match::contains, "ali"}, {Column::name, Match::contains, "test"}});
        QSignalSpy changed(window.get(), &MainWindow::shownQueryChanged);
        window->setColumnFilter(Column::item2, "bob");
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        QCOMPARE(cell(*window, 0, 5), QString("bob"));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(window->shownQuery().filters.size(), std::size_t{2});
    }

    // A custom range is of whole minutes, as its edits show them: 14:00 to
    // 15:00 holds 14:00:10 and 14:59:59, not 15:00:00, whatever seconds the
    // edits were given. A click in a part of an edit selects it, and typing
    // replaces it.
    void customRangeIsOfTheMinutesShownAndTakesTypedParts() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDate day = QDate::currentDate().addDays(-1);
        std::vector<kavro::accesslogger::hostkit::StoredRecord> stored;
        for (const auto& [time, user] : {std::pair{QTime(13, 59, 59), "before"},
                                         {QTime(14, 0, 10), "first"},
                                         {QTime(14, 59, 59), "last"},
                                         {QTime(15, 0, 0), "after"}}) {
            kavro::accesslogger::hostkit::StoredRecord row;
            row.receivedUs = QDateTime(day, time).toMSecsSinceEpoch() * 1000;
            row.sender = "192.0.2.7";
            row.items = {"open", user, "/p", "ws", "t", "ok"};
            stored.push_back(row);
        }
        kavro::accesslogger::desktop::test::storeRecords(
            QFile::encodeName(dir.filePath("records.sqlite3")).toStdString(), stored);
        auto window = openWindow(storeIn(dir, false));
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 4, waitMs);
        const auto users = [&] {
            QStringList shown;
            for (int row = 0; row < rows(*window)->rowCount(); ++row) {
                shown << cell(*window, row, 5);
            }
            return shown;
        };
        part<QueryBar>(*window, "query")->setRange(QueryBar::Range::custom);
        auto* from = part<QDateTimeEdit>(*window, "rangeFrom");
        auto* until = part<QDateTimeEdit>(*window, "rangeUntil");
        // The seconds of a clock, which the edits do not show.
        from->setDateTime(QDateTime(day, QTime(14, 0, 37)));
        until->setDateTime(QDateTime(day, QTime(15, 0, 37)));
        QTRY_COMPARE_WITH_TIMEOUT(users(), (QStringList{"first", "last"}), waitMs);

        // The year typed over: from a year before, so 13:59:59 is in too.
        auto* text = from->findChild<QLineEdit*>();
        QVERIFY(QTest::qWaitForWindowExposed(from));
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(6, text->height() / 2));
        QTRY_COMPARE_WITH_TIMEOUT(from->currentSection(), QDateTimeEdit::YearSection, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(text->selectedText(), QString::number(day.year()), waitMs);
        QTest::keyClicks(from, QString::number(day.year() - 1));
        QCOMPARE(from->date().year(), day.year() - 1);
        QTRY_COMPARE_WITH_TIMEOUT(users(), (QStringList{"before", "first", "last"}), waitMs);
    }

    // The columns fit the stored rows that the table shows from the start,
    // the path takes the width left over, and a width the user sets stays,
    // through a new query and a restart.
    void columnsFitTheStoredRowsAndKeepTheUsersWidths() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = "/srv/share/projects/2027/budget/quarterly-report-final.xlsx";
        std::vector<kavro::accesslogger::hostkit::StoredRecord> stored;
        for (int i = 0; i < 30; ++i) {
            kavro::accesslogger::hostkit::StoredRecord row;
            row.receivedUs = (QDateTime::currentMSecsSinceEpoch() - 60'000 + i) * 1000;
            row.sender = "192.0.2.7";
            row.number = static_cast<std::uint32_t>(i + 1);
            row.items = {"open", "alice", path, "ws-17", "t", i % 2 == 0 ? "ok" : "denied"};
            stored.push_back(row);
        }
        kavro::accesslogger::desktop::test::storeRecords(
            QFile::encodeName(dir.filePath("records.sqlite3")).toStdString(), stored);
        constexpr int timeColumn = 1;
        constexpr int userColumn = 5;
        constexpr int pathColumn = 6;
        constexpr int resultColumn = 9;
        {
            auto window = openWindow(storeIn(dir, false));
            QVERIFY(window);
            window->resize(1600, 600);
            QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 30, waitMs);
            auto* view = part<QTableView>(*window, "records");
            const QFontMetrics metrics = view->fontMetrics();
            QTRY_VERIFY_WITH_TIMEOUT(view->columnWidth(timeColumn) >=
                                         metrics.horizontalAdvance(cell(*window, 0, timeColumn)),
                                     waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(view->columnWidth(pathColumn) >=
                                         metrics.horizontalAdvance(QString::fromStdString(path)),
                                     waitMs);
            // The path fills the row; the short result does not stretch.
            QTRY_COMPARE_WITH_TIMEOUT(view->horizontalHeader()->length(), view->viewport()->width(),
                                      waitMs);
            QVERIFY(view->columnWidth(resultColumn) < 100);

            // The user's width, through a new query and the fit of its rows.
            view->horizontalHeader()->resizeSection(userColumn, 300);
            QSignalSpy fitted(view, SIGNAL(columnsFitted()));
            part<QueryBar>(*window, "query")->setRange(QueryBar::Range::today);
            QVERIFY(fitted.wait(waitMs));
            QCOMPARE(rows(*window)->rowCount(), 30);
            QCOMPARE(view->columnWidth(userColumn), 300);
            QCOMPARE(view->horizontalHeader()->length(), view->viewport()->width());
            window->close();
        }
        auto window = openWindow(storeIn(dir, false));
        QVERIFY(window);
        auto* view = part<QTableView>(*window, "records");
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 30, waitMs);
        // Once the columns have fitted the rows (the time is whole), the
        // user's width is still there.
        QTRY_VERIFY_WITH_TIMEOUT(view->columnWidth(timeColumn) >=
                                     view->fontMetrics().horizontalAdvance(cell(*window, 0, 1)),
                                 waitMs);
        QCOMPARE(view->columnWidth(userColumn), 300);
    }

    // An export is the query's whole result, byte for byte behind the
    // escaping, in each form; it appears whole or not at all.
    void exportWritesTheWholeResultInEachForm() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto window = openListeningOverStore(dir);
        QVERIFY(window);
        std::string every;
        for (int byte = 1; byte <= 0xff; ++byte) {
            if (byte != '|') {
                every += static_cast<char>(byte);
            }
        }
        QVERIFY(sendFrom("192.0.2.7", "open|" + every + "|a,\"b\"|ws|t|r"));
        const int count = 1200;  // more than the table fetches at once
        QVERIFY(sendPaced(*window, count,
                          [](int i) { return "open|u|/p/" + std::to_string(i) + "|ws|t|r"; }));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), count + 1, waitMs);

        using kavro::accesslogger::hostkit::unescapeField;
        const QString csv = dir.filePath("out.csv");
        QCOMPARE(window->exportResult(csv, ExportFormat::csv), std::int64_t{count + 1});
        QFile csvFile(csv);
        QVERIFY(csvFile.open(QIODevice::ReadOnly));
        const QByteArray csvText = csvFile.readAll();
        QVERIFY(
            csvText.startsWith("number,time,sender,name,item1,item2,item3,item4,item5,item6\r\n"));
        QCOMPARE(csvText.count("\r\n"), count + 2);
        // The second field of the first record: escaped, then quoted.
        const QByteArray first = csvText.split('\n')[1];
        const QByteArray quoted = first.mid(first.indexOf(",open,") + 6);
        QVERIFY(quoted.startsWith('"'));
        const QByteArray field = quoted.mid(1, quoted.indexOf("\",\"") - 1).replace("\"\"", "\"");
        QCOMPARE(unescapeField(field.toStdString()), std::optional<std::string>(every));
        QVERIFY(first.contains(",\"a,\"\"b\"\"\",ws,"));

        const QString json = dir.filePath("out.jsonl");
        QCOMPARE(window->exportResult(json, ExportFormat::jsonLines), std::int64_t{count + 1});
        QFile jsonFile(json);
        QVERIFY(jsonFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = jsonFile.readAll().split('\n');
        QCOMPARE(lines.size(), count + 2);  // and the empty piece after the last line end
        QJsonParseError problem;
        const QJsonObject object = QJsonDocument::fromJson(lines[0], &problem).object();
        QCOMPARE(problem.error, QJsonParseError::NoError);
        QCOMPARE(unescapeField(object["item2"].toString().toStdString()),
                 std::optional<std::string>(every));
        QCOMPARE(object["number"].toInt(), 0);
        QCOMPARE(object["sender"].toString(), QString("192.0.2.7"));

        // Cancelled half way: no file, and no temporary file beside it.
        const QString cancelled = dir.filePath("cancelled.csv");
        QString error;
        QCOMPARE(window->exportResult(cancelled, ExportFormat::csv, &error,
                                      [](std::int64_t done, std::int64_t) { return done < 1000; }),
                 std::int64_t{-1});
        QCOMPARE(QDir(dir.path()).entryList({"*cancelled*"}, QDir::Files | QDir::Hidden),
                 QStringList{});
    }

    // A full disk under the store: the rows still show, the status bar says
    // so once, and they are stored once there is room again.
    void fullDiskKeepsShowingAndStoresAgainWithRoom() {
        Tmpfs disk("size=2m,mode=0700");
        if (!disk.mounted) {
            QSKIP("cannot mount a tmpfs here");
        }
        const QTemporaryDir& dir = disk.dir;
        auto window = openListeningOverStore(dir);
        QVERIFY(window);
        QVERIFY(sendFrom("192.0.2.7", "open|before|/p|ws|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        const QString fillerPath = dir.filePath("filler");
        QVERIFY(fillUp(fillerPath));

        const std::string wide(2000, 'w');  // pages enough to need new ones
        QVERIFY(sendPaced(*window, 200, [&](int i) {
            return "open|full" + std::to_string(i) + "|" + wide + "|ws|t|r";
        }));
        auto* store = part<QLabel>(*window, "storeStatus");
        QTRY_VERIFY_WITH_TIMEOUT(store->text().contains("not storing"), waitMs);
        // Shown meanwhile, from memory.
        QTRY_VERIFY_WITH_TIMEOUT(rows(*window)->rowCount() >= 200, waitMs);
        QVERIFY(part<QLabel>(*window, "message")->text().contains("full"));

        QVERIFY(QFile::remove(fillerPath));
        QTRY_VERIFY_WITH_TIMEOUT(!store->text().contains("not storing"), waitMs);
        // Back on the store: the row from before and every row since.
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 201, waitMs);
        QCOMPARE(cell(*window, 0, 5), QString("before"));
        QCOMPARE(cell(*window, 200, 5), QString("full199"));
    }

    // A disk that stays full: the status bar counts the records shown and
    // not stored, and closing the window says in a box how many and why;
    // with those that were stored they are every record shown.
    void recordsNotStoredAreSaidInTheStatusBarAndAtQuit() {
        Tmpfs disk("size=2m,mode=0700");
        if (!disk.mounted) {
            QSKIP("cannot mount a tmpfs here");
        }
        const std::filesystem::path path =
            QFile::encodeName(disk.dir.filePath("records.sqlite3")).toStdString();
        auto window = openListeningOverStore(disk.dir);
        QVERIFY(window);
        QVERIFY(sendFrom("192.0.2.7", "open|before|/p|ws|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
        QVERIFY(fillUp(disk.dir.filePath("filler")));
        const std::string wide(2000, 'w');
        QVERIFY(sendPaced(*window, 200, [&](int i) {
            return "open|full" + std::to_string(i) + "|" + wide + "|ws|t|r";
        }));
        auto* store = part<QLabel>(*window, "storeStatus");
        const QRegularExpression said("(\\d+) records shown and not stored");
        QTRY_VERIFY_WITH_TIMEOUT(said.match(store->text()).hasMatch(), waitMs);

        QString boxText;
        QTimer dismiss;
        connect(&dismiss, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->objectName() == "notStoredBox") {
                boxText = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        dismiss.start(50);
        QVERIFY(window->close());
        dismiss.stop();
        const QRegularExpressionMatch counted =
            QRegularExpression(
                "^(\\d+) records shown in this window were not stored in (.*): (.*)$")
                .match(boxText);
        QVERIFY2(counted.hasMatch(), qPrintable(boxText));
        QCOMPARE(counted.captured(2), disk.dir.filePath("records.sqlite3"));
        QVERIFY2(counted.captured(3).contains("full"), qPrintable(boxText));
        window.reset();
        std::string error;
        const auto reader = kavro::accesslogger::hostkit::RecordReader::open(path, error);
        QVERIFY2(reader, error.c_str());
        QCOMPARE(reader->count({}).value + counted.captured(1).toLongLong(), 201);
    }

    // A store in a folder that cannot be written: a message naming the file,
    // and the window runs on in memory.
    void unwritableFolderRunsMemoryOnly() {
        Tmpfs disk("ro,size=64k,mode=0700");
        if (!disk.mounted) {
            QSKIP("cannot mount a tmpfs here");
        }
        const QTemporaryDir& dir = disk.dir;
        auto window = openWindow(storeIn(dir));
        QVERIFY(window);
        QVERIFY(!window->storing());
        const QString said = part<QLabel>(*window, "message")->text();
        QVERIFY2(said.contains(dir.filePath("records.sqlite3")) && said.contains("memory only"),
                 qPrintable(said));
        QVERIFY(waitListening(*window));
        QVERIFY(sendFrom("192.0.2.7", "open|u|/p|ws|t|r"));
        QTRY_COMPARE_WITH_TIMEOUT(rows(*window)->rowCount(), 1, waitMs);
    }

    // The window program killed while records arrive at 20,000 a second:
    // the store opens, is sound, and lacks only the last moments.
    void killedWindowLeavesASoundStore() {
        const QString program =
            QCoreApplication::applicationDirPath() + "/../apps/desktop/accesslogger-desktop";
        if (!QFile::exists(program)) {
            QSKIP("accesslogger-desktop is not built");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("records.sqlite3");
        QProcess window;
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.start(program, {"--store", path});
        QVERIFY(window.waitForStarted(waitMs));
        const auto end = qScopeGuard([&] {
            window.kill();
            window.waitForFinished(waitMs);
        });
        QVERIFY(QTest::qWaitFor(
            [] { return kavro::accesslogger::hostkit::portOwnership(port).heldByOthers; }, waitMs));
        // Paced at 20,000 a second, for at most two seconds.
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        QElapsedTimer clock;
        clock.start();
        long sent = 0;
        while (sent < 40000 && clock.elapsed() < 4000) {
            if (static_cast<double>(sent) >=
                static_cast<double>(clock.nsecsElapsed()) * 20000 / 1e9) {
                ::usleep(50);
                continue;
            }
            const std::string text = "open|u|/p/" + std::to_string(sent) + "|ws|t|r";
            if (::sendto(socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to) == static_cast<ssize_t>(text.size())) {
                ++sent;
            }
            if (sent == 30000) {
                ::kill(static_cast<pid_t>(window.processId()), SIGKILL);
                break;
            }
        }
        ::close(socket);
        QVERIFY(window.waitForFinished(waitMs));

        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                                 nullptr),
                 SQLITE_OK);
        const auto close = qScopeGuard([&] { sqlite3_close(db); });
        const auto single = [&](const char* sql) {
            sqlite3_stmt* statement = nullptr;
            QString value;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                value = QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
            sqlite3_finalize(statement);
            return value;
        };
        QCOMPARE(single("PRAGMA integrity_check"), QString("ok"));
        const long stored = single("SELECT count(*) FROM records").toLong();
        // No holes: the rows stored are the first ones sent.
        QCOMPARE(single("SELECT max(number) + 1 FROM records").toLong(), stored);
        qInfo("killed at %ld records sent: %ld stored, %ld lost", sent, stored, sent - stored);
        QVERIFY(stored > 0);
        // What a kill can lose: the passes in flight, the socket's queue.
        // (A sanitizer's build is too slow for the bound.)
        if (!instrumented) {
            QVERIFY2(sent - stored <= 4000, qPrintable(QString::number(sent - stored)));
        }
    }

    // The window as it was left: its size, a column's width, the peer list
    // (applied again), the filters and the time range.
    void settingsAreRestoredAtTheNextStart() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            auto window = openWindow(storeIn(dir, false));
            QVERIFY(window);
            window->resize(1200, 500);
            QTRY_COMPARE_WITH_TIMEOUT(window->size(), QSize(1200, 500), waitMs);
            part<QTableView>(*window, "records")->setColumnWidth(6, 333);
            window->applyPeerList("127.0.0.1");
            part<QLineEdit>(*window, "filter")->setText("budget");
            auto* bar = part<QueryBar>(*window, "query");
            bar->setRange(QueryBar::Range::lastWeek);
            bar->addFilter({kavro::accesslogger::hostkit::Column::item2,
                            kavro::accesslogger::hostkit::ColumnFilter::Match::equals, "a\tb"});
            // The negations, chosen in the bar as a user does.
            for (const auto& [words, value] :
                 {std::pair{"is not", "w"}, std::pair{"does not contain", "t"}}) {
                auto* match = part<QComboBox>(*window, "filterMatch");
                match->setCurrentIndex(match->findText(words));
                QVERIFY(match->currentIndex() >= 0);
                part<QLineEdit>(*window, "filterValue")->setText(value);
                QTest::mouseClick(part<QPushButton>(*window, "addFilter"), Qt::LeftButton);
            }
            QVERIFY(window->close());
        }
        // The store's settings, written once where the user can find them.
        QCOMPARE(QSettings().value("store/retentionDays").toLongLong(), 180);
        auto window = openWindow(storeIn(dir, false));
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(1200, 500));
        QCOMPARE(part<QTableView>(*window, "records")->columnWidth(6), 333);
        QCOMPARE(part<QLineEdit>(*window, "peers")->text(), QString("127.0.0.1"));
        QCOMPARE(part<QLabel>(*window, "peerOutcome")->text(), QString("Sending to 127.0.0.1"));
        QCOMPARE(part<QLineEdit>(*window, "filter")->text(), QString("budget"));
        auto* bar = part<QueryBar>(*window, "query");
        QCOMPARE(bar->filters().size(), std::size_t{3});
        QCOMPARE(bar->filters()[0].value, std::string("a\tb"));
        using Match = kavro::accesslogger::hostkit::ColumnFilter::Match;
        QVERIFY(bar->filters()[0].match == Match::equals);
        QVERIFY(bar->filters()[1].match == Match::notEquals);
        QCOMPARE(bar->filters()[1].value, std::string("w"));
        QVERIFY(bar->filters()[2].match == Match::notContains);
        QCOMPARE(bar->filters()[2].value, std::string("t"));
        QCOMPARE(window->shownQuery().filters.size(), std::size_t{3});
        QCOMPARE(part<QComboBox>(*window, "timeRange")->currentIndex(),
                 static_cast<int>(QueryBar::Range::lastWeek));
        window->applyPeerList("");
    }

    // A settings file of garbage: the window starts as a new one, no box.
    void garbageSettingsGiveDefaults() {
        const QString file = QSettings().fileName();
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile garbage(file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i) {
            bytes += static_cast<char>((i * 7919) % 256);
        }
        garbage.write(
            "[window]\ngeometry=@ByteArray(\\x01\\x02)\nheader=12\n[filters]\nrange=99\n"
            "columns=nonsense\n[peers]\napplyAtStart=maybe\n");
        garbage.write(bytes);
        garbage.close();
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(1180, 600));
        QCOMPARE(part<QLineEdit>(*window, "filter")->text(), QString());
        QCOMPARE(part<QComboBox>(*window, "timeRange")->currentIndex(), 0);
        QCOMPARE(part<QueryBar>(*window, "query")->filters().size(), std::size_t{0});
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // With the port free, a start never says that it is taken: from the
    // first reading, made as the window opens, until it listens.
    void aFreePortIsNeverSaidTakenAtStart() {
        for (int start = 0; start < 3; ++start) {
            QStringList said;
            bool listening = false;
            {
                MainWindow window;
                const QLabel* status = part<QLabel>(window, "listenStatus");
                listening = QTest::qWaitFor(
                    [&] {
                        if (said.isEmpty() || said.last() != status->text()) {
                            said << status->text();
                        }
                        return window.listenState() == Watched::listening;
                    },
                    waitMs);
            }
            QVERIFY2(listening, qPrintable(said.join(" / ")));
            QVERIFY2(std::none_of(said.begin(), said.end(),
                                  [](const QString& text) { return text.contains("taken"); }),
                     qPrintable(said.join(" / ")));
        }
    }

    void takenPortIsReportedAndTheBoxLeavesTheWindowResponsive() {
        if (run("sh", {"-c", "command -v xdotool && command -v zenity"}).isEmpty()) {
            QSKIP("needs xdotool and zenity");
        }
        auto holder = std::make_optional<PortHolder>();
        QVERIFY(holder->bound);
        auto window = openWindow();
        QVERIFY(window);
        const BoxCloser closer;  // before the window goes
        QTRY_VERIFY_WITH_TIMEOUT(window->listenState() == Watched::portTaken, waitMs);
        QVERIFY(part<QLabel>(*window, "listenStatus")->text().contains("UDP port 8080 is taken"));

        // The library's box, shown on the listener thread.
        QString box;
        QVERIFY(QTest::qWaitFor(
            [&] {
                box = run("xdotool", {"search", "--name", "^Network Error$"}).section('\n', 0, 0);
                return !box.isEmpty();
            },
            waitMs));

        // Meanwhile the window repaints and goes on collecting.
        PaintCounter paints(part<QTableView>(*window, "records")->viewport());
        QSignalSpy passes(window.get(), &MainWindow::passFinished);
        for (int round = 0; round < 3; ++round) {
            const int before = paints.count;
            part<QTableView>(*window, "records")->viewport()->update();
            QTRY_VERIFY_WITH_TIMEOUT(paints.count > before, waitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(passes.count() >= 3, waitMs);
        QVERIFY(part<QAction>(*window, "listen")->isChecked());

        // Dismissed, the listener ends and the switch goes off.
        QVERIFY(QTest::qWaitFor(
            [&] {
                run("xdotool", {"windowfocus", "--sync", box, "key", "Return"});
                return !part<QAction>(*window, "listen")->isChecked();
            },
            waitMs));
        QVERIFY(part<QLabel>(*window, "listenStatus")->text().contains("UDP port 8080 is taken"));

        // Once the port is free, one switch on listens again.
        holder.reset();
        part<QAction>(*window, "listen")->trigger();
        QVERIFY(waitListening(*window));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
