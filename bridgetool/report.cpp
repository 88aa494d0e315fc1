/*
 * Prints a finished CommandReport in one of two forms and holds the small formatters the commands
 * share. Emit writes either one JSON object or the text lines to sink.out; an error goes to
 * sink.err in both forms, so it never mixes with the text lines.
 */
#include "bridgetool/report.h"

#include <cmath>
#include <cstdio>
#include <utility>

// Returns the report itself so a caller can fail and emit in one expression.
CommandReport& CommandReport::Fail(int code, std::string line) {
    exitCode = code;
    error = std::move(line);
    return *this;
}

void Emit(const ReportSink& sink, CommandReport report) {
    if (sink.json) {
        // Added to Emit's own copy, so the caller's report is unchanged.
        report.json["exit_code"] = report.exitCode;
        if (!report.error.empty()) report.json["error"] = report.error;
        // Texts from the command line and from devices need not be UTF-8; JSON must be.
        sink.out << report.json.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        for (const std::string& line : report.lines) sink.out << line << '\n';
    }
    sink.out.flush();
    if (!report.error.empty()) sink.err << "bridgetool: " << report.error << std::endl;
}

std::string FormatBytes(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at PiB, the last unit. 1536 becomes "1.5 KiB".
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

double RoundedMBps(double mbps) { return std::round(mbps * 10) / 10; }

std::string HexBytes(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    char hex[4];
    for (std::size_t i = 0; i < length; ++i) {
        // No space before the first byte: 0A and FF give "0A FF".
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += hex;
    }
    return text;
}

std::string PrintableText(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    return text;
}
