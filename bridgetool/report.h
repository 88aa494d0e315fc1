#pragma once
// What a command has to say: its exit code, the lines of its text output, the same facts as one
// JSON object, and the one line of an error. A command fills both forms; the options choose which
// one is printed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "bridgetool/options.h"

using Json = nlohmann::ordered_json;

struct CommandReport {
    int exitCode = kExitPassed;
    std::vector<std::string> lines;  // standard output, text form
    Json json = Json::object();      // standard output, JSON form (exit_code and error are added)
    std::string error;               // one line on standard error (and "error" in the JSON)

    // Ends the command with this exit code and error line.
    CommandReport& Fail(int code, std::string line);
};

// Where a command's reports go.
struct ReportSink {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
};

// Prints the report: the text lines or the JSON object on standard output, the error line on
// standard error. In the JSON, bytes that are not UTF-8 become U+FFFD. Whether standard output took
// it shows in sink.out's state.
void Emit(const ReportSink& sink, CommandReport report);

// "64.0 MiB", "1.8 TiB": binary units, one decimal.
std::string FormatBytes(std::uint64_t bytes);
// Megabytes per second rounded to one decimal, as printed and as stored in the JSON.
double RoundedMBps(double mbps);
// "62 37 31 39", and the same bytes as text with '.' for what does not print.
std::string HexBytes(const std::uint8_t* bytes, std::size_t length);
std::string PrintableText(const std::uint8_t* bytes, std::size_t length);
