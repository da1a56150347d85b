#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "accesslogger/export.h"

namespace kavro::accesslogger {

/// The wire contract. A record travels as one UDP datagram of 1 to
/// largestRecordSize bytes: its recordFieldCount payload fields joined by
/// "|". A receiver drops a longer datagram (it would arrive cut), and one
/// that does not split into exactly recordFieldCount fields.
inline constexpr std::size_t largestRecordSize = 4095;
inline constexpr std::size_t recordFieldCount = 6;

/// What a host says of a record that is too long to be sent.
inline constexpr std::string_view oversizeRecordText =
    "longer than 4095 bytes, more than a datagram that peers accept";

/// One file-access record. The six payload fields travel on the wire; the
/// receiver fills in `sourceIp` and `sourceHost`. The field order is part of
/// the interface: hosts read the structure directly.
struct Message {
    std::string item1;
    std::string item2;
    std::string item3;
    std::string item4;
    std::string item5;
    std::string item6;
    std::string sourceIp;    ///< the sender's address text, as given to unpack()
    std::string sourceHost;  ///< the sender's host name; empty when the lookup failed
};

/// Returns the wire text of a record: item1 to item6 joined by "|", with
/// nothing before, between or after them.
ACCESSLOGGER_API std::string pack(const Message& message);

/// Reads a received record. `text` is read up to its first NUL byte and must
/// split into exactly six "|"-separated pieces (an empty piece after a final
/// "|" does not count). On success the six payload fields, `sourceIp` (the
/// given `sourceAddress`, verbatim) and `sourceHost` (its reverse lookup) are
/// replaced and true is returned. Otherwise `message` is left untouched, no
/// lookup is made and false is returned.
ACCESSLOGGER_API bool unpack(const char* text, const char* sourceAddress, Message& message);

}  // namespace kavro::accesslogger
