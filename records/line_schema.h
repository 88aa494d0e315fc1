#pragma once
// The line database's tables: their columns and the statements that make them. Shared by the
// line database's own files only.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/sql_connection.h"
#include "records/line_database.h"
#include "records/unit_record.h"

namespace records::line {

// The version of the tables this program makes and writes, kept in line_schema for later changes.
// 2 added unit_claims.written_at, the claim state "written" and the table claim_decisions;
// stations of version 1 keep working on it (they never take over a claim that is not "held").
inline constexpr std::int64_t kSchemaVersion = 2;

// unit_records' columns for the record's fields, in results.csv's order.
struct RecordColumn {
    const char* name;
    std::wstring UnitRecord::*field;
};
inline constexpr RecordColumn kRecordColumns[] = {
    {"record_time", &UnitRecord::time},
    {"station", &UnitRecord::station},
    {"program", &UnitRecord::program},
    {"enclosure", &UnitRecord::identifier},
    {"vid", &UnitRecord::vid},
    {"pid", &UnitRecord::pid},
    {"manufacturer", &UnitRecord::manufacturer},
    {"product", &UnitRecord::product},
    {"serial_number", &UnitRecord::serial},
    {"test_size_mb", &UnitRecord::testSizeMb},
    {"write_mbps", &UnitRecord::writeMBps},
    {"read_mbps", &UnitRecord::readMBps},
    {"image_file", &UnitRecord::imageFile},
    {"image_sha256", &UnitRecord::imageSha256},
    {"verdict", &UnitRecord::verdict},
    {"reason", &UnitRecord::reason},
    {"first_wrong_lba", &UnitRecord::firstWrongLba},
};
static_assert(sizeof(UnitRecord) == std::size(kRecordColumns) * sizeof(std::wstring),
              "every field of the unit record has its column");

// The longest text a record column holds. A longer value (only a settings file can give one) is
// cut to it, so that the database never refuses a record for its length.
inline constexpr std::size_t kTextLength = 1000;
// The longest serial number a claim holds; Start Test allows 12 characters.
inline constexpr std::size_t kSerialLength = 64;

// The first `limit` characters of the text (a character beyond U+FFFF is never cut in two).
std::wstring Clipped(const std::wstring& text, std::size_t limit);

// "record_time, station, ..., first_wrong_lba"
std::string RecordColumnList();

// The claim states in unit_claims.
inline constexpr wchar_t kHeld[] = L"held";
inline constexpr wchar_t kPassedClaim[] = L"passed";
// The serial is being written into the unit: only its PASS or a person ends such a claim.
inline constexpr wchar_t kWrittenClaim[] = L"written";
// claim_decisions.decision of a released serial; a serial marked passed has kPassedClaim.
inline constexpr wchar_t kReleasedDecision[] = L"released";

// The unit's key as unit_claims holds it: VID and PID as four lower-case hexadecimal digits, the
// serial in upper case.
std::vector<os::SqlValue> KeyValues(const UnitKey& key);
// The serial as unit_claims holds it.
std::wstring KeySerial(const UnitKey& key);

// A time the server gave ("2026-12-16 11:03:31.123456"), to the second; empty for none.
std::wstring ServerTime(const std::optional<std::wstring>& text);

// Random lower-case hexadecimal digits, for ids and tokens.
std::wstring RandomHex(int digits);

// Makes the tables and the schema's version row where they are missing, and moves tables of an
// earlier version to this one. Safe when several stations do it at the same moment.
bool EnsureSchema(os::SqlConnection& connection, os::SqlError& error);

}  // namespace records::line
