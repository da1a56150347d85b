#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavro::accesslogger::monitor {

/// Output for an answer that a scan finds bit by bit. Line by line (for a
/// terminal, so that a person sees a sparse answer as it is found) every line
/// goes out at once; otherwise (a pipe, a file, where a write per line would
/// cost more than the scan) in blocks of `blockSize`, but the first line at
/// once.
class AnswerOutput {
  public:
    static constexpr std::size_t blockSize = 65536;

    AnswerOutput(std::FILE* stream, bool lineByLine) : file(stream), perLine(lineByLine) {}

    void line(std::string_view text) {
        pending.append(text);
        pending += '\n';
        if (perLine || first || pending.size() >= blockSize) {
            first = false;
            write();
        }
    }

    /// Writes what is left; false when any write failed.
    bool finish() {
        write();
        return !failed;
    }

    bool hasFailed() const { return failed; }

  private:
    void write() {
        if (!failed && !pending.empty()) {
            failed = std::fwrite(pending.data(), 1, pending.size(), file) != pending.size() ||
                     std::fflush(file) != 0;
        }
        pending.clear();
    }

    std::FILE* const file;
    const bool perLine;
    bool first = true;
    bool failed = false;
    std::string pending;
};

}  // namespace kavro::accesslogger::monitor
