#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accesslogger/message.h"
#include "columns.h"

namespace kavro::accesslogger::hostkit {

/// The six fields of a record in their order on the wire, as pointers into
/// it (to const when the record is): the one list that every loop over the
/// fields uses.
template <class Record>
auto fieldsOf(Record& message) -> std::array<decltype(&message.item1), recordFieldCount> {
    return {&message.item1, &message.item2, &message.item3,
            &message.item4, &message.item5, &message.item6};
}

/// A record as the monitor keeps it after onMessage has returned.
struct DeliveredRecord {
    Message message;
    /// The controller's running number: it starts again at 0 with every
    /// start of the host.
    std::uint32_t number = 0;
    std::chrono::system_clock::time_point deliveredAt;
    /// The store's id of a record read from the store; 0 for one that was
    /// not (ids start at 1).
    std::int64_t storeId = 0;
};

/// The name of a column in machine-read exports (a CSV header, a JSON key):
/// "number", "time", "sender", "name", "item1" … "item6" (columnTable).
std::string_view columnKey(Column column);

/// The received text behind a column from the sender's address on; nullptr
/// for the number and the time.
const std::string* messageField(const Message& message, Column column);

/// Returns `field` safe for a terminal and for tab-separated output: a
/// backslash becomes "\\", tab, line feed and carriage return "\t", "\n",
/// "\r", every other control character (C0, DEL, and C1 written in UTF-8) and
/// every byte that is not part of valid UTF-8 "\xNN" per byte. Characters
/// that are shown as nothing or change how the text is shown without being
/// seen become "\uNNNN" (four lower-case hex digits), or "\UNNNNNNNN" (eight)
/// above U+FFFF: every Default_Ignorable_Code_Point of Unicode (bidirectional
/// controls and marks, zero-width characters, variation selectors, tag
/// characters, Hangul fillers, the soft hyphen, U+034F, U+180B-U+180F, ...:
/// default_ignorable.h) and the line and paragraph separators U+2028 and
/// U+2029. Everything else, valid multi-byte UTF-8 included, is kept.
std::string escapeField(std::string_view field);

/// The inverse of escapeField; nullopt when `text` holds an escape that
/// escapeField never writes.
std::optional<std::string> unescapeField(std::string_view text);

/// Turns one input line into the six payload fields of `message`. The line
/// must split at "|" into exactly six pieces (a final "|" adds no piece), as a
/// receiver will read it; a trailing carriage return is dropped first.
/// Returns an explanation when the line is no record, the empty text when it
/// is one.
std::string recordFromLine(std::string_view line, Message& message);

/// The datagram text of a record: pack(), plus a final "|" when the sixth
/// field is empty. Without it "a|b|c|d|e|" would reach the peers, and a
/// receiver reads that as five fields (a final "|" adds no piece) and drops it.
std::string wireText(const Message& message);

/// The local time of `when`: "HH:MM:SS.mmm", or with `withDate`
/// "YYYY-MM-DDTHH:MM:SS.mmm+hhmm".
std::string localTime(std::chrono::system_clock::time_point when, bool withDate);

/// The number of characters that escaped text shows: one per code point
/// (escaped text is valid UTF-8 without control characters).
std::size_t displayWidth(std::string_view text);

/// The text of one column, escaped: the time of day, or with `withDate` the
/// date, time and offset of localTime.
std::string columnText(const DeliveredRecord& record, Column column, bool withDate);

/// One tab-separated line, without its line end: number, local time with
/// date, source address, source host and the six fields, all escaped.
std::string tsvLine(const DeliveredRecord& record);

/// Aligned lines. A column grows to the widest value it has shown (up to a
/// limit), so lines line up once the widths have settled.
class TextLayout {
  public:
    /// With `withDates`, the time of delivery carries its date,
    /// "YYYY-MM-DD HH:MM:SS.mmm": stored records span days, what arrives
    /// live is of today.
    explicit TextLayout(bool withDates = false);

    /// One line, without its line end.
    std::string line(const DeliveredRecord& record);

  private:
    std::array<std::size_t, columnCount> widths{};
    bool dated;
};

}  // namespace kavro::accesslogger::hostkit
