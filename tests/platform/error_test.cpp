/*
 * Checks how resolver result codes become error codes and which text those codes yield. The
 * resolver cases set errno where it matters, convert a result, then compare value, category and
 * text. The last case changes the process-wide locale and puts it back before it judges the texts.
 */
#include "platform/error.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "support/scoped_environment.h"

namespace kavro::accesslogger::platform {
namespace {

TEST(ResolverError, SystemErrorBecomesItsErrno) {
    // EAI_SYSTEM means that the cause is in errno, so errno is set right before the conversion.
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

// A host usually runs in the user's locale, where the generic answer is
// translated; it still counts as no text.
TEST(SystemText, GenericAnswerIsNoTextInATranslatedLocale) {
    // Copied, since a later setlocale call may overwrite the string returned here.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    test::ScopedEnvironment environment;
    environment.set("LANGUAGE", "de");
    // A failed setlocale leaves the locale unchanged, so this skip has nothing to restore.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    const std::string translated = std::strerror(99999);
    const std::string known = systemText({EADDRINUSE, std::system_category()});
    const std::string unknown = systemText({99999, std::system_category()});
    // Restored before the checks, because GTEST_SKIP returns from the test at once.
    std::setlocale(LC_ALL, saved.c_str());
    if (translated.starts_with("Unknown error")) {
        GTEST_SKIP() << "the C library's German messages are not installed";
    }
    EXPECT_EQ(unknown, "") << "the generic answer was '" << translated << "'";
    // Guards against passing merely because every text comes back empty.
    EXPECT_FALSE(known.empty());
}

}  // namespace
}  // namespace kavro::accesslogger::platform
