// The record's layout and the search for a serial number that passed before.

#include <gtest/gtest.h>

#include <filesystem>
#include <cwchar>
#include <fstream>
#include <string>

#include "records/unit_record.h"

namespace {

namespace fs = std::filesystem;
using records::SerialLookup;
using records::UnitRecord;

constexpr char kHeader[] =
    "Time,Station,Program,Enclosure,VID,PID,Manufacturer,Product,Serial,Test size (MB),Write (MB/s),"
    "Read (MB/s),Image file,Image SHA-256,Verdict,Reason,First wrong LBA\r\n";

UnitRecord Tested(const wchar_t* serial, const wchar_t* verdict, const wchar_t* program = L"Tessaro 1.0.0.1") {
    UnitRecord r;
    r.time = L"2026-12-15T16:02:11+01:00";
    r.station = L"LINE-3";
    r.program = program;
    r.serial = serial;
    r.verdict = verdict;
    return r;
}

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
    EXPECT_EQ(records::UnitRecordLine(r),
              "2026-12-15T16:02:11+01:00,LINE-3,Tessaro 1.0.0.1,usb\\vid_6b2d&pid_7206,6b2d,7206,"
              "\"KORVEX, Inc.\",\"NOVA \"\"X\"\"\",1234567890AB,10,,,,,FAIL,Write/Read ERROR!,131016\r\n");
}

TEST(UnitRecord, FindsATesterPassOfTheSerialOnly) {
    const fs::path file = fs::temp_directory_path() / "bs-unit-record-find.csv";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << kHeader << records::UnitRecordLine(Tested(L"AAAA00000001", records::kFail))
            << records::UnitRecordLine(Tested(L"BBBB00000002", records::kPass, L"Flammo 1.0.0.1"))
            << records::UnitRecordLine(Tested(L"CCCC00000003", records::kPass));
    }
    struct Case {
        const wchar_t* serial;
        SerialLookup expected;
    };
    const Case cases[] = {
        {L"CCCC00000003", SerialLookup::kFound},
        {L"cccc00000003", SerialLookup::kFound},      // as the field may hold it
        {L"AAAA00000001", SerialLookup::kNotFound},   // failed only
        {L"BBBB00000002", SerialLookup::kNotFound},   // not a tester record
        {L"CCCC0000000", SerialLookup::kNotFound},
    };
    for (const Case& c : cases) {
        std::wstring passedOn;
        EXPECT_EQ(records::FindPassedSerial(file.wstring(), c.serial, passedOn), c.expected)
            << std::string(c.serial, c.serial + std::wcslen(c.serial));
        if (c.expected == SerialLookup::kFound) {
            EXPECT_EQ(passedOn, L"2026-12-15");
        }
    }
    fs::remove(file);

    std::wstring passedOn;
    EXPECT_EQ(records::FindPassedSerial(file.wstring(), L"CCCC00000003", passedOn), SerialLookup::kNotFound);
    fs::create_directories(file);   // there, but no file to read
    EXPECT_EQ(records::FindPassedSerial(file.wstring(), L"CCCC00000003", passedOn), SerialLookup::kUnreadable);
    fs::remove(file);
}

}  // namespace
