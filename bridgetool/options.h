#pragma once
// bridgetool's command line: which command, on which drive, with which options, and the exit
// codes every command ends with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kExitPassed = 0;
inline constexpr int kExitCheckFailed = 1;  // the data read back differs, no tag to read
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDevice = 3;       // no enclosure or drive, a device error

enum class ToolCommand { kList, kCapacity, kDiskTest, kReadTag, kRecords };

inline constexpr const char* kDefaultIdentify = "b719";

struct ToolOptions {
    ToolCommand command = ToolCommand::kList;
    std::optional<unsigned> drive;  // taken as it is; otherwise slot 0 of the search
    std::string identify = kDefaultIdentify;
    bool json = false;
    bool quiet = false;             // disk-test: no progress
    int sizeMb = 0;                 // disk-test
    std::optional<std::uint64_t> seed;
    bool watch = false;             // read-tag
    std::string database;           // records: the ODBC connection string
    std::string since;              // records: YYYY-MM-DD, or empty for all
};

struct ParsedCommandLine {
    enum Kind { kRun, kHelp, kUsageError };
    Kind kind = kUsageError;
    ToolOptions options;
    std::string text;  // kHelp: the help text; kUsageError: one line that says what is wrong
};

// `args` without the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);
