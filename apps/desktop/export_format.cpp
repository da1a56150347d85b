#include "export_format.h"

#include <string_view>

namespace kavro::accesslogger::desktop {

using hostkit::Column;

namespace {

// A spreadsheet that opens the file evaluates a cell that starts with one of
// these as a formula; the apostrophe in front makes it text. A cell that
// starts with the apostrophe itself gets one more, so that taking off one
// leading apostrophe always gives the field back.
bool needsFormulaGuard(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r'").find(text.front()) != std::string_view::npos;
}

void appendCsv(std::string& out, const std::string& text) {
    const bool guarded = needsFormulaGuard(text);
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        if (guarded) {
            out += '\'';
        }
        out += text;
        return;
    }
    out += '"';
    if (guarded) {
        out += '\'';
    }
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// Escaped text holds no control characters: only the quote and the
// backslash need a JSON escape.
void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

}  // namespace

std::string exportHeader(ExportFormat format) {
    if (format != ExportFormat::csv) {
        return {};
    }
    std::string out;
    for (const Column column : hostkit::allColumns) {
        if (column != Column::number) {
            out += ',';
        }
        out += hostkit::columnKey(column);
    }
    return out + "\r\n";
}

std::string exportLine(ExportFormat format, const hostkit::DeliveredRecord& record) {
    std::string out;
    switch (format) {
        case ExportFormat::tsv:
            return hostkit::tsvLine(record) + '\n';
        case ExportFormat::csv:
            for (const Column column : hostkit::allColumns) {
                if (column != Column::number) {
                    out += ',';
                }
                appendCsv(out, hostkit::columnText(record, column, true));
            }
            return out + "\r\n";
        case ExportFormat::jsonLines:
            out += '{';
            for (const Column column : hostkit::allColumns) {
                if (column != Column::number) {
                    out += ',';
                }
                appendJsonString(out, std::string(hostkit::columnKey(column)));
                out += ':';
                if (column == Column::number) {
                    out += std::to_string(record.number);
                } else {
                    appendJsonString(out, hostkit::columnText(record, column, true));
                }
            }
            return out + "}\n";
    }
    return out;
}

}  // namespace kavro::accesslogger::desktop
