/*
 * Builds CSV lines in the tester's format, changes files on disk the way appending, saving,
 * truncating and editing programs do, and lists such changes as data for a test to run. A scenario
 * holds the starting text and its steps; a step's change function receives both paths, and the
 * expected answer, date and kind of read sit beside it. Steps are cumulative: each works on the
 * files the one before left, so they must run in order on the same two paths, with the guard asked
 * after each. The file helpers work on raw bytes, since the offsets and sizes in the scenarios
 * count CR and LF.
 */
#pragma once
// Changes other programs make to results.csv and its pending file, each followed by the answer the
// duplicate-serial guard must give for one serial and how it reads results.csv to give it: the
// table the passed-serial index is held to a full read by, in its own test and in the tester's
// index read in the background.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "records/passed_serial_index.h"
#include "records/unit_record.h"

namespace results_changes {

using records::SerialLookup;
using records::UnitRecord;

inline UnitRecord Tested(const wchar_t* serial, const wchar_t* verdict, const wchar_t* time = L"2026-12-15T16:02:11+01:00",
                  const wchar_t* program = L"Tessaro 1.0.0.1") {
    UnitRecord r;
    r.time = time;
    r.station = L"LINE-3";
    r.program = program;
    r.manufacturer = L"KORVEX, \"Inc.\"";
    r.serial = serial;
    r.verdict = verdict;
    return r;
}

// The line comes back with its CR and LF, so taking two bytes off the end leaves a whole record
// without a line end. With a 25-character time, the first 40 bytes run to the end of the word
// Tessaro, which is where the scenario that appends a line in parts makes its first cut.
inline std::string Line(const wchar_t* serial, const wchar_t* verdict, const wchar_t* time = L"2026-12-15T16:02:11+01:00",
                 const wchar_t* program = L"Tessaro 1.0.0.1") {
    return records::UnitRecordLine(Tested(serial, verdict, time, program));
}

inline std::string Header() { return records::UnitRecordHeader(); }

// Binary mode keeps CR LF as two bytes, so the length equals the size on disk and positions in the
// string are file offsets. A file that cannot be opened gives an empty string, the same as an
// empty file.
inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites the content of the existing file or creates it; unlike ReplaceByRename it puts no
// other file in its place. The stream closes on return, so the text is out before the guard is
// asked.
inline void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Creates the file if it is missing. The text goes directly behind the last byte, with no line end
// added, which is how the scenarios complete a record that was cut.
inline void Append(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// Puts a new file of this content in place of the old one, as a program that saves through a
// temporary file does. Windows refuses to replace a file while a reader has it open (the guard's
// read in the background, say); the saving program then tries again, as this does for up to 10 s.
inline void ReplaceByRename(const std::filesystem::path& path, const std::string& text) {
    // In the same folder as the target, so the rename swaps the file and has nothing to copy.
    const std::filesystem::path temporary = path.parent_path() / "replacement.tmp";
    Write(temporary, text);
    std::error_code error;
    for (int tries = 0; tries < 1000; ++tries) {
        // The overload with an error code does not throw, and it clears the code on success, so
        // after the loop the code tells about the last try alone.
        std::filesystem::rename(temporary, path, error);
        if (!error || error != std::errc::permission_denied) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A fatal assertion returns from this helper, not from its caller: the test is marked as
    // failed, but the step that called it goes on.
    ASSERT_FALSE(error) << error.message();
}

// Changes bytes in place, keeping the size and setting the write time back to what it was.
inline void EditInPlace(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
    // Taken before the edit, as the write below moves it.
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(path);
    std::string text = ReadAll(path);
    // Keeps the edit inside the file; replacing bytes past the end would make it longer.
    ASSERT_LE(offset + bytes.size(), text.size());
    text.replace(offset, bytes.size(), bytes);
    {
        // Opening for both reading and writing keeps the content, where writing alone would
        // truncate the file.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out << bytes;
    }
    // Must come after the stream has closed: closing writes out its buffer, and that would set a
    // new write time after the old one was put back.
    std::filesystem::last_write_time(path, written);
    ASSERT_EQ(ReadAll(path), text);
}

// Each case: the files at first, then steps, each a change made by someone else and what the
// guard must answer for one serial afterwards, with how it read results.csv.
struct Step {
    const char* what;
    // May do nothing, to ask a second question of unchanged files; kAppended is expected then too,
    // with nothing added.
    std::function<void(const std::filesystem::path& results, const std::filesystem::path& pending)> change;
    const wchar_t* serial;
    SerialLookup expected;
    // The first ten characters of the time as stored, escape included: '=2026-12-15 gives
    // '=2026-12- and the short '-1 comes back whole. Null where the serial is not found.
    const wchar_t* passedOn;   // for kFound
    // About results.csv alone: a change to just the pending file still expects kAppended here.
    records::PassedSerialIndex::Reading resultsReading;
};

struct Scenario {
    const char* name;
    std::string results;   // empty: no file
    std::string pending;   // empty: no file
    std::vector<Step> steps;
};

// The change functions outlive this call, so they capture the record texts by value; references to
// these locals would dangle by the time a test runs a step.
inline std::vector<Scenario> ChangeScenarios() {
    // The passing records carry different dates (15, 17 and 18 December), so the date in an answer
    // shows which record it came from.
    const std::string pass = Line(L"CCCC00000003", records::kPass);
    const std::string failed = Line(L"AAAA00000001", records::kFail);
    const std::string later = Line(L"DDDD00000004", records::kPass, L"2026-12-17T08:00:00+01:00");
    // Its first 60 bytes, appended alone in one step, end at the comma inside the quoted
    // manufacturer, so that part has an open quote as well as missing columns.
    const std::string laterPass = Line(L"EEEE00000005", records::kPass, L"2026-12-18T09:30:00+01:00");
    const std::string noLineEnd = later.substr(0, later.size() - 2);
    const auto appendText = [](std::string text) {
        // The returned function owns a copy of the text, as the parameter is gone once appendText
        // returns.
        return [text](const std::filesystem::path& r, const std::filesystem::path&) { Append(r, text); };
    };
    return {
        {"another writer appends",
         Header() + failed + pass,
         "",
         {{"its record", appendText(later), L"dddd00000004", records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended},
          {"nothing more", [](const std::filesystem::path&, const std::filesystem::path&) {}, L"CCCC00000003", records::SerialLookup::kFound, L"2026-12-15",
           records::PassedSerialIndex::Reading::kAppended}}},
        {"a line appended in parts",
         Header() + pass,
         "",
         {{"the first 40 bytes", appendText(later.substr(0, 40)), L"DDDD00000004", records::SerialLookup::kNotFound, nullptr,
           records::PassedSerialIndex::Reading::kAppended},
          {"all but its line end: a whole record", appendText(noLineEnd.substr(40)), L"DDDD00000004",
           records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended},
          {"its CR", appendText("\r"), L"DDDD00000004", records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended},
          {"its LF, and the start of one more", appendText("\n" + laterPass.substr(0, 60)), L"DDDD00000004",
           records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended},
          {"the rest of that one", appendText(laterPass.substr(60)), L"EEEE00000005", records::SerialLookup::kFound,
           L"2026-12-18", records::PassedSerialIndex::Reading::kAppended}}},
        {"a cut last line gets its line end before the next record",
         Header() + pass + later.substr(0, 50),
         "",
         {{"the next record", appendText("\r\n" + laterPass), L"DDDD00000004", records::SerialLookup::kNotFound, nullptr,
           records::PassedSerialIndex::Reading::kAppended},
          {"the cut one is damaged, the next one counts", [](const std::filesystem::path&, const std::filesystem::path&) {}, L"EEEE00000005",
           records::SerialLookup::kFound, L"2026-12-18", records::PassedSerialIndex::Reading::kAppended}}},
        {"cut short",
         Header() + failed + pass + later,
         "",
         {{"before the pass", [=](const std::filesystem::path& r, const std::filesystem::path&) {
               // Leaves 10 bytes of the pass, its date 2026-12-15, as a stub without a line end.
               // The file is now shorter than what was read before, so going on from the old
               // position is impossible and a whole read is expected. The next step closes the
               // stub with CR LF before its own record.
               std::filesystem::resize_file(r, Header().size() + failed.size() + 10);
           },
           L"CCCC00000003", records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kWhole},
          {"a pass of another date in its place", appendText("\r\n" + Line(L"CCCC00000003", records::kPass,
                                                                          L"2027-01-02T10:00:00+01:00")),
           L"CCCC00000003", records::SerialLookup::kFound, L"2027-01-02", records::PassedSerialIndex::Reading::kAppended}}},
        {"replaced by a file of the same size",
         Header() + failed + pass,
         "",
         {{"the pass now another serial's",
           [=](const std::filesystem::path& r, const std::filesystem::path&) {
               // Differs from the old content in the last digit of one serial, so the size cannot
               // give the swap away. The guard has to forget the old serial as well as learn the
               // new one.
               ReplaceByRename(r, Header() + failed + Line(L"CCCC00000009", records::kPass));
           },
           L"CCCC00000003", records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kWhole},
          {"the new serial", [](const std::filesystem::path&, const std::filesystem::path&) {}, L"CCCC00000009", records::SerialLookup::kFound,
           L"2026-12-15", records::PassedSerialIndex::Reading::kAppended}}},
        {"edited in place, size and write time kept",
         Header() + pass + failed + later,
         "",
         // Far from the end: only the change time tells (see passed_serial_index.h).
         {{"an early pass made a failure",
           [=](const std::filesystem::path& r, const std::filesystem::path&) {
               // The header's length plus the position of PASS in the first record. FAIL is just
               // as long, so the records behind it stay where they were.
               EditInPlace(r, Header().size() + pass.find("PASS"), "FAIL");
           },
           L"CCCC00000003", records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kWhole},
          // In the last bytes.
          {"the last pass made a failure",
           [=](const std::filesystem::path& r, const std::filesystem::path&) { EditInPlace(r, std::filesystem::file_size(r) - 8, "FAIL"); }, L"DDDD00000004",
           records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kWhole}}},
        {"edited in the last bytes read, and appended to",
         Header() + pass + later,
         "",
         {{"the last pass made a failure, then a record",
           [=](const std::filesystem::path& r, const std::filesystem::path&) {
               // The last line ends in PASS, the two commas before the empty last columns, CR and
               // LF: 4 + 2 + 2 = 8 bytes, so the edit starts at the verdict.
               EditInPlace(r, std::filesystem::file_size(r) - 8, "FAIL");
               // The file grows, which by itself looks like a plain append. Reading just the new
               // record would leave DDDD00000004 counted as passed, hence kWhole.
               Append(r, failed);
           },
           L"DDDD00000004", records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kWhole}}},
        {"the pending file appears, grows and is emptied",
         Header() + failed,
         "",
         {{"a pass waits in it", [=](const std::filesystem::path&, const std::filesystem::path& p) { Write(p, Header() + later); }, L"DDDD00000004",
           records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended},
          {"another waits behind it", [=](const std::filesystem::path&, const std::filesystem::path& p) { Append(p, laterPass); }, L"EEEE00000005",
           records::SerialLookup::kFound, L"2026-12-18", records::PassedSerialIndex::Reading::kAppended},
          {"moved into results.csv, pending file emptied",
           [=](const std::filesystem::path& r, const std::filesystem::path& p) {
               // Appended before the pending file is emptied, so at no moment are the records in
               // neither file.
               Append(r, later + laterPass);
               Write(p, "");
           },
           L"EEEE00000005", records::SerialLookup::kFound, L"2026-12-18", records::PassedSerialIndex::Reading::kAppended},
          {"and removed", [=](const std::filesystem::path&, const std::filesystem::path& p) { std::filesystem::remove(p); }, L"DDDD00000004",
           records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended}}},
        {"formula-escaped fields are compared as stored",
         Header() + Line(L"+AB12", records::kPass, L"=2026-12-15") + Line(L"ab34", records::kPass, L"2026-12-16"),
         "",
         {{"none", [](const std::filesystem::path&, const std::filesystem::path&) {}, L"+AB12", records::SerialLookup::kNotFound, nullptr,
           records::PassedSerialIndex::Reading::kAppended},
          {"none", [](const std::filesystem::path&, const std::filesystem::path&) {}, L"'+ab12", records::SerialLookup::kFound, L"'=2026-12-", records::PassedSerialIndex::Reading::kAppended},
          {"an escaped time", appendText(Line(L"EF56", records::kPass, L"-1")), L"ef56", records::SerialLookup::kFound, L"'-1",
           records::PassedSerialIndex::Reading::kAppended},
          {"not the tester's", appendText(Line(L"AB78", records::kPass, L"2026-12-16", L"Flammo 1.0.0.1")), L"AB78",
           records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kAppended}}},
        {"LF line ends, and a header again",
         "Time,Station\n" + pass.substr(0, pass.size() - 2) + "\n",
         "",
         {{"LF records and a second header",
           appendText(Header() + later.substr(0, later.size() - 2) + "\n" + failed.substr(0, failed.size() - 2) + "\n"),
           L"DDDD00000004", records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kAppended}}},
        {"results.csv removed and written anew",
         Header() + pass,
         "",
         {{"removed", [](const std::filesystem::path& r, const std::filesystem::path&) { std::filesystem::remove(r); }, L"CCCC00000003",
           records::SerialLookup::kNotFound, nullptr, records::PassedSerialIndex::Reading::kMissing},
          {"written anew", [=](const std::filesystem::path& r, const std::filesystem::path&) { Write(r, Header() + later); }, L"DDDD00000004",
           records::SerialLookup::kFound, L"2026-12-17", records::PassedSerialIndex::Reading::kWhole}}},
    };
}

}  // namespace results_changes
