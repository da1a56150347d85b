#pragma once

#include <istream>
#include <string>
#include <vector>

namespace kavro::accesslogger::hostkit {

/// One service of an nsswitch.conf database line, with the [STATUS=ACTION]
/// items that follow it, each as "STATUS=action" ("NOTFOUND=return",
/// "!UNAVAIL=return"), statuses upper case, actions lower case.
struct NssService {
    std::string name;
    std::vector<std::string> actions;
    bool operator==(const NssService&) const = default;
};

/// The services of the `hosts` database of an nsswitch.conf, in order. As
/// glibc reads the file: the database name in any case, comments from '#',
/// the last `hosts` line counts; with no such line glibc's default,
/// "dns [!UNAVAIL=return] files".
std::vector<NssService> parseHostsServices(std::istream& nsswitch);

/// The name servers of a resolv.conf, in order; glibc's default 127.0.0.1
/// when it names none.
std::vector<std::string> parseNameServers(std::istream& resolvConf);

/// Where the platform's host lookups (the library's reverse lookup of every
/// sender) get their answers.
enum class NameSourceKind {
    filesOnly,        ///< hosts file and other local modules only: no name server
    nscd,             ///< glibc's name service cache, asked before any module
    systemdResolved,  ///< the `resolve` module: systemd-resolved, over a call to it
    nameServer,       ///< the `dns` module: the name servers of resolv.conf, no cache
    other,            ///< another network module first (mdns, nis, ldap, sss, wins...)
};

struct NameSource {
    NameSourceKind kind = NameSourceKind::filesOnly;
    std::string module;                    ///< the module that decides (other, nameServer)
    std::vector<std::string> nameServers;  ///< for nameServer
};

/// Which source answers a reverse lookup that the hosts file cannot answer.
NameSource classifyNameSource(const std::vector<NssService>& services, bool nscdAnswers,
                              const std::vector<std::string>& nameServers);

/// The one line that tells the user where names come from and what that costs.
std::string describeNameSource(const NameSource& source);

/// A few words of the same, for a status bar: "names: hosts file".
std::string briefNameSource(const NameSource& source);

/// Whether an nscd answers on the socket that glibc asks (/run/nscd/socket).
bool nscdAnswers();

/// The source of this machine's /etc/nsswitch.conf, /etc/resolv.conf and
/// nscd, as they are now.
NameSource thisMachineNameSource();

/// describeNameSource(thisMachineNameSource()): the line that a host shows at
/// start.
std::string nameSourceLine();

}  // namespace kavro::accesslogger::hostkit
