// The line database's tables, made on first use in plain SQL that other servers follow too.
#include "records/line_schema.h"

#include <cwchar>
#include <random>
#include <vector>

namespace records::line {
namespace {

constexpr char kComponent[] = "line records";
// Two stations making a table at the same moment may both find it missing; the one that loses
// fails, and finds the table there when it tries again.
constexpr int kStatementAttempts = 3;

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

std::string RecordsTable() {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS unit_records ("
        "record_id VARCHAR(64) NOT NULL PRIMARY KEY, "
        "received_at TIMESTAMP WITH TIME ZONE DEFAULT CURRENT_TIMESTAMP NOT NULL";
    for (const RecordColumn& column : kRecordColumns)
        sql += std::string(", ") + column.name + " VARCHAR(" + std::to_string(kTextLength) + ") NOT NULL";
    return sql + ")";
}

// The tables of version 1, as every line had them before; Upgrade moves them on.
std::string ClaimsTable() {
    return "CREATE TABLE IF NOT EXISTS unit_claims ("
           "vid VARCHAR(4) NOT NULL, "
           "pid VARCHAR(4) NOT NULL, "
           "serial_number VARCHAR(" + std::to_string(kSerialLength) + ") NOT NULL, "
           "station VARCHAR(" + std::to_string(kTextLength) + ") NOT NULL, "
           "claim_state VARCHAR(8) NOT NULL, "
           "claim_token VARCHAR(64) NOT NULL, "
           "claimed_at TIMESTAMP WITH TIME ZONE NOT NULL, "
           "refreshed_at TIMESTAMP WITH TIME ZONE NOT NULL, "
           "passed_at TIMESTAMP WITH TIME ZONE, "
           "CONSTRAINT unit_claims_unit UNIQUE (vid, pid, serial_number))";
}

// What version 2 adds to version 1, in one transaction.
std::string DecisionsTable() {
    return "CREATE TABLE claim_decisions ("
           "vid VARCHAR(4) NOT NULL, "
           "pid VARCHAR(4) NOT NULL, "
           "serial_number VARCHAR(" + std::to_string(kSerialLength) + ") NOT NULL, "
           "decision VARCHAR(8) NOT NULL, "
           "station VARCHAR(" + std::to_string(kTextLength) + ") NOT NULL, "
           "decided_at TIMESTAMP WITH TIME ZONE NOT NULL, "
           "reason VARCHAR(" + std::to_string(kTextLength) + ") NOT NULL, "
           "claim_station VARCHAR(" + std::to_string(kTextLength) + ") NOT NULL, "
           "claim_state VARCHAR(8) NOT NULL, "
           "claim_token VARCHAR(64) NOT NULL)";
}

// How long the upgrade waits for the tables' locks (a station of the previous version in the
// middle of a statement) before it gives up, so that the stations waiting behind it are not held
// up for long; the next connection tries again.
constexpr char kUpgradeLockTimeout[] = "SET LOCAL lock_timeout = '5s'";

// Moves the tables from an earlier version to this one. The version row, locked first, makes the
// stations that upgrade at the same moment take turns; the one that comes second finds the work
// done.
bool Upgrade(os::SqlConnection& connection, os::SqlError& error) {
    if (!connection.Begin(error)) return false;
    const auto fail = [&] {
        connection.Rollback();
        return false;
    };
    std::vector<os::SqlRow> rows;
    if (!connection.Execute(kUpgradeLockTimeout, {}, error) ||
        !connection.Query("SELECT version FROM line_schema WHERE component = ? FOR UPDATE", {Wide(kComponent)}, rows,
                          error))
        return fail();
    const std::int64_t version = rows.empty() || !rows[0][0] ? 0 : std::wcstoll(rows[0][0]->c_str(), nullptr, 10);
    if (version >= kSchemaVersion) {
        connection.Rollback();
        return true;
    }
    if (version < 2) {
        if (!connection.Execute("ALTER TABLE unit_claims ADD COLUMN written_at TIMESTAMP WITH TIME ZONE", {}, error) ||
            !connection.Execute(DecisionsTable(), {}, error))
            return fail();
    }
    if (!connection.Execute("UPDATE line_schema SET version = ? WHERE component = ?", {kSchemaVersion, Wide(kComponent)},
                            error))
        return fail();
    return connection.Commit(error) || fail();
}

bool MakeTable(os::SqlConnection& connection, const std::string& sql, os::SqlError& error) {
    for (int attempt = 1;; ++attempt) {
        if (connection.Execute(sql, {}, error)) return true;
        if (attempt == kStatementAttempts) return false;
    }
}

}  // namespace

std::wstring Clipped(const std::wstring& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool secondHalf = sizeof(wchar_t) == 2 && text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 &&
                                text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
        if (secondHalf) continue;
        if (characters == limit) return text.substr(0, i);
        ++characters;
    }
    return text;
}

std::vector<os::SqlValue> KeyValues(const UnitKey& key) {
    wchar_t vid[8];
    wchar_t pid[8];
    std::swprintf(vid, std::size(vid), L"%04x", static_cast<unsigned>(key.vid));
    std::swprintf(pid, std::size(pid), L"%04x", static_cast<unsigned>(key.pid));
    return {std::wstring(vid), std::wstring(pid), KeySerial(key)};
}

std::wstring KeySerial(const UnitKey& key) {
    std::wstring serial = key.serial;
    for (wchar_t& c : serial)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return serial;
}

std::wstring ServerTime(const std::optional<std::wstring>& text) {
    if (!text) return L"";
    return text->substr(0, text->find(L'.'));
}

std::wstring RandomHex(int digits) {
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::random_device source;
    std::wstring text;
    while (static_cast<int>(text.size()) < digits) {
        unsigned value = source();
        for (int i = 0; i < 8 && static_cast<int>(text.size()) < digits; ++i, value >>= 4) text += kHex[value & 0xF];
    }
    return text;
}

std::string RecordColumnList() {
    std::string list;
    for (const RecordColumn& column : kRecordColumns) {
        if (!list.empty()) list += ", ";
        list += column.name;
    }
    return list;
}

bool EnsureSchema(os::SqlConnection& connection, os::SqlError& error) {
    const std::string tables[] = {
        "CREATE TABLE IF NOT EXISTS line_schema ("
        "component VARCHAR(40) NOT NULL PRIMARY KEY, "
        "version INTEGER NOT NULL)",
        RecordsTable(),
        ClaimsTable(),
    };
    for (const std::string& sql : tables)
        if (!MakeTable(connection, sql, error)) return false;

    std::vector<os::SqlRow> rows;
    if (!connection.Query("SELECT version FROM line_schema WHERE component = ?", {Wide(kComponent)}, rows, error))
        return false;
    // New tables are those of version 1 and move on as every other line's do. Where another
    // station wrote the row first, it is there.
    if (rows.empty() && !connection.Execute("INSERT INTO line_schema (component, version) VALUES (?, ?)",
                                            {Wide(kComponent), std::int64_t{1}}, error) &&
        !error.IsConstraintViolation())
        return false;
    if (!rows.empty() && rows[0][0] && *rows[0][0] == std::to_wstring(kSchemaVersion)) return true;
    return Upgrade(connection, error);
}

}  // namespace records::line
