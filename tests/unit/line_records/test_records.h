#pragma once
// Unit records for the tests, written as the fields that matter to a test; the rest as a tester
// run on a station fills them or empty.

#include "records/unit_record.h"

namespace line_test {

struct RecordFields {
    const wchar_t* time = L"2026-12-16T11:03:31+01:00";
    const wchar_t* station = L"LINE-1";
    const wchar_t* program = L"Tessaro 1.0.0.1";
    const wchar_t* serial = L"1234567890AB";
    const wchar_t* verdict = records::kPass;
    const wchar_t* write = L"";
    const wchar_t* read = L"";
    const wchar_t* reason = L"";
};

inline records::UnitRecord MakeRecord(const RecordFields& fields) {
    records::UnitRecord r;
    r.time = fields.time;
    r.station = fields.station;
    r.program = fields.program;
    r.vid = L"6b2d";
    r.pid = L"7206";
    r.serial = fields.serial;
    r.verdict = fields.verdict;
    r.writeMBps = fields.write;
    r.readMBps = fields.read;
    r.reason = fields.reason;
    return r;
}

}  // namespace line_test
