#pragma once

#include "options.h"

namespace kavro::accesslogger::bench {

/// The sender of the LAN benchmark, run in a workstation's namespace:
///   lan-send --to ADDRESS[,ADDRESS] --ports PORT[,PORT...] [--count N]
///            [--rate R] [--seconds S]
/// Every record (stamped in its first field) goes to every port, the
/// records alternately to each address; prints "sent N seconds S".
int runLanSender(const Options& options);

/// The receiver of the LAN benchmark, run in the receiver's namespace:
///   lan-receive [--reference bareLoop|lookupLoop --reference-port P
///               --reference-buffer BYTES] [--tail FILE [--tail-name NAME]]
///               [--seconds-max S] [--quiet-ms MS]
/// The library on port 8080, a reference loop beside it, and the lines that
/// another receiver writes to FILE, all counted the same way. Prints
/// "ready", then runs until its standard input ends and nothing has arrived
/// for the quiet period (or the maximum time has passed), and prints one
/// line per receiver.
int runLanReceiver(const Options& options);

}  // namespace kavro::accesslogger::bench
