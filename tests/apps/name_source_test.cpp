/*
 * Follows the path from the text of a name service switch file to the words shown to a user. The
 * hosts line is parsed into an ordered list of services with their actions, the list is classified
 * together with an nscd flag and the name servers, and the result is described in one full line
 * and one brief one. Parsing takes streams, so the tests feed it strings. The table of setups goes
 * through the same parser, so a parsing mistake can show up there as well.
 */
#include "name_source.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kavro::accesslogger::hostkit {

namespace {

std::vector<NssService> hostsOf(const std::string& file) {
    std::istringstream text(file);
    return parseHostsServices(text);
}

// Expected when no usable hosts line is found: dns comes first, and files is reached only when dns
// is unavailable, since !UNAVAIL=return ends the lookup on every other outcome.
const std::vector<NssService> glibcDefault{{"dns", {"!UNAVAIL=return"}}, {"files", {}}};

struct NsswitchCase {
    const char* name;
    std::string file;
    std::vector<NssService> services;
};

class NsswitchTest : public ::testing::TestWithParam<NsswitchCase> {};

TEST_P(NsswitchTest, ReadsTheHostsServicesAsGlibcDoes) {
    EXPECT_EQ(hostsOf(GetParam().file), GetParam().services);
}

// A bracketed action belongs to the service before it and is stored with its status in upper case
// and its result in lower case. A later hosts line replaces an earlier one instead of adding to
// it, but one without services leaves the earlier one in force. The database name must match
// whole, so "hostsfile" is another database and the default applies.
INSTANTIATE_TEST_SUITE_P(
    Lines, NsswitchTest,
    ::testing::Values(
        NsswitchCase{"Debian",
                     "passwd: files\nhosts:          files dns\nnetworks: files\n",
                     {{"files", {}}, {"dns", {}}}},
        NsswitchCase{"FilesOnly", "hosts: files\n", {{"files", {}}}},
        NsswitchCase{
            "Fedora",
            "hosts: files myhostname resolve [!UNAVAIL=return] dns\n",
            {{"files", {}}, {"myhostname", {}}, {"resolve", {"!UNAVAIL=return"}}, {"dns", {}}}},
        NsswitchCase{"Ubuntu",
                     "hosts: files mdns4_minimal [NOTFOUND=return] dns\n",
                     {{"files", {}}, {"mdns4_minimal", {"NOTFOUND=return"}}, {"dns", {}}}},
        NsswitchCase{"ActionsSpacedAndInAnyCase",
                     "hosts: dns [ notfound = Return  UNAVAIL=continue ] files\n",
                     {{"dns", {"NOTFOUND=return", "UNAVAIL=continue"}}, {"files", {}}}},
        NsswitchCase{"BracketsWithoutSpaces",
                     "hosts:dns[!UNAVAIL=return]files\n",
                     {{"dns", {"!UNAVAIL=return"}}, {"files", {}}}},
        NsswitchCase{"TabsAndSpaceBeforeTheColon",
                     "\thosts \t:\tfiles\t dns \n",
                     {{"files", {}}, {"dns", {}}}},
        NsswitchCase{"DatabaseNameInAnyCase", "HOSTS: files\n", {{"files", {}}}},
        NsswitchCase{"CommentsWholeAndTrailing",
                     "# hosts: dns\nhosts: files # dns\n#hosts: resolve\n",
                     {{"files", {}}}},
        NsswitchCase{"TheLastLineCounts",
                     "hosts: files\nhosts: resolve dns\n",
                     {{"resolve", {}}, {"dns", {}}}},
        NsswitchCase{"OtherDatabasesIgnored", "hostsfile: files\nnetworks: hosts dns\n",
                     glibcDefault},
        NsswitchCase{
            "AnEmptyHostsLineIsNoLine", "hosts: files\nhosts:   # nothing\n", {{"files", {}}}},
        NsswitchCase{"NoHostsLine", "passwd: files\n", glibcDefault},
        NsswitchCase{"NoFile", "", glibcDefault},
        NsswitchCase{"NoLineEndAtTheEnd", "hosts: files dns", {{"files", {}}, {"dns", {}}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NameServersTest, ListsTheServersInOrderAndFallsBackToLocalhost) {
    // Blanks before the keyword and a tab after it are accepted, and lines with other keywords are
    // skipped.
    std::istringstream two(
        "# generated\nsearch lan.test\nnameserver 10.0.0.1\n"
        "options timeout:1\n  nameserver\tfd00::53 \n");
    EXPECT_EQ(parseNameServers(two), (std::vector<std::string>{"10.0.0.1", "fd00::53"}));
    std::istringstream none("search lan.test\n");
    EXPECT_EQ(parseNameServers(none), std::vector<std::string>{"127.0.0.1"});
}

struct SourceCase {
    const char* name;
    std::string hostsLine;
    bool nscd;
    NameSourceKind kind;
    std::string inLine;  // a part of the line shown to the user
    std::string brief;   // the few words of the status bar
};

class NameSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(NameSourceTest, SaysWhereNamesComeFrom) {
    const SourceCase& c = GetParam();
    // The same server is passed for every row, so FilesOnly also shows that a known server does
    // not matter when nothing asks it.
    const NameSource source = classifyNameSource(hostsOf(c.hostsLine), c.nscd, {"10.88.0.1"});
    EXPECT_EQ(source.kind, c.kind);
    const std::string line = describeNameSource(source);
    EXPECT_NE(line.find(c.inLine), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(briefNameSource(source), c.brief);
}

// The order of the services and their actions decides. In FilesThatEndTheLookup, [NOTFOUND=return]
// ends the lookup before dns, while the same action after mdns4_minimal does not keep dns from
// counting. The empty text falls back to the default, which has dns in front. With the nscd flag
// set, a line that names resolve is classified as nscd, ahead of the modules.
INSTANTIATE_TEST_SUITE_P(
    Setups, NameSourceTest,
    ::testing::Values(
        SourceCase{"FilesOnly", "hosts: files myhostname\n", false, NameSourceKind::filesOnly,
                   "local files only", "names: hosts file"},
        SourceCase{"FilesThatEndTheLookup", "hosts: files [NOTFOUND=return] dns\n", false,
                   NameSourceKind::filesOnly, "local files only", "names: hosts file"},
        SourceCase{"NameServer", "hosts: files dns\n", false, NameSourceKind::nameServer,
                   "every record waits for one query to the name server 10.88.0.1",
                   "names: name server 10.88.0.1, no cache"},
        SourceCase{"NameServerPastMinimalMdns",
                   "hosts: files mdns4_minimal [NOTFOUND=return] dns\n", false,
                   NameSourceKind::nameServer, "docs/deployment.md",
                   "names: name server 10.88.0.1, no cache"},
        SourceCase{"NameServerByDefault", "", false, NameSourceKind::nameServer, "no cache",
                   "names: name server 10.88.0.1, no cache"},
        SourceCase{"SystemdResolved", "hosts: files myhostname resolve [!UNAVAIL=return] dns\n",
                   false, NameSourceKind::systemdResolved, "about 130 s per record and per stop",
                   "names: systemd-resolved"},
        SourceCase{"NscdBeforeAnyModule", "hosts: files resolve dns\n", true, NameSourceKind::nscd,
                   "through nscd", "names: nscd's cache"},
        SourceCase{"AnotherNetworkModule", "hosts: files nis dns\n", false, NameSourceKind::other,
                   "'nis'", "names: the 'nis' module"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NameSourceLineTest, NamesEveryServerAndTheLocalStub) {
    const std::vector<NssService> dns{{"dns", {}}};
    // The first server is named as the one asked, and the other follows in brackets.
    EXPECT_NE(describeNameSource(classifyNameSource(dns, false, {"10.0.0.1", "10.0.0.2"}))
                  .find("10.0.0.1 (then 10.0.0.2)"),
              std::string::npos);
    EXPECT_NE(describeNameSource(classifyNameSource(dns, false, {"127.0.0.53"}))
                  .find("systemd-resolved's stub"),
              std::string::npos);
}

}  // namespace

}  // namespace kavro::accesslogger::hostkit
