// split over any bytes: the first byte chooses the separator, the rest is the
// text. The pieces joined by the separator give the text back, less at most
// one final separator; no piece holds a separator; what the list held before
// stays in front.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "record/split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char separator = static_cast<char>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> pieces{"held"};
    kavro::accesslogger::record::split(text.data(), text.size(), separator, pieces);
    FUZZ_CHECK(!pieces.empty() && pieces.front() == "held");

    std::string joined;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        FUZZ_CHECK(pieces[i].find(separator) == std::string::npos);
        if (i > 1) {
            joined += separator;
        }
        joined += pieces[i];
    }
    if (!text.empty() && text.back() == separator) {
        FUZZ_CHECK(joined + separator == text);
    } else {
        FUZZ_CHECK(joined == text);
    }
    // The empty text is the only one with no pieces.
    FUZZ_CHECK((pieces.size() == 1) == text.empty());
    return 0;
}
