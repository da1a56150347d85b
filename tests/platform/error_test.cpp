#include "platform/error.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace kavro::accesslogger::platform {
namespace {

TEST(ResolverError, SystemErrorBecomesItsErrno) {
    errno = EMFILE;
    const std::error_code code = resolverError(EAI_SYSTEM);
    EXPECT_EQ(code, std::error_code(EMFILE, std::system_category()));
    EXPECT_EQ(systemText(code), "Too many open files");
}

// With errno lost the failure must not turn into error code 0, which reads as
// success.
TEST(ResolverError, SystemErrorWithoutErrnoStaysAFailure) {
    errno = 0;
    const std::error_code code = resolverError(EAI_SYSTEM);
    EXPECT_TRUE(code);
    EXPECT_EQ(code.category(), resolverCategory());
    EXPECT_EQ(systemText(code), gai_strerror(EAI_SYSTEM));
}

TEST(ResolverError, OtherResultsKeepTheirCode) {
    for (const int result : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_FAMILY, EAI_ADDRFAMILY}) {
        const std::error_code code = resolverError(result);
        EXPECT_EQ(code.value(), result);
        EXPECT_EQ(code.category(), resolverCategory());
        EXPECT_EQ(systemText(code), gai_strerror(result));
    }
}

}  // namespace
}  // namespace kavro::accesslogger::platform
