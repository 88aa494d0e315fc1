/*
 * Builds a CLI11 description of the subcommands whose options write straight into a ToolOptions,
 * parses the arguments with it, and then settles by hand what the parser cannot express. The Check
 * functions are CLI11 validators: each returns an empty string to accept a text, or the message
 * that refuses it. They run before conversion, so the code after the parse may rely on their
 * rules. The result starts as kUsageError, so an early return needs only its text; kRun is set as
 * the last step, once the command, drive, seed and combinations are settled.
 */
#include "bridgetool/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "disktest/test_area.h"
#include "platform/os/sql_connection.h"
#include "platform/os/utf8.h"
#include "records/line_figures.h"

namespace {

// Inclusive: --drive takes 0 to 9999 and refuses 10000.
constexpr unsigned kMaxDriveNumber = 9999;
// The search compares the identify text with INQUIRY bytes 36 to 39, so a longer one never matches.
constexpr std::size_t kMaxIdentify = 4;

std::string CheckIdentify(const std::string& text) {
    // size() counts bytes, which is what the INQUIRY comparison needs: a character encoded in two
    // bytes uses up two of the four.
    if (text.empty() || text.size() > kMaxIdentify)
        return "the identify text is 1 to 4 characters (it is compared with INQUIRY bytes 36 to 39)";
    return "";
}

std::string CheckDate(const std::string& text) {
    return records::IsRecordDate(text) ? "" : "the date is written YYYY-MM-DD";
}

// The parser reads the seed as strtoull does (decimal, 0x hexadecimal, 0 octal), which would take
// "-3" as 2^64 - 3 and anything beyond 2^64 - 1 as 2^64 - 1: a seed that is not what was asked
// for. Those are refused here, before the conversion.
std::string CheckSeed(const std::string& text) {
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good seed.
    errno = 0;
    char* end = nullptr;
    std::strtoull(text.c_str(), &end, 0);
    // The empty test comes first because front() needs a character. strtoull skips leading space,
    // so " -3" would get past the minus test alone. The end test refuses leftovers: "12x" stops at
    // x, and "08" stops at 8 because the leading 0 selects octal.
    const bool whole = !text.empty() && text.front() != '-' && !std::isspace(static_cast<unsigned char>(text.front())) &&
                       end == text.c_str() + text.size() && errno != ERANGE;
    return whole ? "" : "the seed is a whole number from 0 to 2^64 - 1";
}

// A VID or PID as Start Test takes it: four hexadecimal digits, "0x" before them allowed.
std::string CheckHexWord(const std::string& text) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The length
    // below is that of the digits alone: "0x1A2B" passes, "0x1A2" does not.
    const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    const bool hex = digits.size() == 4 && std::all_of(digits.begin(), digits.end(), [](char c) {
        // isxdigit is undefined for negative values, which a plain char above 0x7F can be; hence
        // the cast.
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    // stoul throws on text without digits, so it must stay behind the hex test, which
    // short-circuits it away.
    return hex && std::stoul(digits, nullptr, 16) != 0 ? "" : "a VID or PID is four hexadecimal digits, not 0000";
}

// Unlike a VID or PID, a serial takes no "0x" prefix: the x is not a hexadecimal digit, so the
// text is refused. Letter case passes through unchanged.
std::string CheckSerial(const std::string& text) {
    const bool hex = !text.empty() && text.size() <= 12 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    return hex ? "" : "the serial number is 1 to 12 hexadecimal digits";
}

// Refuses an empty text as well as one of blanks only, since any_of over nothing is false. The
// text itself is not trimmed.
std::string CheckReason(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })
               ? ""
               : "the reason is some words on why";
}

// Expects a text that CheckHexWord accepted: four digits fit 16 bits, so the cast loses nothing,
// and stoul has digits to read. "0x1A2b" gives 6699.
std::uint16_t HexWord(const std::string& text) {
    const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    // The parser writes into parsed.options through this reference while it runs, so a parse that
    // fails halfway can leave some fields set.
    ToolOptions& o = parsed.options;
    // Plain variables, because the optional fields in ToolOptions must stay empty when the option
    // is absent; the options' counts decide after the parse whether the values are copied.
    unsigned drive = 0;
    std::uint64_t seed = 0;

    CLI::App app{"The tester's drive checks from a command line: the enclosures the drive set finds, "
                 "the disk's capacity, the disk write/read test and the bridge's tag bytes.",
                 "bridgetool"};
    // Exactly one subcommand; without one the parse throws and ends in the ParseError handler.
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 passed, 1 a check failed (data differs, no tag, a failing or untrustworthy disk), 2 usage, "
        "3 no enclosure or a device error, 4 no ATA pass-through (identify, smart).\nWithout --drive a command works on the first enclosure the search finds. --drive, "
        "--identify and --json go with every command.");
    CLI::Option* driveOption =
        app.add_option("--drive", drive, "Use drive N (/dev/sgN, \\\\.\\PHYSICALDRIVEN) as it is, without the identify match")
            ->check(CLI::Range(0u, kMaxDriveNumber))
            ->type_name("N");
    // Giving this together with --drive is a parse error. When it is absent the field keeps
    // kDefaultIdentify.
    app.add_option("--identify", o.identify, "The identify text the search looks for (default b719)")
        ->check(CheckIdentify)
        ->excludes(driveOption)
        ->type_name("TEXT");
    app.add_flag("--json", o.json, "Print one JSON object on standard output instead of the text");

    CLI::App* list = app.add_subcommand("list", "One line per enclosure the search finds (or the --drive)");
    CLI::App* capacity = app.add_subcommand("capacity", "READ CAPACITY(10), and (16) for disks of 2 TiB or more");
    CLI::App* diskTest = app.add_subcommand(
        "disk-test", "Write the test pattern near the end of the disk in 64 KiB commands, read it back and compare");
    diskTest->add_option("--size", o.sizeMb, "Megabytes to test, 1 to 2047")
        ->required()
        ->check(CLI::Range(kMinDiskTestSizeMb, kMaxDiskTestSizeMb))
        ->type_name("MB");
    CLI::Option* seedOption = diskTest->add_option("--seed", seed, "Seed of the test pattern (default: the time)")
                                  ->check(CheckSeed)
                                  ->type_name("N");
    diskTest->add_flag("--quiet", o.quiet, "No progress on standard error");
    diskTest->add_flag("--force", o.force,
                       "With --drive: test also a disk that holds a mounted file system or the running system");
    diskTest->add_option("--min-write", o.minWriteMBps, "Fail a test that writes slower than this (MB/s, 2^20 bytes)")
        ->check(CLI::Range(0.0, 100000.0))
        ->type_name("MBPS");
    diskTest->add_option("--min-read", o.minReadMBps, "Fail a test that reads slower than this (MB/s, 2^20 bytes)")
        ->check(CLI::Range(0.0, 100000.0))
        ->type_name("MBPS");
    CLI::App* probe = app.add_subcommand(
        "probe", "Write tagged blocks across the disk, read them back and restore them: finds truncated or "
                 "stuck LBA bits and a disk that stores less than it reports");
    // Shares sizeMb with disk-test but is not required, so the field can still be 0 after the
    // parse; that is replaced by the minimum further down.
    probe->add_option("--size", o.sizeMb, "Megabytes of the disk test's area, 1 to 2047 (default 1)")
        ->check(CLI::Range(kMinDiskTestSizeMb, kMaxDiskTestSizeMb))
        ->type_name("MB");
    // Writes the same variable as disk-test's --seed. Only one subcommand can be parsed, so the
    // two cannot overwrite each other.
    CLI::Option* probeSeedOption = probe->add_option("--seed", seed, "Seed of the tags (default: the time)")
                                       ->check(CheckSeed)
                                       ->type_name("N");
    probe->add_flag("--force", o.force,
                    "With --drive: probe also a disk that holds a mounted file system or the running system");
    CLI::App* readTag = app.add_subcommand("read-tag", "Send the tag command (FF 7B) and print the tag line");
    readTag->add_flag("--watch", o.watch, "Poll once a second and print each change, until Ctrl-C");
    CLI::App* lineRecords = app.add_subcommand(
        "records", "The line's figures: record counts, failure reasons, the stations' runs and median speeds");
    // A statically linked bridgetool cannot load ODBC drivers.
    if (os::SqlAvailable())
        lineRecords->add_option("--database", o.database, "The line's record database (an ODBC connection string)")
            ->type_name("CONN");
    CLI::Option* csvOption =
        lineRecords->add_option("--csv", o.csvFile, "A station's results.csv (and its results.pending.csv)")
            ->type_name("FILE");
    // Looked up by name because --database is registered only where SQL is available; elsewhere
    // the lookup gives null and there is nothing to exclude.
    if (CLI::Option* databaseOption = lineRecords->get_option_no_throw("--database")) databaseOption->excludes(csvOption);
    lineRecords->add_option("--since", o.since, "Only the records of this day and later")
        ->check(CheckDate)
        ->type_name("YYYY-MM-DD");
    CLI::App* serialCommand = app.add_subcommand(
        "serial", "A person's decision on a serial that a station holds in the line's record database: release "
                  "it for another unit, or mark it passed; recorded with this computer's name, the time and the "
                  "reason");
    if (os::SqlAvailable())
        serialCommand->add_option("--database", o.database, "The line's record database (an ODBC connection string)")
            ->required()
            ->type_name("CONN");
    // Kept as text and converted after the parse: bound to a number, "1234" would be read as
    // decimal. The parser holds references to both strings, so they must outlive app.parse().
    std::string vidText;
    std::string pidText;
    serialCommand->add_option("--vid", vidText, "The unit's VID as written to it")
        ->required()
        ->check(CheckHexWord)
        ->type_name("HEX");
    serialCommand->add_option("--pid", pidText, "The unit's PID as written to it")
        ->required()
        ->check(CheckHexWord)
        ->type_name("HEX");
    serialCommand->add_option("--serial", o.serial, "The serial number")->required()->check(CheckSerial)->type_name("HEX");
    CLI::Option* releaseOption =
        serialCommand->add_flag("--release", o.release, "Delete the claim: the serial may go to another unit");
    // Not copied to the options: release == false already stands for marking passed. The flag is
    // needed for its count below.
    bool markPassed = false;
    CLI::Option* passedOption =
        serialCommand->add_flag("--mark-passed", markPassed, "Make the claim a passed claim");
    releaseOption->excludes(passedOption);
    serialCommand->add_option("--reason", o.reason, "Why, for the record")->required()->check(CheckReason)->type_name("TEXT");
    CLI::App* identify = app.add_subcommand(
        "identify", "IDENTIFY DEVICE through ATA PASS-THROUGH: the disk's model, serial, firmware, capacity, link");
    CLI::App* smart = app.add_subcommand(
        "smart", "The disk's identity and SMART: attributes with thresholds, the overall status, the verdict");
    // Lets a subcommand hand options it does not know to the main app, so "capacity --json" works
    // as well as "--json capacity".
    for (CLI::App* command : {list, capacity, diskTest, probe, readTag, lineRecords, serialCommand, identify, smart})
        command->fallthrough();

    // CLI11's vector overload takes the arguments last first: {"list", "--json"} has to go in as
    // {"--json", "list"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CallForHelp is itself a ParseError, so its handler must stand first, or --help would end as
    // a usage error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        parsed.kind = ParsedCommandLine::kHelp;
        parsed.text = app.help();
        return parsed;
    } catch (const CLI::ParseError& e) {
        // Drops whatever the failed parse had already stored. --json is then looked for in the raw
        // arguments, because the parser may have stopped before reaching it and the error still
        // has to be printed in the requested form.
        parsed.options = ToolOptions{};
        parsed.options.json = std::find(args.begin(), args.end(), "--json") != args.end();
        if (!app.get_subcommands().empty()) parsed.command = app.get_subcommands().front()->get_name();
        const std::vector<std::string> left = app.remaining();
        // Without a recognised command, a leftover word such as "foo" is named as an unknown
        // command; a leftover that begins with a dash, or no leftover, counts as no command given.
        if (app.get_subcommands().empty() && !left.empty() && left.front().rfind("-", 0) != 0)
            parsed.text = "unknown command \"" + left.front() + "\"";
        else if (app.get_subcommands().empty())
            parsed.text = "no command given";
        else
            parsed.text = e.what();
        parsed.text += " (bridgetool --help lists the commands and options)";
        // The text is promised to be one line, and the parser's messages may contain breaks.
        std::replace(parsed.text.begin(), parsed.text.end(), '\n', ' ');
        // The parser repeats what it did not expect, which may be a connection string.
        parsed.text = os::ToUtf8(os::ScrubConnectionText(os::FromUtf8(parsed.text), L""));
        return parsed;
    }

    // At most one of these tests is true, so their order does not matter.
    if (list->parsed()) o.command = ToolCommand::kList;
    if (capacity->parsed()) o.command = ToolCommand::kCapacity;
    if (diskTest->parsed()) o.command = ToolCommand::kDiskTest;
    if (probe->parsed()) {
        o.command = ToolCommand::kProbe;
        if (o.sizeMb == 0) o.sizeMb = kMinDiskTestSizeMb;
    }
    if (readTag->parsed()) o.command = ToolCommand::kReadTag;
    if (lineRecords->parsed()) o.command = ToolCommand::kRecords;
    if (serialCommand->parsed()) {
        o.command = ToolCommand::kSerial;
        // Both options are required and checked, so after a successful parse HexWord gets texts it
        // can convert.
        o.vid = HexWord(vidText);
        o.pid = HexWord(pidText);
        if (!os::SqlAvailable()) {
            parsed.text = "serial: this bridgetool is linked statically and cannot reach a database";
            return parsed;
        }
        // The parser has already refused the two flags together; this catches neither being given,
        // where the sum is 0.
        if (releaseOption->count() + passedOption->count() != 1) {
            parsed.text = "serial: --release or --mark-passed is required";
            return parsed;
        }
    }
    if (identify->parsed()) o.command = ToolCommand::kIdentify;
    if (smart->parsed()) o.command = ToolCommand::kSmart;
    // The parser only knows that the two sources exclude each other, not that one is needed. The
    // message offers --database only where this build can use it.
    if (o.command == ToolCommand::kRecords && o.database.empty() && o.csvFile.empty()) {
        parsed.text = os::SqlAvailable()
                          ? "records: --database or --csv is required"
                          : "records: --csv is required (this bridgetool is linked statically and cannot reach a database)";
        return parsed;
    }
    // Counts are tested, not values, because drive 0 and seed 0 are valid requests.
    if (driveOption->count() > 0) o.drive = drive;
    if (seedOption->count() > 0 || probeSeedOption->count() > 0) o.seed = seed;
    parsed.command = app.get_subcommands().front()->get_name();
    parsed.kind = ParsedCommandLine::kRun;
    return parsed;
}
