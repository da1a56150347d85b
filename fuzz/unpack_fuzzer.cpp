// unpack over any bytes, NUL included: a record is accepted exactly when the
// text up to its first NUL splits into six pieces, the accepted fields joined
// by "|" give that text back (less at most one final "|"), and a rejected
// record leaves the message as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "accesslogger/message.h"
#include "fuzz_check.h"
#include "network/report.h"

namespace {

using kavro::accesslogger::Message;

// A numeric sender whose reverse lookup every hosts file answers, so that no
// lookup leaves the machine.
constexpr const char* sender = "127.0.0.1";

std::size_t expectedPieces(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    std::size_t separators = 0;
    for (const char c : text) {
        separators += c == '|' ? 1 : 0;
    }
    return separators + 1 - (text.back() == '|' ? 1 : 0);
}

bool silenced = [] {
    kavro::accesslogger::network::setPresenter([](const std::string&, const std::string&) {});
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text(bytes.c_str());  // up to the first NUL

    Message message;
    message.item1 = "untouched";
    message.sourceHost = "untouched";
    const bool accepted = kavro::accesslogger::unpack(bytes.c_str(), sender, message);

    FUZZ_CHECK(accepted == (expectedPieces(text) == 6));
    if (!accepted) {
        FUZZ_CHECK(message.item1 == "untouched" && message.item2.empty() && message.item6.empty() &&
                   message.sourceIp.empty() && message.sourceHost == "untouched");
        return 0;
    }
    const std::string joined = kavro::accesslogger::pack(message);
    FUZZ_CHECK(joined == text || joined + "|" == text);
    FUZZ_CHECK(message.sourceIp == sender);
    return 0;
}
