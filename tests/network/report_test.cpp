#include "network/report.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "support/reports.h"
#include "support/scoped_environment.h"

namespace kavro::accesslogger::network {
namespace {

#ifdef _WIN32
// Windows' wording is the system table's, in the system's language: a
// report carries whatever the table says, and nothing where it has no text
// (wine has none for several socket codes, WSAEADDRINUSE among them).
std::string lookupText(int result) { return platform::systemText(platform::resolverError(result)); }
const std::string addressInUseText = platform::systemText(platform::addressInUse());
// A failure that has its text under wine too.
const std::error_code shownError = platform::resolverError(EAI_NONAME);
const std::string shownText = lookupText(EAI_NONAME);
// The platform's box is MessageBoxW, which writes nothing to standard
// error; the real box is shown and dismissed by windows_message_box.
constexpr bool boxWithoutDisplayIsALine = false;
#else
std::string lookupText(int result) { return gai_strerror(result); }
const std::string addressInUseText = "Address already in use";
const std::error_code shownError{ECONNREFUSED, std::system_category()};
const std::string shownText = "Connection refused";
constexpr bool boxWithoutDisplayIsALine = true;
#endif

struct ReportCase {
    const char* name;
    std::error_code code;
    std::string text;  // empty: nothing is shown
};

TEST(ReportNetworkError, ShowsTheSystemTextOrNothing) {
    const std::vector<ReportCase> cases = {
        {"socket error", platform::addressInUse(), addressInUseText},
        {"portable errno", std::make_error_code(std::errc::address_in_use), addressInUseText},
        {"lookup result", platform::resolverError(EAI_NONAME), lookupText(EAI_NONAME)},
        {"lookup result, temporary", platform::resolverError(EAI_AGAIN), lookupText(EAI_AGAIN)},
        {"unknown error number", {99999, std::system_category()}, ""},
        {"unknown negative error number", {-7, std::system_category()}, ""},
        {"unknown lookup result", platform::resolverError(-12345), ""},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ReportRecorder reports;
        reportNetworkError(c.code);
        const std::vector<test::ReportRecorder::Report> made = reports.reports();
        if (c.text.empty()) {
            EXPECT_TRUE(made.empty()) << "shown: '" << made.front().text << "'";
        } else {
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(made[0].title, "Network Error");
            EXPECT_EQ(made[0].text, c.text);
        }
    }
}

TEST(ReportNetworkError, PresenterIsRestoredByTheEmptyOne) {
    int calls = 0;
    const Presenter before =
        setPresenter([&calls](const std::string&, const std::string&) { ++calls; });
    ASSERT_FALSE(shownText.empty());
    reportNetworkError(shownError);
    EXPECT_EQ(calls, 1);

    // With the empty presenter the platform's box is back: here, with no
    // display, the line on standard error.
    setPresenter(before);
    if (!boxWithoutDisplayIsALine) {
        EXPECT_FALSE(setPresenter(before)) << "the empty presenter is installed";
        return;
    }
    test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    environment.unset("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    reportNetworkError(shownError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Network Error: " + shownText + "\n");
    EXPECT_EQ(calls, 1);
}

TEST(ReportNetworkError, WithoutADisplayWritesOneLineAndReturns) {
    if (!boxWithoutDisplayIsALine) {
        GTEST_SKIP() << "the box is MessageBoxW here, which writes no line; "
                        "windows_message_box shows and dismisses the real one";
    }
    test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    environment.set("WAYLAND_DISPLAY", "");  // set but empty is no display either
    for (const ReportCase& c : std::vector<ReportCase>{
             {"lookup result", platform::resolverError(EAI_NONAME),
              "Network Error: " + lookupText(EAI_NONAME) + "\n"},
             {"socket error",
              {ENETUNREACH, std::system_category()},
              "Network Error: Network is unreachable\n"},
             {"no text", {99999, std::system_category()}, ""},
         }) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        reportNetworkError(c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text);
    }
}

}  // namespace
}  // namespace kavro::accesslogger::network
