/*
 * Converts records between their forms: input line, datagram text, escaped text for people and
 * exports, and aligned columns. Output takes one path: columnText picks a column's value and
 * passes received text through escapeField, and tsvLine and TextLayout only join or pad the
 * result. unescapeField leads back from escaped text and shares the hex digits and the test for
 * hidden characters with the escaping side, so the two must change together. Nothing is shared
 * between calls except the column widths, which each TextLayout keeps for itself.
 */
#include "record_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "default_ignorable.h"

namespace kavro::accesslogger::hostkit {
namespace {

// Lower case only: hexValue refuses upper-case digits, so changing these would make escaped text
// unreadable to unescapeField.
constexpr char hexDigits[] = "0123456789abcdef";

// The high half of the byte comes first: 0x1b becomes "\x1b".
void appendHexEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0f];
}

// The length of the valid UTF-8 sequence at `text[at]` whose lead byte is at
// least 0x80, or 0 when the bytes there are no valid sequence (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    // The cast matters where char is signed: a byte such as 0xc3 would otherwise be negative and
    // fail the range checks below.
    const auto byte = [&](std::size_t offset) {
        return static_cast<unsigned char>(text[at + offset]);
    };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The range allowed for the second byte. It is the only one that depends on the lead byte;
    // later bytes may be anything from 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of characters below
    // U+0080.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would encode something under U+0800, which is
        // overlong; after 0xed one above 0x9f would give a surrogate.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // After 0xf0 a second byte below 0x90 would be overlong (under U+10000); after 0xf4 one
        // above 0x8f would pass U+10FFFF.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The length test has to stay first: it keeps byte(1) and the loop below from reading past the
    // end when a sequence is cut off.
    if (at + length > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t offset = 2; offset < length; ++offset) {
        if (byte(offset) < 0x80 || byte(offset) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// Characters that a renderer shows as nothing, or that change how the text
// around them is shown without being seen themselves: every
// Default_Ignorable_Code_Point of Unicode (the bidirectional controls and
// marks, zero-width characters, variation selectors, tag characters, the
// Hangul fillers, the soft hyphen, ...; default_ignorable.h, generated from
// Unicode's own table) and the line and paragraph separators U+2028 and
// U+2029. A sender could make one path look like another with them.
bool isHidden(char32_t c) {
    if (c == 0x2028 || c == 0x2029) {
        return true;
    }
    const auto* const end = std::end(defaultIgnorableCodePoints);
    // upper_bound finds the first range that starts after `c`, so only the range just before it
    // can hold `c`. This needs the table sorted by `first` and without overlaps.
    const auto* const range =
        std::upper_bound(std::begin(defaultIgnorableCodePoints), end, c,
                         [](char32_t value, const CodePointRange& r) { return value < r.first; });
    // When `c` lies before the whole table there is no earlier range, and the first test stops
    // `range - 1` from being read.
    return range != std::begin(defaultIgnorableCodePoints) && c <= (range - 1)->last;
}

// The code point of the valid UTF-8 sequence of `length` bytes at `text[at]`.
char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t offset) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at + offset]));
    };
    // Indexed by the sequence's length; each mask keeps the payload bits of that length's lead
    // byte.
    constexpr char32_t leadMasks[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t c = byte(0) & leadMasks[length];
    for (std::size_t offset = 1; offset < length; ++offset) {
        // Each further byte adds six bits: e2 80 8b goes from 0x2 to 0x80 to 0x200b.
        c = (c << 6) | (byte(offset) & 0x3f);
    }
    return c;
}

// UTF-8 for the characters that escapeField writes as "\u" or "\U": all of
// them lie at U+0080 or above.
void appendUtf8(std::string& out, char32_t c) {
    // Each branch writes the lead byte and the middle bytes; the last byte has the same form for
    // every length and is written once at the end. U+00AD takes the first branch and becomes c2
    // ad.
    if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    }
    out += static_cast<char>(0x80 | (c & 0x3f));
}

// "\uNNNN" for a character of the Basic Multilingual Plane, "\UNNNNNNNN"
// above it, in lower-case hex digits.
void appendCodePointEscape(std::string& out, char32_t c) {
    const int digits = c <= 0xffff ? 4 : 8;
    out += digits == 4 ? "\\u" : "\\U";
    // Starts at the highest digit, a shift of 12 or 28, so leading zeros are written and the
    // length stays fixed: U+E0001 becomes "\U000e0001".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hexDigits[(c >> shift) & 0x0f];
    }
}

// Returns -1 for anything but a lower-case hex digit, which callers also use as the value of a
// digit missing at the end of the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// `width` is read and updated, so a column remembers its widest value for later lines. It must
// start no larger than `limit`. Text wider than the limit is still written whole: with width 12
// and limit 32, a text of 40 sets the width to 32 and gets no padding, and a following text of 10
// gets 22 blanks.
void appendPadded(std::string& out, const std::string& text, std::size_t& width, std::size_t limit,
                  bool alignRight) {
    const std::size_t shown = displayWidth(text);
    if (shown > width) {
        width = std::min(shown, limit);
    }
    // The comparison guards the unsigned subtraction, which would wrap to a huge count for text
    // wider than its column.
    const std::string padding(shown < width ? width - shown : 0, ' ');
    if (alignRight) {
        out += padding;
        out += text;
    } else {
        out += text;
        out += padding;
    }
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
        // once. A character that a terminal draws two cells wide also counts once.
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string escapeField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t at = 0; at < field.size();) {
        const auto byte = static_cast<unsigned char>(field[at]);
        // The backslash itself must be escaped, or a field holding the two characters "\t" would
        // look the same as one holding a tab.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            appendHexEscape(out, byte);
        } else if (byte >= 0x80) {
            const std::size_t length = utf8SequenceLength(field, at);
            // U+0080 to U+009F are encoded as c2 80 to c2 9f. They are valid UTF-8 but still
            // control characters, so both bytes are escaped: U+0085 becomes "\xc2\x85". Testing
            // the length first ensures that the second byte exists.
            const bool c1Control =
                length == 2 && byte == 0xc2 && static_cast<unsigned char>(field[at + 1]) < 0xa0;
            if (length == 0 || c1Control) {
                // One byte at a time: the next byte may start a valid sequence.
                const std::size_t escaped = c1Control ? 2 : 1;
                for (std::size_t i = 0; i < escaped; ++i) {
                    appendHexEscape(out, static_cast<unsigned char>(field[at + i]));
                }
                at += escaped;
            } else if (const char32_t c = decodeUtf8(field, at, length); isHidden(c)) {
                appendCodePointEscape(out, c);
                at += length;
            } else {
                out.append(field.substr(at, length));
                at += length;
            }
            // The branches for bytes from 0x80 up have already moved `at` by what they consumed,
            // so the step at the loop's end must be skipped.
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        ++at;
    }
    return out;
}

std::optional<std::string> unescapeField(std::string_view text) {
    std::string out;
    // Each case leaves `at` on the last character of its escape, and the loop's own step then
    // moves past it.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        // Moves on to the character after the backslash; a lone backslash at the end of the text
        // is refused.
        if (++at == text.size()) {
            return std::nullopt;
        }
        switch (text[at]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                const int high = at + 1 < text.size() ? hexValue(text[at + 1]) : -1;
                const int low = at + 2 < text.size() ? hexValue(text[at + 2]) : -1;
                if (high < 0 || low < 0) {
                    return std::nullopt;
                }
                // The byte is put back as it was, so the result need not be valid UTF-8, just as
                // the original field need not have been.
                out += static_cast<char>(high * 16 + low);
                at += 2;
                break;
            }
            case 'u':
            case 'U': {
                // Only what escapeField writes: four digits for the Basic
                // Multilingual Plane, eight above it, of a hidden character.
                const std::size_t digits = text[at] == 'u' ? 4 : 8;
                char32_t c = 0;
                for (std::size_t digit = 1; digit <= digits; ++digit) {
                    const int value = at + digit < text.size() ? hexValue(text[at + digit]) : -1;
                    if (value < 0) {
                        return std::nullopt;
                    }
                    // Eight hex digits fill exactly 32 bits, so this cannot overflow.
                    c = c * 16 + static_cast<char32_t>(value);
                }
                if (!isHidden(c) || (digits == 8) != (c > 0xffff)) {
                    return std::nullopt;
                }
                appendUtf8(out, c);
                at += digits;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The fields are written as the line is read, so after an error `message` may hold some of the new
// pieces. The source address and host are left alone.
std::string recordFromLine(std::string_view line, Message& message) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.find('\0') != line.npos) {
        return "a NUL byte would cut the record short";
    }
    const auto fields = fieldsOf(message);
    std::size_t count = 0;
    std::size_t position = 0;
    // A "|" at the very end leaves `position` equal to the size and ends the loop without another
    // piece. So "a|b|c|d|e|" has five pieces and is refused, while "a|b|c|d|e||" has six, the last
    // one empty.
    while (position < line.size()) {
        std::size_t end = line.find('|', position);
        if (end == line.npos) {
            end = line.size();
        }
        // Tested before the write below, which would otherwise go past the sixth pointer.
        if (count == fields.size()) {
            return "more than six \"|\"-separated fields";
        }
        *fields[count++] = std::string(line.substr(position, end - position));
        position = end + 1;
    }
    if (count != fields.size()) {
        return "fewer than six \"|\"-separated fields";
    }
    // Measures the text that is really sent, including the "|" that wireText may add.
    if (wireText(message).size() > largestRecordSize) {
        return std::string(oversizeRecordText);
    }
    return {};
}

std::string wireText(const Message& message) {
    std::string text = pack(message);
    if (message.item6.empty()) {
        text += '|';
    }
    return text;
}

std::string localTime(std::chrono::system_clock::time_point when, bool withDate) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
    std::tm local{};
    // Fills the caller's own `local`; plain localtime would use a buffer shared by the whole
    // process.
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, withDate ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &local);
    std::string text = stamp;
    char fraction[8];
    // Padded with zeros to three digits, so 7 milliseconds read ".007" and not ".7".
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis.count()));
    text += fraction;
    // strftime knows no milliseconds, so the offset needs a second pass to land behind them, as in
    // ".042+0200".
    if (withDate) {
        std::strftime(stamp, sizeof stamp, "%z", &local);
        text += stamp;
    }
    return text;
}

std::string_view columnKey(Column column) { return namesOf(column).key; }

// The pointer leads into `message` and is good only as long as that object lives unchanged.
const std::string* messageField(const Message& message, Column column) {
    switch (column) {
        case Column::number:
        case Column::time:
            return nullptr;
        case Column::sender:
            return &message.sourceIp;
        case Column::name:
            return &message.sourceHost;
        case Column::item1:
        case Column::item2:
        case Column::item3:
        case Column::item4:
        case Column::item5:
        case Column::item6:
            // Turns the column into an index from 0, item3 into 2 for example, which relies on
            // item1 to item6 following one another in the enum.
            return fieldsOf(message)[static_cast<std::size_t>(column) -
                                     static_cast<std::size_t>(Column::item1)];
    }
    return nullptr;
}

std::string columnText(const DeliveredRecord& record, Column column, bool withDate) {
    switch (column) {
        case Column::number:
            return std::to_string(record.number);
        case Column::time:
            return localTime(record.deliveredAt, withDate);
        default:
            // The dereference holds because the two columns without a text, number and time, are
            // handled above.
            return escapeField(*messageField(record.message, column));
    }
}

std::string tsvLine(const DeliveredRecord& record) {
    std::string line;
    for (const Column column : allColumns) {
        // Number is taken to be the first column, the one without a tab before it. Tabs inside
        // values arrive escaped, so every line has the same number of cells.
        if (column != Column::number) {
            line += '\t';
        }
        line += columnText(record, column, true);
    }
    return line;
}

TextLayout::TextLayout(bool withDates)
    : widths{5, withDates ? std::size_t{23} : std::size_t{12}, 15, 12, 1, 1, 1, 1, 1, 1},
      dated(withDates) {}

// Changes the stored widths, so the look of a line depends on the lines formatted before it by the
// same object.
std::string TextLayout::line(const DeliveredRecord& record) {
    // Long values widen their column only up to these limits, so that one odd
    // record does not push every later line off the screen.
    constexpr std::array<std::size_t, columnCount> limits{10, 23, 39, 32, 24, 24, 40, 24, 24, 24};
    std::array<std::string, columnCount> columns;
    for (const Column column : allColumns) {
        columns[static_cast<std::size_t>(column)] = columnText(record, column, false);
    }
    if (dated) {
        // columnText gave only the time of day; the date is put in front with a blank rather than
        // in the "T" form with an offset. Its 11 characters and the 12 of the time make the 23
        // that the dated column starts with.
        const std::time_t seconds = std::chrono::system_clock::to_time_t(record.deliveredAt);
        std::tm local{};
        localtime_r(&seconds, &local);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d ", &local);
        columns[static_cast<std::size_t>(Column::time)].insert(0, day);
    }
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i == columns.size() - 1) {
            out += columns[i];  // no trailing blanks
        } else {
            appendPadded(out, columns[i], widths[i], limits[i], i == 0);
            // The fields are set apart by " | ": "|" never occurs inside one.
            out += i >= static_cast<std::size_t>(Column::item1) ? " | " : "  ";
        }
    }
    return out;
}

}  // namespace kavro::accesslogger::hostkit
