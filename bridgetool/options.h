#pragma once
// bridgetool's command line: which command, on which drive, with which options, and the exit
// codes every command ends with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kExitPassed = 0;
inline constexpr int kExitCheckFailed = 1;  // the data read back differs, no tag to read
inline constexpr int kExitUsage = 2;        // also a drive the system uses, refused without --force
// No enclosure or drive, a device error; also a result that could not be written to standard
// output, and any error the tool did not expect.
inline constexpr int kExitDevice = 3;
// identify, smart: the bridge takes no ATA PASS-THROUGH (it refuses both forms, or does not answer
// them in time), so the disk behind it cannot be asked; no fault of the unit as such.
inline constexpr int kExitNoAtaPassThrough = 4;

enum class ToolCommand { kList, kCapacity, kDiskTest, kProbe, kReadTag, kRecords, kSerial, kIdentify, kSmart };

inline constexpr const char* kDefaultIdentify = "b719";

struct ToolOptions {
    ToolCommand command = ToolCommand::kList;
    std::optional<unsigned> drive;  // taken as it is; otherwise slot 0 of the search
    std::string identify = kDefaultIdentify;
    bool json = false;
    bool quiet = false;             // disk-test: no progress
    bool force = false;             // disk-test, probe --drive: also a drive the system uses
    int sizeMb = 0;                 // disk-test, probe (the area the probe's anchor lies in)
    double minWriteMBps = 0;        // disk-test: the speed floor, 0 for none
    double minReadMBps = 0;
    std::optional<std::uint64_t> seed;
    bool watch = false;             // read-tag
    std::string database;           // records, serial: the ODBC connection string
    std::string csvFile;            // records: a station's results.csv instead
    std::string since;              // records: YYYY-MM-DD, or empty for all
    // serial: the unit's key as Start Test writes it, what a person decided and why
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serial;
    bool release = false;           // else mark the serial passed
    std::string reason;
};

struct ParsedCommandLine {
    enum Kind { kRun, kHelp, kUsageError };
    Kind kind = kUsageError;
    // kRun: all of it. kUsageError: json (whether --json was among the arguments) and nothing else.
    ToolOptions options;
    std::string text;     // kHelp: the help text; kUsageError: one line that says what is wrong
    std::string command;  // the command's name as given ("disk-test"); empty when none was
};

// `args` without the program's name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);
