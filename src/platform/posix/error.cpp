#include "platform/error.h"

#include <locale.h>
#include <netdb.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

namespace kavro::accesslogger::platform {
namespace {

class ResolverCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int result) const override { return gai_strerror(result); }
};

// glibc answers an error number it does not know with "Unknown error N".
bool isGenericAnswer(std::string_view text) {
    return text.empty() || text.starts_with("Unknown error");
}

// Whether the system knows the code, decided in the C locale: under a host's
// translated locale the generic answer is not "Unknown error N" any more.
bool isKnownErrorNumber(int value) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{}) {
        return !isGenericAnswer(std::system_category().message(value));
    }
    return !isGenericAnswer(::strerror_l(value, cLocale));
}

// gai_strerror gives every code it does not know one and the same text,
// translated or not; no lookup result is INT_MIN.
bool isKnownResolverResult(int result) {
    return std::string_view(gai_strerror(result)) != gai_strerror(INT_MIN);
}

}  // namespace

const std::error_category& resolverCategory() {
    static const ResolverCategory category;
    return category;
}

std::error_code resolverError(int result) {
    // A system error whose errno got lost stays a lookup failure: an errno of
    // 0 would read as success.
    if (result == EAI_SYSTEM && errno != 0) {
        return {errno, std::system_category()};
    }
    return {result, resolverCategory()};
}

std::error_code addressInUse() { return {EADDRINUSE, std::system_category()}; }

std::string systemText(const std::error_code& code) {
    const std::error_category& category = code.category();
    if (category == resolverCategory()) {
        if (!isKnownResolverResult(code.value())) {
            return {};
        }
    } else if (category == std::system_category() || category == std::generic_category()) {
        if (!isKnownErrorNumber(code.value())) {
            return {};
        }
    }
    std::string text = code.message();
    if (isGenericAnswer(text)) {
        return {};
    }
    return text;
}

}  // namespace kavro::accesslogger::platform
