#pragma once

#include <string>

#include "options.h"

namespace kavro::accesslogger::bench {

/// `report --results DIR --micro PROGRAM [--measure 0]`: runs the loopback
/// schedule of docs/performance.md (nine interleaved unpaced rounds of the
/// four receivers, the memory per queued record, the loss-free rates, paced
/// runs below saturation and a sweep of offered rates), each run a process
/// of this program (`self`) whose lines are added to DIR (start from an empty
/// one), unless --measure 0 takes the lines of the last run from DIR. Then writes from DIR's lines
/// and the micro-benchmarks' DIR/micro.json (PROGRAM is how the report names the micro-benchmark
/// program): DIR/report.md (the loopback sections), DIR/missed.md (the targets missed),
/// DIR/sweep-RECEIVER.dat and DIR/plot.env (the figures that the plot marks).
int runReport(const std::string& self, const Options& options);

}  // namespace kavro::accesslogger::bench
