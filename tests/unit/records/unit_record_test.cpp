// The record's layout and the search for a serial number that passed before.

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>

#include "records/results_reader.h"
#include "records/unit_record.h"

namespace {

namespace fs = std::filesystem;
using records::SerialLookup;
using records::UnitRecord;

// Spelled out here and not taken from UnitRecordHeader, so that a renamed or moved column fails
// the test. The 17 names end in CR LF, as the tests that start a file with this text need.
constexpr char kHeader[] =
    "Time,Station,Program,Enclosure,VID,PID,Manufacturer,Product,Serial,Test size (MB),Write (MB/s),"
    "Read (MB/s),Image file,Image SHA-256,Verdict,Reason,First wrong LBA\r\n";

// Fields not set here stay empty, so no field of the line needs quotes and the cuts made further
// down can be counted by hand: the serial takes up bytes 55 to 66.
UnitRecord Tested(const wchar_t* serial, const wchar_t* verdict, const wchar_t* program = L"Tessaro 1.0.0.1") {
    UnitRecord r;
    r.time = L"2026-12-15T16:02:11+01:00";
    r.station = L"LINE-3";
    r.program = program;
    r.serial = serial;
    r.verdict = verdict;
    return r;
}

// Includes values that CSV has to quote: a comma puts the field in quotes, and a quote inside it
// is doubled. The identifier goes into the column headed Enclosure.
TEST(UnitRecord, HeaderAndLineInColumnOrder) {
    EXPECT_EQ(records::UnitRecordHeader(), kHeader);
    UnitRecord r = Tested(L"1234567890AB", records::kFail);
    r.identifier = L"usb\\vid_6b2d&pid_7206";
    r.vid = L"6b2d";
    r.pid = L"7206";
    r.manufacturer = L"KORVEX, Inc.";
    r.product = L"NOVA \"X\"";
    r.testSizeMb = L"10";
    r.reason = L"Write/Read ERROR!";
    r.firstWrongLba = L"131016";
    // Five commas follow the test size 10: the two speeds, the image file and its hash are empty
    // columns between it and FAIL.
    EXPECT_EQ(records::UnitRecordLine(r),
              "2026-12-15T16:02:11+01:00,LINE-3,Tessaro 1.0.0.1,usb\\vid_6b2d&pid_7206,6b2d,7206,"
              "\"KORVEX, Inc.\",\"NOVA \"\"X\"\"\",1234567890AB,10,,,,,FAIL,Write/Read ERROR!,131016\r\n");
}

// Every column of either program's line, whatever it holds: a value that begins as a formula is
// stored as text, and a line break becomes a space, so one record stays one line.
TEST(UnitRecord, EveryFieldIsEscapedByItsValueAndStaysOnItsLine) {
    // Must be in column order, since the loop below uses the index both to pick the field and to
    // count the commas before it.
    std::wstring UnitRecord::*const members[] = {
        &UnitRecord::time,       &UnitRecord::station,   &UnitRecord::program,      &UnitRecord::identifier,
        &UnitRecord::vid,        &UnitRecord::pid,       &UnitRecord::manufacturer, &UnitRecord::product,
        &UnitRecord::serial,     &UnitRecord::testSizeMb, &UnitRecord::writeMBps,   &UnitRecord::readMBps,
        &UnitRecord::imageFile,  &UnitRecord::imageSha256, &UnitRecord::verdict,    &UnitRecord::reason,
        &UnitRecord::firstWrongLba};
    // Stops the build when a column is added without its member in the list, so none goes
    // untested.
    static_assert(std::size(members) == records::kColumnCount);
    struct Case {
        const wchar_t* value;
        const char* stored;
    };
    // The first character decides on the apostrophe, which goes inside the quotes if the field
    // needs them. CR and LF each become one space, so a CR LF pair gives two. For a value of CR
    // and =1 both rules apply: an apostrophe, then a space, then =1.
    const Case cases[] = {
        {L"=cmd|'/C calc'!A0", "'=cmd|'/C calc'!A0"},
        {L"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {L"+1", "'+1"},
        {L"-5", "'-5"},
        {L"@SUM(A1)", "'@SUM(A1)"},
        {L"\t=1", "'\t=1"},
        {L"\r=1", "' =1"},
        {L"two\r\nlines", "two  lines"},
        {L"a\nb, c", "\"a b, c\""},
        {L"plain", "plain"},
    };
    // Each of the 17 columns gets each of the 10 values in a record that is otherwise empty; the
    // trace names the column index and the stored text of a pair that fails.
    for (std::size_t column = 0; column < std::size(members); ++column) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(column) + ": " + c.stored);
            UnitRecord r;
            r.*members[column] = c.value;
            std::string expected;
            // Builds 16 commas with the stored text at its column: for column 2 and +1 that is two
            // commas, '+1, then fourteen commas.
            for (std::size_t i = 0; i < std::size(members); ++i) {
                if (i > 0) expected += ',';
                if (i == column) expected += c.stored;
            }
            EXPECT_EQ(records::UnitRecordLine(r), expected + "\r\n");
        }
    }
}

// A hit takes one record that has the serial, the verdict PASS and the tester's program together.
// Each record that must not count lacks one of these.
TEST(UnitRecord, FindsATesterPassOfTheSerialOnly) {
    const fs::path file = fs::temp_directory_path() / "bs-unit-record-find.csv";
    {
        // The block closes the stream, so the records are on disk before the search opens the
        // file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << kHeader << records::UnitRecordLine(Tested(L"AAAA00000001", records::kFail))
            << records::UnitRecordLine(Tested(L"BBBB00000002", records::kPass, L"Flammo 1.0.0.1"))
            << records::UnitRecordLine(Tested(L"CCCC00000003", records::kPass));
    }
    struct Case {
        const wchar_t* serial;
        SerialLookup expected;
    };
    // The last serial is the passing one without its final digit: a match on the beginning is not
    // enough.
    const Case cases[] = {
        {L"CCCC00000003", SerialLookup::kFound},
        {L"cccc00000003", SerialLookup::kFound},      // as the field may hold it
        {L"AAAA00000001", SerialLookup::kNotFound},   // failed only
        {L"BBBB00000002", SerialLookup::kNotFound},   // not a tester record
        {L"CCCC0000000", SerialLookup::kNotFound},
    };
    for (const Case& c : cases) {
        std::wstring passedOn;
        // Copying the wide serial into a narrow string character by character is enough for the
        // message, as the serials here are plain ASCII.
        EXPECT_EQ(records::FindPassedSerial(file.wstring(), c.serial, passedOn), c.expected)
            << std::string(c.serial, c.serial + std::wcslen(c.serial));
        if (c.expected == SerialLookup::kFound) {
            // The date alone, the first ten characters of the record's time.
            EXPECT_EQ(passedOn, L"2026-12-15");
        }
    }
    fs::remove(file);

    std::wstring passedOn;
    // A missing file means that nothing has passed yet, which is an answer. It must stay distinct
    // from kUnreadable, where a pass may exist but cannot be seen.
    EXPECT_EQ(records::FindPassedSerial(file.wstring(), L"CCCC00000003", passedOn), SerialLookup::kNotFound);
    fs::create_directories(file);   // there, but no file to read
    EXPECT_EQ(records::FindPassedSerial(file.wstring(), L"CCCC00000003", passedOn), SerialLookup::kUnreadable);
    // Removes the folder, which works because it is empty.
    fs::remove(file);
}

}  // namespace

namespace {

// The file as hands, full disks and older programs leave it: a damaged line hides no whole record
// after it from the guard, however the damage looks.
TEST(UnitRecord, TheGuardSeesEveryWholeRecordAfterADamagedLine) {
    const fs::path file = fs::temp_directory_path() / "bs-unit-record-damaged.csv";
    const std::string pass = records::UnitRecordLine(Tested(L"CCCC00000003", records::kPass));
    const std::string failed = records::UnitRecordLine(Tested(L"AAAA00000001", records::kFail));
    // Takes off CR and LF and keeps the columns complete, so it still counts as a record at the
    // end of a file or before a bare LF.
    const std::string passNoLineEnd = pass.substr(0, pass.size() - 2);
    struct Case {
        const char* name;
        std::string text;
        SerialLookup expected;
    };
    // An open quote must end with its line, or it would swallow the pass after it. The 40-byte cut
    // leaves three columns, and the extra x makes 18. In LastLineCut the 60 bytes stop after
    // CCCC00, six characters into the serial, so there is neither a whole serial nor a verdict to
    // count.
    const Case cases[] = {
        {"UnclosedQuoteBefore", std::string(kHeader) + "2026,\"LINE-3,Tessaro\r\n" + pass, SerialLookup::kFound},
        {"CutRecordBefore", std::string(kHeader) + failed.substr(0, 40) + "\r\n" + pass, SerialLookup::kFound},
        {"ExtraFieldBefore", std::string(kHeader) + "x," + failed + pass, SerialLookup::kFound},
        {"LfLineEnds", std::string("Time,Station\n") + "a,\"b\n" + passNoLineEnd + "\n", SerialLookup::kFound},
        {"EmptyLinesAround", "\r\n" + std::string(kHeader) + "\r\n" + pass + "\r\n", SerialLookup::kFound},
        {"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kHeader) + pass, SerialLookup::kFound},
        {"LastLineWithoutItsLineEnd", std::string(kHeader) + failed + passNoLineEnd, SerialLookup::kFound},
        {"LastLineCut", std::string(kHeader) + failed + pass.substr(0, 60), SerialLookup::kNotFound},
        // A record glued onto a damaged line has lost its columns: it is no record any more.
        {"GluedOntoADamagedLine", std::string(kHeader) + "2026,\"LINE-3" + pass, SerialLookup::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        std::wstring passedOn;
        EXPECT_EQ(records::FindPassedSerial(file.wstring(), L"CCCC00000003", passedOn), c.expected);
    }
    fs::remove(file);
}

}  // namespace

namespace {

// results.csv and its pending file (records that waited while a spreadsheet held results.csv) are
// read as one: the guard finds a pass in either; a record that was moved but is still pending is
// read once.
TEST(UnitRecord, TheGuardReadsThePendingFileToo) {
    const fs::path folder = fs::temp_directory_path() / "bs-unit-record-pending";
    // Clears what an interrupted earlier run may have left, so each run starts with an empty
    // folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path results = folder / "results.csv";
    const fs::path pending = folder / "results.pending.csv";
    EXPECT_EQ(records::PendingResultsFileName(results.wstring()), pending.wstring());
    const std::string pass = records::UnitRecordLine(Tested(L"CCCC00000003", records::kPass));
    const std::string failed = records::UnitRecordLine(Tested(L"AAAA00000001", records::kFail));
    const std::string other = records::UnitRecordLine(Tested(L"BBBB00000002", records::kPass));
    // For both files the kind decides first: null writes nothing, a slash makes a folder, and an
    // empty string writes a file with the text, which may itself be empty.
    struct Case {
        const char* name;
        const char* results;   // null: no file; "/": a folder in its place
        std::string resultsText;
        const char* pending;
        std::string pendingText;
        SerialLookup expected;
        // Headers do not count. In the moved case the files hold two records each, and the pass is
        // the same line in both, so 2 + 2 - 1 = 3. With an unreadable pending file it is 0,
        // although results.csv has a record: half of the results is not handed out as if it were
        // the whole.
        std::size_t records;   // what the one reader gives of both
    } cases[] = {
        {"pass waiting in the pending file", "", kHeader + failed, "", kHeader + pass, SerialLookup::kFound, 2},
        {"no results.csv yet", nullptr, "", "", kHeader + pass, SerialLookup::kFound, 1},
        {"pass in results.csv, pending file empty", "", kHeader + pass, "", "", SerialLookup::kFound, 1},
        {"neither passed it", "", kHeader + failed, "", kHeader + other, SerialLookup::kNotFound, 2},
        {"moved but still pending: read once", "", kHeader + failed + pass, "", kHeader + pass + other,
         SerialLookup::kFound, 3},
        {"pending file unreadable", "", kHeader + failed, "/", "", SerialLookup::kUnreadable, 0},
        {"neither file", nullptr, "", nullptr, "", SerialLookup::kNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all and not remove, as the previous case may have left a folder here; a path that
        // does not exist is no error.
        fs::remove_all(results);
        fs::remove_all(pending);
        const auto put = [](const fs::path& path, const char* kind, const std::string& text) {
            // Has to come before the comparison below, since a std::string must not be built from
            // a null pointer.
            if (kind == nullptr) return;
            if (std::string(kind) == "/") {
                fs::create_directories(path);
                return;
            }
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        };
        put(results, c.results, c.resultsText);
        put(pending, c.pending, c.pendingText);
        std::wstring passedOn;
        EXPECT_EQ(records::FindPassedSerial(results.wstring(), L"CCCC00000003", passedOn), c.expected);
        // New for each case, so records from the one before cannot add to the count.
        records::RecordScan scan;
        records::ReadResultsRecords(results.wstring(), scan);
        EXPECT_EQ(scan.records.size(), c.records);
    }
    fs::remove_all(folder);
}

// Where a record went, in the operator's log: nothing when results.csv took it.
TEST(UnitRecord, TheLogLineSaysWhereTheRecordWent) {
    // The reason is dropped here, as there is nothing to report. In the other two places it
    // appears unchanged in the brackets, even when it holds a semicolon.
    EXPECT_EQ(records::RecordPlaceLine(records::RecordPlace::kFile, L"x"), L"");
    EXPECT_EQ(records::RecordPlaceLine(records::RecordPlace::kPending, L"cannot open the file: busy"),
              L"Result recorded in results.pending.csv, not yet in results.csv (cannot open the file: busy).");
    EXPECT_EQ(records::RecordPlaceLine(records::RecordPlace::kNowhere, L"a; b"),
              L"Result not recorded in results.csv (a; b).");
}

}  // namespace
