#include "platform/message_box.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "network/report.h"
#include "support/process.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

namespace kavro::accesslogger::platform {
namespace {

namespace fs = std::filesystem;
using test::Clock;
using Arguments = std::vector<std::string>;

class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "accesslogger-notify-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// --- Stand-ins for displays ---------------------------------------------------

// A listening stream socket. By itself it accepts nothing: the kernel
// completes the connections and nobody ever answers, a display that hangs.
// answer() makes it a display that is there: a thread accepts each client
// and closes it, which is the first answer that the probe waits for.
// Non-blocking, so that drain() empties its backlog between cases.
class FakeServer {
  public:
    FakeServer() = default;
    ~FakeServer() {
        answering = false;
        if (answerer.joinable()) answerer.join();
        if (fd >= 0) ::close(fd);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    void answer() {
        answering = true;
        answerer = std::thread([this] {
            while (answering) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 20) > 0) drain();
            }
        });
    }

    // X11 over TCP on 127.0.0.1, port 6000 + the display number; returns
    // the DISPLAY text, or "" when no port of the range is free. With
    // `keep` false the port is free again at once: a display that is not
    // there.
    std::string listenTcpDisplay(bool keep = true) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int number = 1000 + (static_cast<int>(::getpid()) * 13 + attempt * 97) % 3000;
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                (!keep || ::listen(socket, 64) == 0)) {
                if (keep) {
                    fd = socket;
                } else {
                    ::close(socket);
                }
                return "127.0.0.1:" + std::to_string(number);
            }
            ::close(socket);
        }
        return "";
    }

    // A Unix socket at `path`. With `keep` false it is closed again and its
    // file stays behind: a stale socket of a server that has gone.
    bool listenUnix(const fs::path& path, bool keep = true) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (text.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket, 64) != 0) {
            ::close(socket);
            return false;
        }
        if (keep) {
            fd = socket;
        } else {
            ::close(socket);
        }
        return true;
    }

    void drain() const {
        for (int client; fd >= 0 && (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            ::close(client);
    }

  private:
    int fd = -1;
    std::atomic<bool> answering{false};
    std::thread answerer;
};

// ":n" with no X server: no socket file in /tmp/.X11-unix. Its abstract
// socket is not looked for: inside scripts/netns-run the abstract names are
// the namespace's own.
std::string deadLocalDisplay() {
    for (int number = 5000; number < 6000; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
    return "";
}

// The display conditions that the cases pick from, made once per test.
enum class X11 { unset, empty, live, deadLocal, deadTcp, silentTcp };
enum class Wayland { unset, empty, live, dead, stale, liveAbsolute };

class DisplayStandIns {
  public:
    DisplayStandIns() {
        liveX11 = x11Server.listenTcpDisplay();
        x11Server.answer();
        silentTcpX11 = silentX11Server.listenTcpDisplay();
        deadTcpX11 = FakeServer().listenTcpDisplay(false);
        deadLocalX11 = deadLocalDisplay();
        waylandReady = !runtime.path.empty() &&
                       waylandServer.listenUnix(runtime.path / "wayland-live") &&
                       FakeServer().listenUnix(runtime.path / "wayland-stale", false);
    }

    bool ready() const {
        return !liveX11.empty() && !silentTcpX11.empty() && !deadTcpX11.empty() &&
               !deadLocalX11.empty() && waylandReady;
    }

    // Sets DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR for one case.
    void apply(test::ScopedEnvironment& environment, X11 x11, Wayland wayland) const {
        silentX11Server.drain();
        waylandServer.drain();
        switch (x11) {
            case X11::unset:
                environment.unset("DISPLAY");
                break;
            case X11::empty:
                environment.set("DISPLAY", "");
                break;
            case X11::live:
                environment.set("DISPLAY", liveX11);
                break;
            case X11::deadLocal:
                environment.set("DISPLAY", deadLocalX11);
                break;
            case X11::deadTcp:
                environment.set("DISPLAY", deadTcpX11);
                break;
            case X11::silentTcp:
                environment.set("DISPLAY", silentTcpX11);
                break;
        }
        environment.set("XDG_RUNTIME_DIR", runtime.path.string());
        switch (wayland) {
            case Wayland::unset:
                environment.unset("WAYLAND_DISPLAY");
                break;
            case Wayland::empty:
                environment.set("WAYLAND_DISPLAY", "");
                break;
            case Wayland::live:
                environment.set("WAYLAND_DISPLAY", "wayland-live");
                break;
            case Wayland::dead:
                environment.set("WAYLAND_DISPLAY", "wayland-absent");
                break;
            case Wayland::stale:
                environment.set("WAYLAND_DISPLAY", "wayland-stale");
                break;
            case Wayland::liveAbsolute:
                environment.set("WAYLAND_DISPLAY", (runtime.path / "wayland-live").string());
                environment.unset("XDG_RUNTIME_DIR");
                break;
        }
    }

    std::string liveX11;

  private:
    TemporaryDirectory runtime;
    FakeServer x11Server;
    FakeServer silentX11Server;
    FakeServer waylandServer;
    std::string silentTcpX11;
    std::string deadTcpX11;
    std::string deadLocalX11;
    bool waylandReady = false;
};

// --- The argument lists handed to the helper programs ----------------------

struct FakeHelper {
    std::string name;
    int exitStatus;
    std::string errorText = {};  // what it writes to its standard error
    bool aborts = false;         // ends itself with SIGABRT instead of exiting
};

// A stand-in for a box program: writes its arguments, one a line, to
// <dir>/<name>.args and the display variables it was given to
// <dir>/<name>.env, then exits with the given status.
void writeFakeHelper(const fs::path& dir, const FakeHelper& helper) {
    const fs::path script = dir / helper.name;
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        << (dir / (helper.name + ".args")).string() << "'\n"
        << "printf '%s\\n' \"${DISPLAY-unset}\" \"${WAYLAND_DISPLAY-unset}\" > '"
        << (dir / (helper.name + ".env")).string() << "'\n";
    if (!helper.errorText.empty()) {
        std::string quoted;  // in single quotes, each ' as '\''
        for (const char c : helper.errorText)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out << "printf '%s\\n' '" << quoted << "' >&2\n";
    }
    if (helper.aborts) out << "kill -ABRT $$\n";
    out << "exit " << helper.exitStatus << "\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
}

std::optional<Arguments> linesOf(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Arguments lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::optional<Arguments> argumentsOf(const fs::path& dir, const std::string& name) {
    return linesOf(dir / (name + ".args"));
}

struct HelperCase {
    const char* name;
    std::vector<FakeHelper> installed;
    X11 x11;
    Wayland wayland;
    std::string expectedHelper;  // empty: no box is shown, the line goes to stderr
    Arguments expectedArguments;
    Arguments expectedDisplays = {};  // DISPLAY and WAYLAND_DISPLAY as the helper saw them
    std::vector<std::string> triedInVain = {};  // ran, but could not show the box
};

constexpr const char* title = "Network Error";
// Markup and quoting characters must arrive as they are.
const std::string text = "No route & <b>host</b> 'x' \"y\" $HOME";

const Arguments zenityArguments = {"--info", "--title=Network Error", "--text=" + text,
                                   "--no-markup", "--icon-name="};
const Arguments kdialogArguments = {"--title", title, "--msgbox", text};
const Arguments xmessageArguments = {"-title",   title, "-buttons", "OK",
                                     "-default", "OK",  "-center",  text};

// Which program shows the box, or that none can and the line is written:
// by the displays that are there and by how each program ended.
TEST(MessageBox, HandsTheTextToTheFirstHelperThatShowsIt) {
    const DisplayStandIns displays;
    ASSERT_TRUE(displays.ready()) << "could not set up the stand-in displays";
    const std::vector<HelperCase> cases = {
        {"zenity first",
         {{"zenity", 0}, {"kdialog", 0}, {"xmessage", 0}},
         X11::live,
         Wayland::unset,
         "zenity",
         zenityArguments},
        {"closed with its window button",
         {{"zenity", 1}, {"kdialog", 0}},
         X11::live,
         Wayland::unset,
         "zenity",
         zenityArguments},
        {"its warnings are dropped",
         {{"zenity", 0, "Gtk-Message: GtkDialog mapped without a transient parent"}},
         X11::live,
         Wayland::unset,
         "zenity",
         zenityArguments},
        {"wayland only", {{"zenity", 0}}, X11::unset, Wayland::live, "zenity", zenityArguments},
        {"wayland by absolute path",
         {{"zenity", 0}},
         X11::unset,
         Wayland::liveAbsolute,
         "zenity",
         zenityArguments},
        {"a dead X11 beside a live Wayland is not handed on",
         {{"zenity", 0}},
         X11::deadLocal,
         Wayland::live,
         "zenity",
         zenityArguments,
         {"unset", "wayland-live"}},
        {"a dead Wayland beside a live X11 is not handed on",
         {{"zenity", 0}},
         X11::live,
         Wayland::dead,
         "zenity",
         zenityArguments,
         {displays.liveX11, "unset"}},
        {"kdialog without zenity",
         {{"kdialog", 0}, {"xmessage", 0}},
         X11::live,
         Wayland::unset,
         "kdialog",
         kdialogArguments},
        {"zenity that cannot run",
         {{"zenity", 127}, {"kdialog", 0}},
         X11::live,
         Wayland::unset,
         "kdialog",
         kdialogArguments},
        {"zenity refused by the display",
         {{"zenity", 1, "(zenity:1): Gtk-WARNING **: cannot open display: :5"}, {"kdialog", 0}},
         X11::live,
         Wayland::unset,
         "kdialog",
         kdialogArguments},
        {"kdialog that aborts",
         {{"kdialog", 0, "qt.qpa.xcb: could not connect to display", true}, {"xmessage", 101}},
         X11::live,
         Wayland::unset,
         "xmessage",
         xmessageArguments},
        {"xmessage last",
         {{"xmessage", 101}},
         X11::live,
         Wayland::unset,
         "xmessage",
         xmessageArguments},
        {"xmessage refused by the display",
         {{"xmessage", 1, "Error: Can't open display: :5"}},
         X11::live,
         Wayland::unset,
         "",
         {},
         {},
         {"xmessage"}},
        {"xmessage needs X11", {{"xmessage", 101}}, X11::unset, Wayland::live, "", {}},
        {"no helper", {}, X11::live, Wayland::unset, "", {}},
        {"no display", {{"zenity", 0}}, X11::unset, Wayland::unset, "", {}},
        {"empty display", {{"zenity", 0}}, X11::empty, Wayland::empty, "", {}},
        {"dead local X11", {{"zenity", 1}}, X11::deadLocal, Wayland::unset, "", {}},
        {"dead X11 over TCP", {{"zenity", 1}}, X11::deadTcp, Wayland::unset, "", {}},
        // Accepts and never answers: the probe gives up after its bound.
        {"silent X11 over TCP", {{"zenity", 0}}, X11::silentTcp, Wayland::unset, "", {}},
        {"a silent X11 beside a live Wayland is not handed on",
         {{"zenity", 0}},
         X11::silentTcp,
         Wayland::live,
         "zenity",
         zenityArguments,
         {"unset", "wayland-live"}},
        {"dead Wayland", {{"zenity", 1}}, X11::unset, Wayland::dead, "", {}},
        {"stale Wayland socket", {{"zenity", 1}}, X11::unset, Wayland::stale, "", {}},
        {"both dead", {{"zenity", 1}}, X11::deadLocal, Wayland::stale, "", {}},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        ASSERT_FALSE(dir.path.empty());
        for (const FakeHelper& helper : c.installed) writeFakeHelper(dir.path, helper);
        test::ScopedEnvironment environment;
        environment.set("PATH", dir.path.string());
        displays.apply(environment, c.x11, c.wayland);

        ::testing::internal::CaptureStderr();
        showMessageBox(title, text);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();

        if (c.expectedHelper.empty()) {
            EXPECT_EQ(stderrText, std::string(title) + ": " + text + "\n");
        } else {
            EXPECT_EQ(stderrText, "");
            EXPECT_EQ(argumentsOf(dir.path, c.expectedHelper), c.expectedArguments);
            if (!c.expectedDisplays.empty()) {
                EXPECT_EQ(linesOf(dir.path / (c.expectedHelper + ".env")), c.expectedDisplays);
            }
        }
        // Nothing after the helper that showed the box runs.
        bool after = false;
        for (const FakeHelper& helper : c.installed) {
            if (after) {
                EXPECT_FALSE(argumentsOf(dir.path, helper.name)) << helper.name << " ran too";
            }
            after = after || helper.name == c.expectedHelper;
        }
        // With no display that is there, no helper is even started.
        if (c.expectedHelper.empty()) {
            for (const FakeHelper& helper : c.installed) {
                const bool tried = std::find(c.triedInVain.begin(), c.triedInVain.end(),
                                             helper.name) != c.triedInVain.end();
                EXPECT_EQ(argumentsOf(dir.path, helper.name).has_value(), tried) << helper.name;
            }
        }
    }
}

// The box program starts with no signal blocked or ignored, whatever the
// reporting thread had: a listener thread of a host blocks SIGINT and
// SIGTERM, and hosts ignore SIGPIPE; a stuck box must still end on kill -TERM.
TEST(MessageBox, TheBoxProgramStartsWithDefaultSignals) {
    const DisplayStandIns displays;
    ASSERT_TRUE(displays.ready()) << "could not set up the stand-in displays";
    TemporaryDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    const fs::path status = dir.path / "status";
    {
        std::ofstream out(dir.path / "zenity");
        // grep takes the shell's place, so that it reads the mask that the
        // box program was started with: a shell waiting for a child of its
        // own blocks every signal while it waits.
        out << "#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" << status.string()
            << "'\n";
    }
    fs::permissions(dir.path / "zenity", fs::perms::owner_all);
    test::ScopedEnvironment environment;
    environment.set("PATH", dir.path.string() + ":/usr/bin:/bin");
    displays.apply(environment, X11::live, Wayland::unset);

    std::thread reporter([] {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        sigaction(SIGPIPE, &ignore, &previous);
        showMessageBox(title, text);
        sigaction(SIGPIPE, &previous, nullptr);
    });
    reporter.join();
    const std::optional<Arguments> lines = linesOf(status);
    ASSERT_TRUE(lines && lines->size() == 2) << "the stand-in box did not run";
    // Signals 1 to 31, one bit each from the lowest; glibc keeps its own
    // (32 and up) as it likes.
    for (const std::string& line : *lines) {
        const std::uint64_t mask = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
        EXPECT_EQ(mask & 0x7fffffffU, 0U) << line;
    }
}

// --- The real box, under Xvfb ------------------------------------------------

// Where `program` is on PATH; empty when it is not.
fs::path pathOf(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
            return fs::path(dir) / program;
        }
    }
    return {};
}

bool onPath(const std::string& program) { return !pathOf(program).empty(); }

// A virtual X server, ended when the object goes. Display numbers are picked
// away from the low ones that other servers on the machine tend to take, and
// the server is only used once a client has reached it.
class VirtualDisplay {
  public:
    enum class Access { open, cookieOnly };

    // With Access::cookieOnly the server admits only clients that present a
    // cookie that nobody else knows: it refuses every box program.
    explicit VirtualDisplay(Access access = Access::open) {
        if (access == Access::cookieOnly) {
            authority = secretCookieFile();
            if (authority.empty()) return;
        }
        for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
            const int number = 400 + (static_cast<int>(::getpid()) * 7 + attempt * 131) % 4000;
            if (start(number) &&
                (access == Access::cookieOnly || reachable(":" + std::to_string(number)))) {
                name = ":" + std::to_string(number);
            } else {
                stop();
            }
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string name;  // empty when no server came up

  private:
    // An authority file with one MIT-MAGIC-COOKIE-1 entry of random bytes.
    fs::path secretCookieFile() const {
        if (directory.path.empty()) return {};
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string cookie(16, '\0');
        if (!random.read(cookie.data(), static_cast<std::streamsize>(cookie.size()))) return {};
        const auto field = [](const std::string& bytes) {
            return std::string{static_cast<char>(bytes.size() >> 8),
                               static_cast<char>(bytes.size() & 0xff)} +
                   bytes;
        };
        const std::string familyLocal{'\x01', '\x00'};
        const fs::path file = directory.path / "authority";
        std::ofstream(file, std::ios::binary) << familyLocal << field("localhost") << field("0")
                                              << field("MIT-MAGIC-COOKIE-1") << field(cookie);
        return file;
    }

    // Starts Xvfb on the display and waits until it writes the number to
    // fd 3, which it does once it accepts clients; false when it exits first
    // (the display is taken) or does not get there within 30 s. -noreset:
    // by default the server resets whenever its last client leaves, and a
    // client that connects meanwhile cannot open the display. Here the last
    // client is often one of our own xdotool probes, so a box program that
    // starts just then would be refused, a box that a desktop's server, with
    // its window manager connected, would have shown.
    bool start(int number) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments = {"Xvfb",       ":" + std::to_string(number),
                                              "-displayfd", "3",
                                              "-nolisten",  "tcp",
                                              "-screen",    "0",
                                              "800x600x24", "-noreset"};
        if (!authority.empty()) {
            arguments.insert(arguments.end(), {"-auth", authority.string()});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            server = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);

        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string written;
        while (server > 0 && Clock::now() < deadline && written.find('\n') == std::string::npos) {
            pollfd ready{ends[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[16];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0) break;  // the server ended
            written.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(ends[0]);
        return written == std::to_string(number) + "\n";
    }

    static bool reachable(const std::string& display) {
        test::ScopedEnvironment environment;
        environment.set("DISPLAY", display);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            std::string geometry;
            if (test::runProgram({"xdotool", "getdisplaygeometry"}, &geometry) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop() {
        if (server > 0) {
            test::endChild(server);
            server = -1;
        }
    }

    pid_t server = -1;
    TemporaryDirectory directory;
    fs::path authority;
};

// The children of this process named `command`.
std::vector<pid_t> childrenNamed(const std::string& command) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == command) {
            found.push_back(std::stoi(line.substr(0, open)));
        }
    }
    return found;
}

Arguments commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    Arguments arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

std::string findWindow(const std::string& pattern, const std::string& xdotool = "xdotool") {
    std::string output;
    test::runProgram({xdotool, "search", "--name", pattern}, &output);
    return output.substr(0, output.find('\n'));
}

// Polls for the box's window until it shows, the call that opened it
// returns or `deadline` passes; the window, or "" when none showed.
std::string awaitBoxWindow(const std::atomic<bool>& returned, Clock::time_point deadline,
                           const std::string& xdotool = "xdotool") {
    std::string window;
    while (window.empty() && !returned && Clock::now() < deadline) {
        window = findWindow("^Network Error$", xdotool);
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window;
}

// Dismisses the box of `window` (if one showed) with `dismiss(window)` until
// the call returns or `deadline` passes. It is done again every 2 s, in case
// a key arrived before the box took the focus.
template <class Dismiss>
void dismissBox(const std::atomic<bool>& returned, Clock::time_point deadline,
                const std::string& window, Dismiss dismiss) {
    auto nextTry = Clock::now();
    while (!window.empty() && !returned && Clock::now() < deadline) {
        if (Clock::now() >= nextTry) {
            dismiss(window);
            nextTry = Clock::now() + std::chrono::seconds(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Unless the call has returned, ends our own box processes named `command`
// (one may still be starting) for up to 10 s, so that its thread comes back.
void endBoxes(const std::atomic<bool>& returned, const std::string& command) {
    const auto killDeadline = Clock::now() + std::chrono::seconds(10);
    while (!returned && Clock::now() < killDeadline) {
        for (const pid_t box : childrenNamed(command)) ::kill(box, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(MessageBox, RealBoxBlocksUntilDismissed) {
    for (const char* program : {"Xvfb", "zenity", "xdotool"}) {
        if (!onPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/test installs xvfb, zenity "
                         << "and xdotool when it runs as root)";
        }
    }
    VirtualDisplay display;
    if (display.name.empty()) {
        GTEST_SKIP() << "Xvfb did not come up on any of five display numbers";
    }
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", display.name);
    environment.unset("WAYLAND_DISPLAY");
    environment.set("NO_AT_BRIDGE", "1");  // no accessibility bus to look for

    // The platform's box itself, through the report: no presenter installed.
    const network::Presenter previous = network::setPresenter({});
    std::atomic<bool> returned{false};
    std::thread reporter([&returned] {
        network::reportNetworkError({EHOSTUNREACH, std::system_category()});
        returned = true;
    });

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string window = awaitBoxWindow(returned, deadline);
    const std::vector<pid_t> boxes = childrenNamed("zenity");
    EXPECT_FALSE(window.empty()) << "no window named \"Network Error\" within 60 s";
    EXPECT_FALSE(returned) << "the report returned while its box was open";
    EXPECT_EQ(boxes.size(), 1u) << "one zenity child expected";
    if (boxes.size() == 1) {
        EXPECT_EQ(commandLineOf(boxes[0]),
                  (Arguments{"zenity", "--info", "--title=Network Error", "--text=No route to host",
                             "--no-markup", "--icon-name="}));
    }

    // Dismiss it with Return and see the call come back.
    dismissBox(returned, deadline, window, [](const std::string& shown) {
        test::runProgram({"xdotool", "windowfocus", shown, "key", "Return"});
    });
    const bool dismissed = returned;
    endBoxes(returned, "zenity");
    reporter.join();
    network::setPresenter(previous);
    EXPECT_TRUE(dismissed) << "the report did not return after Return was pressed";
    EXPECT_TRUE(findWindow("^Network Error$").empty()) << "the window is still there";
}

// --- Each real box program alone, under each display condition --------------

enum class Condition {
    deadLocalX11,  // DISPLAY names a local display with no server
    deadWayland,   // no socket where WAYLAND_DISPLAY points
    staleWayland,  // a socket file that nobody listens on any more
    refusedX11,    // a live X server whose access control refuses the program
    returnKey,     // a live X server; the box is dismissed with Return
    escapeKey,     // ... with Escape
    windowKilled,  // ... by closing the window from outside (the server drops it)
};

struct RealBoxRow {
    std::string helper;
    Condition condition;
    std::string name;

    friend void PrintTo(const RealBoxRow& row, std::ostream* out) { *out << row.name; }
};

bool boxIsShown(Condition condition) {
    return condition == Condition::returnKey || condition == Condition::escapeKey ||
           condition == Condition::windowKilled;
}

std::vector<RealBoxRow> realBoxRows() {
    const std::vector<std::pair<Condition, std::string>> conditions = {
        {Condition::deadLocalX11, "dead_local_x11"}, {Condition::deadWayland, "dead_wayland"},
        {Condition::staleWayland, "stale_wayland"},  {Condition::refusedX11, "refused_x11"},
        {Condition::returnKey, "return_key"},        {Condition::escapeKey, "escape_key"},
        {Condition::windowKilled, "window_killed"},
    };
    std::vector<RealBoxRow> rows;
    for (const std::string helper : {"zenity", "kdialog", "xmessage"}) {
        for (const auto& [condition, name] : conditions) {
            // xmessage binds nothing to Escape: its one button is the way out.
            if (helper == "xmessage" && condition == Condition::escapeKey) continue;
            rows.push_back({helper, condition, helper + "_" + name});
        }
    }
    return rows;
}

class RealBoxTest : public ::testing::TestWithParam<RealBoxRow> {
  protected:
    static void TearDownTestSuite() {
        open.reset();
        refusing.reset();
    }

    // One server of each kind for the whole suite, started on first use.
    static const VirtualDisplay& display(VirtualDisplay::Access access) {
        auto& server = access == VirtualDisplay::Access::open ? open : refusing;
        if (!server) server = std::make_unique<VirtualDisplay>(access);
        return *server;
    }

    static inline std::unique_ptr<VirtualDisplay> open;
    static inline std::unique_ptr<VirtualDisplay> refusing;
};

// The line goes to standard error exactly when the program could not show
// the box; a box that was shown and dismissed adds nothing.
TEST_P(RealBoxTest, WritesTheLineOnlyWhenNoBoxCouldBeShown) {
    const RealBoxRow& row = GetParam();
    const fs::path helper = pathOf(row.helper);
    if (helper.empty()) {
        GTEST_SKIP() << row.helper << " is not installed (zenity and x11-utils' xmessage come "
                     << "with scripts/test; kdialog is KDE's and not installed there)";
    }
    const fs::path xdotool = pathOf("xdotool");
    const bool needsX11 = row.condition == Condition::refusedX11 || boxIsShown(row.condition);
    if (needsX11 && (!onPath("Xvfb") || xdotool.empty())) {
        GTEST_SKIP() << "Xvfb and xdotool are not installed (scripts/test installs them)";
    }
    const VirtualDisplay* server = nullptr;
    if (needsX11) {
        server =
            &display(row.condition == Condition::refusedX11 ? VirtualDisplay::Access::cookieOnly
                                                            : VirtualDisplay::Access::open);
        if (server->name.empty()) GTEST_SKIP() << "Xvfb did not come up on any of five numbers";
    }
    TemporaryDirectory bin;
    TemporaryDirectory runtime;
    ASSERT_FALSE(bin.path.empty() || runtime.path.empty());
    fs::create_symlink(helper, bin.path / row.helper);

    test::ScopedEnvironment environment;
    environment.set("PATH", bin.path.string());  // the one box program and nothing else
    environment.set("NO_AT_BRIDGE", "1");        // no accessibility bus to look for
    environment.set("XAUTHORITY", (runtime.path / "no-cookies").string());
    environment.set("XDG_RUNTIME_DIR", runtime.path.string());
    environment.unset("DISPLAY");
    environment.unset("WAYLAND_DISPLAY");
    switch (row.condition) {
        case Condition::deadLocalX11:
            environment.set("DISPLAY", deadLocalDisplay());
            break;
        case Condition::deadWayland:
            environment.set("WAYLAND_DISPLAY", "wayland-absent");
            break;
        case Condition::staleWayland:
            ASSERT_TRUE(FakeServer().listenUnix(runtime.path / "wayland-stale", false));
            environment.set("WAYLAND_DISPLAY", "wayland-stale");
            break;
        default:
            environment.set("DISPLAY", server->name);
    }

    ::testing::internal::CaptureStderr();
    std::atomic<bool> returned{false};
    std::thread box([&returned] {
        showMessageBox(title, "No route to host");
        returned = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    if (boxIsShown(row.condition)) {
        const std::string window = awaitBoxWindow(returned, deadline, xdotool);
        EXPECT_FALSE(window.empty()) << "no window named \"Network Error\" within 60 s";
        EXPECT_FALSE(returned) << "the call returned while its box was open";
        dismissBox(returned, deadline, window, [&](const std::string& shown) {
            if (row.condition == Condition::windowKilled) {
                test::runProgram({xdotool, "windowkill", shown});
            } else {
                const char* key = row.condition == Condition::returnKey ? "Return" : "Escape";
                test::runProgram({xdotool, "windowfocus", shown, "key", key});
            }
        });
    }
    test::waitUntil([&returned] { return returned.load(); },
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const bool returnedInTime = returned;
    endBoxes(returned, row.helper);
    box.join();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(returnedInTime) << "the call did not return within 60 s";
    if (boxIsShown(row.condition)) {
        // xdotool's own complaints (a key for a window not mapped yet) land
        // here too; the box program's are dropped by the library.
        EXPECT_EQ(stderrText.find("Network Error"), std::string::npos) << stderrText;
    } else {
        EXPECT_EQ(stderrText, "Network Error: No route to host\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RealBoxTest, ::testing::ValuesIn(realBoxRows()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace kavro::accesslogger::platform
