#include "platform/error.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kavro::accesslogger::platform {
namespace {

class ResolverCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int result) const override { return gai_strerror(result); }
};

// glibc answers codes it does not know with a generic text; that is no text.
bool isGenericAnswer(std::string_view text) {
    return text.empty() || text.starts_with("Unknown error") ||
           text.starts_with("Unknown system error");
}

}  // namespace

const std::error_category& resolverCategory() {
    static const ResolverCategory category;
    return category;
}

std::error_code resolverError(int result) {
    if (result == EAI_SYSTEM) {
        return {errno, std::system_category()};
    }
    return {result, resolverCategory()};
}

std::error_code lastSocketError() { return {errno, std::system_category()}; }

std::string systemText(const std::error_code& code) {
    std::string text = code.message();
    if (isGenericAnswer(text)) {
        return {};
    }
    return text;
}

}  // namespace kavro::accesslogger::platform
