// The Windows platform layer: one error space, the system's own text, the
// UTF-16 conversions and the dual-stack switch.
#include <gtest/gtest.h>

#include <winsock2.h>  // before windows.h
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/resolver.h"
#include "platform/socket.h"
#include "platform/win/wide.h"
#include "support/handles.h"
#include "support/namespace.h"

namespace kavro::accesslogger::platform {
namespace {

// Brings the network stack up before each test that opens sockets or resolves names, and takes it
// down afterwards. A failed start is a fatal failure in SetUp, so the test body does not run
// without a working stack.
class WinsockTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(startNetworkStack()); }
    void TearDown() override { stopNetworkStack(); }
};

TEST(WinErrorTest, LookupResultsAndSocketErrorsShareTheSystemTable) {
    // Compares addresses because error categories are equal only when they are the same object. A
    // separate category with the same texts would make the code comparison below fail even with
    // equal numbers.
    EXPECT_EQ(&resolverCategory(), &std::system_category());
    const std::error_code lookup = resolverError(WSAHOST_NOT_FOUND);
    EXPECT_EQ(lookup, std::error_code(WSAHOST_NOT_FOUND, std::system_category()));
}

// The text is the system's own, line end included; the wording is not
// checked, since it depends on the system and its language.
TEST(WinErrorTest, SystemTextIsTheSystemsUnchangedTextOrNothing) {
    const std::string refused = systemText({WSAECONNREFUSED, std::system_category()});
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(refused.ends_with("\r\n")) << refused;

    wchar_t* raw = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to its own buffer in raw,
    // hence the cast of raw's address. That buffer belongs to the caller and is released with
    // LocalFree.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, WSAECONNREFUSED, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // A length of 0 means no buffer was made, so the test stops here before a string is built from
    // a null pointer.
    ASSERT_NE(length, 0u);
    EXPECT_EQ(toUtf16(refused), std::wstring(raw, length));
    ::LocalFree(raw);

    // A number the system table does not have.
    EXPECT_EQ(systemText({0x2000FFFF, std::system_category()}), "");
}

TEST(WinErrorTest, AddressInUseIsTheSocketError) {
    EXPECT_EQ(addressInUse(), std::error_code(WSAEADDRINUSE, std::system_category()));
}

TEST(WinWideTest, ConversionsRoundTripOutsideAsciiAndTheBasicPlane) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // The cases cover each UTF-8 length: U+00FC takes two bytes (c3 bc), U+30A8 takes three (e3 82
    // a8), and U+1F600 takes four, from a surrogate pair of two wchar_t units.
    const Case cases[] = {
        {L"", ""},
        {L"Network Error", "Network Error"},
        {L"Zugriff verweigert \u00fc\u00df\r\n", "Zugriff verweigert \xc3\xbc\xc3\x9f\r\n"},
        {L"\u30a8\u30e9\u30fc", "\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc"},
        {L"\U0001F600 ok", "\xf0\x9f\x98\x80 ok"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf8(c.wide), c.utf8);
        EXPECT_EQ(toUtf16(c.utf8), c.wide);
    }
    // A lone surrogate cannot be UTF-8: it becomes U+FFFD, nothing is lost after it.
    EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0xD800)) + L"x"), "\xef\xbf\xbdx");
}

TEST_F(WinsockTest, DualStackIsSwitchedOnExplicitly) {
    SocketHandle socket = invalidSocket;
    const std::error_code error = openUdp6Socket(socket);
    ASSERT_FALSE(error) << error.message();
    // Ends on false, so the test shows that the option can be cleared again after being set, not
    // merely that it has some default.
    for (const bool only : {true, false}) {
        ASSERT_FALSE(setIpv6Only(socket, only));
        // Starts nonzero so that, on the false pass, a getsockopt that left the value untouched
        // would fail the check below.
        DWORD value = 2;
        int length = sizeof value;
        ASSERT_EQ(::getsockopt(static_cast<SOCKET>(socket), IPPROTO_IPV6, IPV6_V6ONLY,
                               reinterpret_cast<char*>(&value), &length),
                  0);
        EXPECT_EQ(value != 0, only);
    }
    closeSocket(socket);
}

TEST_F(WinsockTest, FailedLookupGivesASystemError) {
    if (!test::inTestNamespace()) {
        GTEST_SKIP() << test::outsideTestNamespace;
    }
    AddressList list;
    // The .invalid top-level domain is reserved and has no hosts, so the lookup must fail.
    const std::error_code error = list.resolve("no-such-host.invalid");
    ASSERT_TRUE(error);
    EXPECT_EQ(&error.category(), &std::system_category());
    // A failed resolve must leave no entry to read.
    EXPECT_EQ(list.first(), nullptr);
    // Every lookup failure has its number in the Windows Sockets range.
    EXPECT_GE(error.value(), WSABASEERR) << error.value();
}

TEST_F(WinsockTest, NumericLookupFormatsAndResolvesBack) {
    if (!test::inTestNamespace()) {
        GTEST_SKIP() << test::outsideTestNamespace;
    }
    struct Case {
        const char* name;
        const char* address;
    };
    // Each literal goes from text to an address and back to text, and the same entry is then
    // looked up in reverse. The last step needs both loopback addresses to map to "localhost",
    // which a numeric lookup alone does not.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "::1"}}) {
        SCOPED_TRACE(c.name);
        AddressList list;
        ASSERT_FALSE(list.resolve(c.name));
        ASSERT_NE(list.first(), nullptr);
        IpAddress address;
        ASSERT_TRUE(AddressList::address(*list.first(), address));
        char text[65] = {};
        ASSERT_TRUE(formatAddress(address, text, sizeof text));
        EXPECT_STREQ(text, c.address);
        char host[1025] = {};
        ASSERT_FALSE(AddressList::reverseLookup(*list.first(), host, sizeof host));
        EXPECT_STREQ(host, "localhost");
    }
}

TEST_F(WinsockTest, HandleCountSeesASocket) {
    // The baseline is taken before the socket is opened; a negative count means that there is
    // nothing to compare.
    const long before = test::openHandleCount();
    if (before < 0) {
        GTEST_SKIP() << "the system does not count the process's handles (wine answers 0)";
    }
    SocketHandle socket = invalidSocket;
    ASSERT_FALSE(openUdp6Socket(socket));
    EXPECT_GT(test::openHandleCount(), before);
    closeSocket(socket);
    // Equality, not just a drop, is required: one handle left open after closeSocket would keep
    // the count above the baseline.
    EXPECT_EQ(test::openHandleCount(), before);
}

}  // namespace
}  // namespace kavro::accesslogger::platform
