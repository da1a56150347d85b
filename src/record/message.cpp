#include "accesslogger/message.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "accesslogger/network_helper.h"
#include "record/split.h"

namespace kavro::accesslogger {

std::string pack(const Message& message) {
    std::string text;
    // The 5 counts the separators, so the appends need no further allocation.
    text.reserve(message.item1.size() + message.item2.size() + message.item3.size() +
                 message.item4.size() + message.item5.size() + message.item6.size() + 5);
    text.append(message.item1).append(1, '|');
    text.append(message.item2).append(1, '|');
    text.append(message.item3).append(1, '|');
    text.append(message.item4).append(1, '|');
    text.append(message.item5).append(1, '|');
    text.append(message.item6);
    return text;
}

bool unpack(const char* text, const char* sourceAddress, Message& message) {
    // Views of `text`: a record that is taken costs no allocation beyond
    // what the fields themselves need, and a message that is filled again
    // and again keeps its strings' storage.
    std::string_view pieces[recordFieldCount];
    if (record::splitViews(text, std::strlen(text), '|', pieces, recordFieldCount) !=
        recordFieldCount) {
        return false;
    }
    // Copied before any field changes: the caller may pass a field of this
    // very record as the sender address.
    std::string source(sourceAddress);
    // `text` may lie in a field of this very record too. The only write into
    // that field's storage is its own piece, which already fits there (no
    // reallocation) and moves towards the start: it overwrites no byte of a
    // later piece.
    std::string* const fields[recordFieldCount] = {&message.item1, &message.item2, &message.item3,
                                                   &message.item4, &message.item5, &message.item6};
    for (std::size_t i = 0; i < recordFieldCount; ++i) {
        fields[i]->assign(pieces[i]);
    }
    message.sourceIp = std::move(source);
    message.sourceHost = network::helper::hostnameFromIp(message.sourceIp);
    return true;
}

}  // namespace kavro::accesslogger
