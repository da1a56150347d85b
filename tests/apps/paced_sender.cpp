// paced_sender RATE COUNT: sends COUNT records from 127.0.0.1 to port 8080 of
// 127.0.0.1, RATE a second, and ends; the records' fifth field is their
// sequence number from 0. Never runs longer than twice the paced time plus
// five seconds. Prints how many datagrams it sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/udp.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const long rate = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (rate <= 0 || count <= 0) {
        std::fputs("usage: paced_sender RATE COUNT\n", stderr);
        return 2;
    }
    const kavro::accesslogger::test::UdpSender sender;
    const Clock::time_point start = Clock::now();
    const auto limit = std::chrono::duration<double>(
        static_cast<double>(count) / static_cast<double>(rate) * 2 + 5);
    long sent = 0;
    for (long i = 0; i < count && Clock::now() - start < limit; ++i) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(i) / static_cast<double>(rate)));
        if (due > Clock::now()) {
            std::this_thread::sleep_until(due);
        }
        const std::string record = "r|user" + std::to_string(i % 1000) + "|/srv/share/f" +
                                   std::to_string(i) + "|ws-1|" + std::to_string(i) + "|x";
        sent += sender.trySend(record) ? 1 : 0;
    }
    std::printf("%ld\n", sent);
    return 0;
}
