#pragma once

#include <string>

#include "record_format.h"

namespace kavro::accesslogger::desktop {

/// The forms of an export. Every field is escaped as the monitor escapes it
/// (escapeField: a backslash doubled, control characters and bytes that are
/// not UTF-8 as "\xNN", characters that hide text as "\uNNNN"), so that the
/// file is valid UTF-8 and unescapeField gives back the bytes received.
enum class ExportFormat {
    tsv,  ///< the monitor's --format tsv lines
    /// RFC 4180: a header line, fields quoted where needed, CRLF line ends. A
    /// field that starts with = + - @ ' or a tab or CR is written with one
    /// more ' in front, so that a spreadsheet shows it as text and never runs
    /// it as a formula; remove one leading ' of such a field to read it back.
    csv,
    jsonLines,  ///< one JSON object a line, keyed by hostkit::columnKey
};

/// The first line of an export, with its line end; empty when the form has none.
std::string exportHeader(ExportFormat format);

/// One record, with its line end.
std::string exportLine(ExportFormat format, const hostkit::DeliveredRecord& record);

}  // namespace kavro::accesslogger::desktop
