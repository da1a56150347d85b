/*
 * Joins six fields into one '|'-separated line and cuts such a line back into a record, adding the
 * sender's address and host name.
 */
#include "accesslogger/message.h"

#include <cstring>
#include <utility>
#include <vector>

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
    std::vector<std::string> pieces;
    pieces.reserve(recordFieldCount + 1);
    record::split(text, std::strlen(text), '|', pieces);
    // Checked before the first write, so a refused text leaves the record as it was.
    // "a|b|c|d|e|f|" still passes: split() yields no piece after a final separator.
    if (pieces.size() != recordFieldCount) {
        return false;
    }
    // Copied before any field changes: the caller may pass a field of this
    // very record as the sender address.
    std::string source(sourceAddress);
    message.item1 = std::move(pieces[0]);
    message.item2 = std::move(pieces[1]);
    message.item3 = std::move(pieces[2]);
    message.item4 = std::move(pieces[3]);
    message.item5 = std::move(pieces[4]);
    message.item6 = std::move(pieces[5]);
    message.sourceIp = std::move(source);
    // Reads the stored field, because source has been moved from by now.
    message.sourceHost = network::helper::hostnameFromIp(message.sourceIp);
    return true;
}

}  // namespace kavro::accesslogger
