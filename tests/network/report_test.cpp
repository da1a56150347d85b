#include "network/report.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "support/report_recorder.h"
#include "support/scoped_environment.h"

namespace kavro::accesslogger::network {
namespace {

struct ReportCase {
    const char* name;
    std::error_code code;
    std::string text;  // empty: nothing is shown
};

TEST(ReportNetworkError, ShowsTheSystemTextOrNothing) {
    const std::vector<ReportCase> cases = {
        {"socket error", {EADDRINUSE, std::system_category()}, "Address already in use"},
        {"portable errno", std::make_error_code(std::errc::address_in_use),
         "Address already in use"},
        {"lookup result", platform::resolverError(EAI_NONAME), gai_strerror(EAI_NONAME)},
        {"lookup result, temporary", platform::resolverError(EAI_AGAIN), gai_strerror(EAI_AGAIN)},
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
    reportNetworkError({ECONNREFUSED, std::system_category()});
    EXPECT_EQ(calls, 1);

    // With the empty presenter the platform's box is back: here, with no
    // display, the line on standard error.
    setPresenter(before);
    test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    environment.unset("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    reportNetworkError({ECONNREFUSED, std::system_category()});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Network Error: Connection refused\n");
    EXPECT_EQ(calls, 1);
}

TEST(ReportNetworkError, WithoutADisplayWritesOneLineAndReturns) {
    test::ScopedEnvironment environment;
    environment.unset("DISPLAY");
    environment.set("WAYLAND_DISPLAY", "");  // set but empty is no display either
    for (const ReportCase& c : std::vector<ReportCase>{
             {"lookup result", platform::resolverError(EAI_NONAME),
              std::string("Network Error: ") + gai_strerror(EAI_NONAME) + "\n"},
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
