#include "export_format.h"

namespace kavro::accesslogger::desktop {

using hostkit::Column;

namespace {

void appendCsv(std::string& out, const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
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
