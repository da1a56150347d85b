// Turns the collector's rows into the monitor's tab-separated lines, with the
// monitor's own escaping, so that what the collector stored and what a
// monitor showed for the same datagrams compare line for line.
//
// Reads one row a line on standard input: the store id, received_us, then
// the sender, the name and the six fields, each in hexadecimal (as psql
// prints encode(..., 'hex')), all separated by tabs. Writes tsvLine() of
// each; exits 1 on a line that is no such row.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_format.h"

namespace {

using kavro::accesslogger::hostkit::DeliveredRecord;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::uint64_t> fromDecimal(std::string_view text) {
    if (text.empty() || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string_view::npos;
         tab = line.find('\t', start)) {
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

std::optional<DeliveredRecord> rowFromLine(std::string_view line) {
    const std::vector<std::string_view> cells = columns(line);
    if (cells.size() != 10) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> id = fromDecimal(cells[0]);
    const std::optional<std::uint64_t> receivedUs = fromDecimal(cells[1]);
    std::vector<std::string> texts;
    for (std::size_t i = 2; i < cells.size(); ++i) {
        std::optional<std::string> bytes = fromHex(cells[i]);
        if (!bytes) {
            return std::nullopt;
        }
        texts.push_back(std::move(*bytes));
    }
    if (!id || !receivedUs) {
        return std::nullopt;
    }
    DeliveredRecord record;
    // The monitor's number column is 32 bits wide; a store id beyond it
    // shows modulo 2^32, as the monitor's own count would wrap.
    record.number = static_cast<std::uint32_t>(*id);
    record.deliveredAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(*receivedUs)));
    record.message.sourceIp = std::move(texts[0]);
    record.message.sourceHost = std::move(texts[1]);
    record.message.item1 = std::move(texts[2]);
    record.message.item2 = std::move(texts[3]);
    record.message.item3 = std::move(texts[4]);
    record.message.item4 = std::move(texts[5]);
    record.message.item5 = std::move(texts[6]);
    record.message.item6 = std::move(texts[7]);
    return record;
}

}  // namespace

int main() {
    std::string line;
    std::string out;
    std::uint64_t lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        const std::optional<DeliveredRecord> record = rowFromLine(line);
        if (!record) {
            std::fprintf(stderr, "collector-tsv: line %llu is no row of the collector\n",
                         static_cast<unsigned long long>(lineNumber));
            return 1;
        }
        out = kavro::accesslogger::hostkit::tsvLine(*record);
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
