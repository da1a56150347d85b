/*
 * Works out where this machine's host lookups get their answers and puts that into words. Two
 * parsers turn the text of nsswitch.conf and resolv.conf into a list of services and a list of
 * name servers, each falling back to a default when the text names none. classifyNameSource then
 * picks one NameSource from those lists and from whether nscd accepts a connection, and
 * describeNameSource and briefNameSource only format that result. The parsers and the classifier
 * touch no files or sockets themselves, so they can run on made-up input; thisMachineNameSource
 * feeds them the real state. Nothing is kept between calls.
 */
#include "name_source.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kavro::accesslogger::hostkit {

namespace {

// The socket that glibc asks before it reads the sources of nsswitch.conf.
constexpr const char* nscdSocket = "/var/run/nscd/socket";

// The cast matters: std::isspace is undefined for a negative value, which a plain char holding a
// non-ASCII byte can have.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// For text that is all whitespace, `first` stops at the end and `last` at the beginning, so the
// comparison below yields an empty string instead of an inverted range.
std::string trimmed(const std::string& text) {
    const auto first = std::ranges::find_if_not(text, isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

// "!notfound = Return" -> "!NOTFOUND=return"
std::string normalisedAction(const std::string& item) {
    const std::size_t equals = item.find('=');
    std::string status = item.substr(0, equals);
    std::ranges::transform(status, status.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // An item without '=' comes back as its upper-cased status alone, so it never matches the
    // "=return" test in returnsOnNotFound.
    return equals == std::string::npos ? status : status + "=" + lowered(item.substr(equals + 1));
}

// The items between '[' and ']': whitespace separates them, except around '='.
std::vector<std::string> parseActions(const std::string& text) {
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isSpace(text[i])) {
            joined += text[i];
            continue;
        }
        std::size_t next = i;
        while (next < text.size() && isSpace(text[next])) {
            ++next;
        }
        // A run of whitespace vanishes when it touches '=' on either side and otherwise shrinks to
        // one space: "NOTFOUND = return  SUCCESS=continue" becomes "NOTFOUND=return
        // SUCCESS=continue", which the stream below splits into two items. Leading and trailing
        // runs add nothing.
        const bool nearEquals =
            (!joined.empty() && joined.back() == '=') || (next < text.size() && text[next] == '=');
        if (!nearEquals && !joined.empty() && next < text.size()) {
            joined += ' ';
        }
        // The loop's own ++i then lands on the first character after the run.
        i = next - 1;
    }
    std::vector<std::string> actions;
    std::istringstream items(joined);
    for (std::string item; items >> item;) {
        actions.push_back(normalisedAction(item));
    }
    return actions;
}

// Splits the part of a line after "hosts:". "files [NOTFOUND=return] dns" gives files with one
// action, then dns with none. A '[' also ends a name, so no space is needed before it.
std::vector<NssService> parseServiceList(const std::string& text) {
    std::vector<NssService> services;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isSpace(text[i])) {
            ++i;
        } else if (text[i] == '[') {
            const std::size_t close = text.find(']', i);
            // Without a closing bracket the rest of the text counts as actions, and i = end + 1
            // below still ends the loop.
            const std::size_t end = close == std::string::npos ? text.size() : close;
            std::vector<std::string> actions = parseActions(text.substr(i + 1, end - i - 1));
            // Actions belong to the service before them. Those that come before any service are
            // dropped, and several bracket groups in a row add up on the same service.
            if (!services.empty()) {
                auto& list = services.back().actions;
                list.insert(list.end(), actions.begin(), actions.end());
            }
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < text.size() && !isSpace(text[end]) && text[end] != '[') {
                ++end;
            }
            services.push_back({text.substr(i, end - i), {}});
            i = end;
        }
    }
    return services;
}

// Whether a lookup that the service does not find ends there.
bool returnsOnNotFound(const NssService& service) {
    return std::ranges::any_of(service.actions, [](const std::string& action) {
        if (!action.ends_with("=return")) {
            return false;
        }
        const std::string status = action.substr(0, action.size() - std::strlen("=return"));
        // A negated status covers every status but the one it names, so "!UNAVAIL=return" also
        // returns on NOTFOUND, while "!NOTFOUND=return" does not.
        return status == "NOTFOUND" || (status.starts_with('!') && status != "!NOTFOUND");
    });
}

// Servers a, b and c become "a (then b, c)"; a single one stands alone without parentheses.
std::string serverList(const std::vector<std::string>& servers) {
    std::string text = servers.empty() ? std::string("127.0.0.1") : servers.front();
    for (std::size_t i = 1; i < servers.size(); ++i) {
        text += (i == 1 ? " (then " : ", ") + servers[i];
    }
    return servers.size() > 1 ? text + ")" : text;
}

// A file that cannot be opened gives an empty string, which the parsers answer with their
// defaults.
std::string readFile(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::vector<NssService> parseHostsServices(std::istream& nsswitch) {
    std::vector<NssService> services{{"dns", {"!UNAVAIL=return"}}, {"files", {}}};
    for (std::string line; std::getline(nsswitch, line);) {
        line = line.substr(0, line.find('#'));
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || lowered(trimmed(line.substr(0, colon))) != "hosts") {
            continue;
        }
        std::vector<NssService> listed = parseServiceList(line.substr(colon + 1));
        // A hosts line that lists no service leaves the earlier list, or the default, in place.
        if (!listed.empty()) {
            services = std::move(listed);  // a later line replaces an earlier one
        }
    }
    return services;
}

std::vector<std::string> parseNameServers(std::istream& resolvConf) {
    std::vector<std::string> servers;
    for (std::string line; std::getline(resolvConf, line);) {
        std::istringstream words(line);
        std::string keyword, server;
        // The keyword must be the first word and match exactly; words after the server are
        // ignored, and a line with no second word is skipped.
        if (words >> keyword >> server && keyword == "nameserver") {
            servers.push_back(server);
        }
    }
    if (servers.empty()) {
        servers.push_back("127.0.0.1");
    }
    return servers;
}

// Takes the first service that is not a local module, in list order. nscd comes before the list
// because it is asked before any module.
NameSource classifyNameSource(const std::vector<NssService>& services, bool nscdAnswers,
                              const std::vector<std::string>& nameServers) {
    if (nscdAnswers) {
        return {NameSourceKind::nscd, "", {}};
    }
    for (const NssService& service : services) {
        const std::string name = lowered(service.name);
        // Local modules: the hosts file, this machine's own names and
        // containers; the minimal mDNS modules answer only .local names and
        // link-local addresses.
        if (name == "files" || name == "myhostname" || name == "mymachines" ||
            (name.starts_with("mdns") && name.ends_with("_minimal"))) {
            // "files [NOTFOUND=return] dns" never reaches dns. The same action on a minimal mDNS
            // module is passed over, since it concerns only the names that module handles: "files
            // mdns4_minimal [NOTFOUND=return] dns" still ends at the name servers.
            if (returnsOnNotFound(service) && name == "files") {
                return {NameSourceKind::filesOnly, "", {}};
            }
            continue;
        }
        if (name == "resolve") {
            return {NameSourceKind::systemdResolved, name, {}};
        }
        if (name == "dns") {
            return {NameSourceKind::nameServer, name, nameServers};
        }
        return {NameSourceKind::other, service.name, {}};
    }
    // The list held local modules only.
    return {NameSourceKind::filesOnly, "", {}};
}

std::string describeNameSource(const NameSource& source) {
    const std::string guide = "; see docs/deployment.md";
    switch (source.kind) {
        case NameSourceKind::filesOnly:
            return "names: host lookups read local files only (/etc/hosts): no name server is "
                   "asked, and a sender missing from the file shows as its address";
        case NameSourceKind::nscd:
            return "names: host lookups go through nscd (it answers on /run/nscd/socket): "
                   "cached, names up to the DNS TTL + ~15 s old" +
                   guide;
        case NameSourceKind::systemdResolved:
            return "names: host lookups go through systemd-resolved (the 'resolve' module in "
                   "/etc/nsswitch.conf): cached, but each lookup is a call to another process, "
                   "so a few thousand records per second at most, and about 130 s per record "
                   "and per stop while the name server is silent" +
                   guide;
        case NameSourceKind::nameServer: {
            const std::string first = source.nameServers.empty() ? "" : source.nameServers[0];
            std::string note;
            if (first == "127.0.0.53") {
                note = " (systemd-resolved's stub)";
            } else if (first == "127.0.0.1" || first == "::1") {
                note = " (a resolver on this machine: a cache only for answers with a TTL)";
            }
            return "names: no cache: every record waits for one query to the name server " +
                   serverList(source.nameServers) + note + ", about 10 s while it is silent" +
                   guide;
        }
        case NameSourceKind::other:
            return "names: host lookups ask the '" + source.module +
                   "' module first: every record waits for its answer" + guide;
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is not handled above.
    return "names: unknown source";
}

std::string briefNameSource(const NameSource& source) {
    switch (source.kind) {
        case NameSourceKind::filesOnly:
            return "names: hosts file";
        case NameSourceKind::nscd:
            return "names: nscd's cache";
        case NameSourceKind::systemdResolved:
            return "names: systemd-resolved";
        case NameSourceKind::nameServer:
            return source.nameServers.empty()
                       ? "names: name server, no cache"
                       : "names: name server " + source.nameServers[0] + ", no cache";
        case NameSourceKind::other:
            return "names: the '" + source.module + "' module";
    }
    return "names: unknown source";
}

// Connecting is the whole test: no request is sent, and a missing socket or a refused connection
// both give false.
bool nscdAnswers() {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero from the initialisation, so
    // the path is always terminated.
    std::strncpy(address.sun_path, nscdSocket, sizeof address.sun_path - 1);
    const bool answers =
        ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return answers;
}

// Reads both files and tries the socket anew on each call, so a changed configuration shows at the
// next call.
NameSource thisMachineNameSource() {
    std::istringstream nsswitch(readFile("/etc/nsswitch.conf"));
    std::istringstream resolvConf(readFile("/etc/resolv.conf"));
    return classifyNameSource(parseHostsServices(nsswitch), nscdAnswers(),
                              parseNameServers(resolvConf));
}

std::string nameSourceLine() { return describeNameSource(thisMachineNameSource()); }

}  // namespace kavro::accesslogger::hostkit
