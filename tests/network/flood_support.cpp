/*
 * Builds numbered records whose content follows entirely from their sequence number, spoils some
 * of them in seven ways, and recognises intact ones when they come back. Because recordWith is
 * deterministic, sentWhole needs no list of what was sent: it reads the number from item1,
 * rebuilds the record and compares. floodDatagrams mixes both kinds in a repeatable order, and
 * sentinels, which carry a mark instead of a number, tell a waiting test how far the listener has
 * got.
 */
#include "flood_support.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

namespace kavro::accesslogger::flood {
namespace {

constexpr std::string_view sentinelMark = "end-of-flood";

// Sequence numbers of malformed datagrams that look like records: far above
// any well-formed one, so that one of them coming through is seen.
constexpr std::uint64_t malformedSequenceBase = 1'000'000'000;

std::uint32_t checksum(std::string_view text) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : text) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed and would
        // change the upper hash bits.
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

std::string firstFive(const Message& m) {
    return m.item1 + "|" + m.item2 + "|" + m.item3 + "|" + m.item4 + "|" + m.item5;
}

std::string hex(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The checksum comes last because it covers item1 to item5. Sequence 103 gives "2026-12-22
// 10:13:00", "ws-6.example.test" and "CLOSE".
Message recordWith(std::uint64_t sequence, std::string path) {
    Message m;
    m.item1 = std::to_string(sequence);
    m.item2 = "2026-12-22 10:" + std::to_string(10 + sequence % 50) + ":00";
    m.item3 = "ws-" + std::to_string(sequence % 97) + ".example.test";
    m.item4 = sequence % 2 == 0 ? "OPEN_RW" : "CLOSE";
    m.item5 = std::move(path);
    m.item6 = hex(checksum(firstFive(m)));
    return m;
}

std::string malformed(std::size_t index, std::mt19937& random) {
    const std::uint64_t sequence = malformedSequenceBase + index;
    switch (index % 7) {
        case 0: {  // five fields
            std::string text = pack(wellFormed(sequence));
            return text.substr(0, text.rfind('|'));
        }
        case 1:  // seven fields
            return pack(wellFormed(sequence)) + "|extra";
        case 2:  // empty
            return {};
        case 3: {  // exactly 4096 bytes: one more than the listener takes
            // A first packing with a 4096-byte path measures the rest of the record. If that is 70
            // bytes, the second path gets 4026. The checksum differs but always has eight digits,
            // so the total stays 4096.
            std::string text = pack(recordWith(sequence, std::string(4096, 'x')));
            Message m = recordWith(sequence, std::string(4096 - (text.size() - 4096), 'x'));
            return pack(m);
        }
        case 4:  // well over 4096 bytes
            return pack(recordWith(sequence, std::string(6000 + index % 1000, 'y')));
        case 5: {  // a NUL inside the third field: three fields before it
            std::string text = pack(wellFormed(sequence));
            const std::size_t second = text.find('|', text.find('|') + 1);
            text.insert(second + 2, 1, '\0');
            return text;
        }
        default: {  // random bytes, no separator among them
            std::uniform_int_distribution<int> length(1, 3000);
            std::uniform_int_distribution<int> byte(0, 255);
            std::string text(static_cast<std::size_t>(length(random)), '\0');
            for (char& c : text) {
                c = static_cast<char>(byte(random));
                if (c == '|') {
                    c = '#';
                }
            }
            return text;
        }
    }
}

}  // namespace

Message wellFormed(std::uint64_t sequence) {
    return recordWith(sequence, "C:\\share\\" + std::string(sequence % 300, 'f') + ".docx");
}

Message sentinel() {
    // item1 is replaced after the checksum was taken, so item6 does not match the fields.
    Message m = recordWith(0, "sentinel");
    m.item1 = std::string(sentinelMark);
    return m;
}

bool isSentinel(const Message& message) { return message.item1 == sentinelMark; }

std::optional<std::uint64_t> sentWhole(const Message& message, std::uint64_t limit) {
    std::uint64_t sequence = 0;
    const char* const end = message.item1.data() + message.item1.size();
    const auto [at, error] = std::from_chars(message.item1.data(), end, sequence);
    // The whole of item1 must be digits, so "12x" fails; the limit itself is already out of range.
    if (error != std::errc() || at != end || sequence >= limit) {
        return std::nullopt;
    }
    if (message.item6 != hex(checksum(firstFive(message))) ||
        pack(message) != pack(wellFormed(sequence))) {
        return std::nullopt;
    }
    return sequence;
}

std::vector<std::string> floodDatagrams(std::size_t total, std::uint64_t firstSequence,
                                        std::uint64_t& wellFormedCount) {
    std::mt19937 random(20261222);
    std::vector<std::string> datagrams;
    datagrams.reserve(total);
    wellFormedCount = 0;
    for (std::size_t i = 0; i < total; ++i) {
        // Indices 2, 5, 8 and so on are malformed, and i / 3 numbers them 0, 1, 2 to step through
        // the seven kinds. A total of 100 gives 33 malformed and 67 well-formed records, the
        // latter numbered without gaps.
        if (i % 3 == 2) {
            datagrams.push_back(malformed(i / 3, random));
        } else {
            datagrams.push_back(pack(wellFormed(firstSequence + wellFormedCount)));
            ++wellFormedCount;
        }
    }
    return datagrams;
}

CountingController::~CountingController() { setListening(false); }

void CountingController::pushMessage(const Message& message) {
    // The base call comes first, so whoever sees a counter rise knows that it has already returned
    // for that record.
    AccessLoggerController::pushMessage(message);
    if (isSentinel(message)) {
        sentinels.fetch_add(1);
    }
    pushed.fetch_add(1);
}

bool sendSentinelUntil(const UdpSender& sender, const std::function<bool()>& seen) {
    const auto deadline = test::Clock::now() + std::chrono::seconds(60);
    const std::string text = pack(sentinel());
    while (test::Clock::now() < deadline) {
        // A failed or lost send is simply repeated in the next round, so several sentinels may
        // arrive.
        sender.trySend(text);
        if (waitUntil(seen, std::chrono::milliseconds(500))) {
            return true;
        }
    }
    return false;
}

}  // namespace kavro::accesslogger::flood
