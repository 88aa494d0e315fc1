// The line database's connection, the records read back and the ids of records and claims.
#include "records/line_database.h"

#include <utility>

#include "records/line_schema.h"

namespace records {
namespace {

// The statement itself was refused (its data, a constraint, its text or an access right): another
// connection would be refused the same way.
bool StatementRefused(const os::SqlError& error) {
    static constexpr const char* kClasses[] = {"21", "22", "23", "42"};
    for (const char* sqlClass : kClasses)
        if (error.state.rfind(sqlClass, 0) == 0) return true;
    return false;
}

}  // namespace

std::wstring NewRecordId(const UnitRecord& record) {
    std::wstring digits;
    for (const wchar_t c : record.time)
        if (c >= L'0' && c <= L'9' && digits.size() < 14) digits += c;
    return (digits.empty() ? L"" : digits + L"-") + line::RandomHex(16);
}

std::unique_ptr<LineDatabase> LineDatabase::Connect(const std::wstring& connectionString,
                                                    const LineDatabaseSettings& settings, std::wstring& error) {
    os::SqlError sqlError;
    std::unique_ptr<os::SqlConnection> connection = os::SqlConnect(connectionString, settings.timeouts, sqlError);
    if (!connection || !line::EnsureSchema(*connection, sqlError)) {
        error = os::ScrubConnectionText(sqlError.message, connectionString);
        return nullptr;
    }
    return std::unique_ptr<LineDatabase>(new LineDatabase(connectionString, settings, std::move(connection)));
}

LineDatabase::LineDatabase(std::wstring connectionString, LineDatabaseSettings settings,
                           std::unique_ptr<os::SqlConnection> connection)
    : m_connectionString(std::move(connectionString)), m_settings(settings), m_connection(std::move(connection)) {}

LineDatabase::~LineDatabase() = default;

bool LineDatabase::WithConnection(const Step& step, os::SqlError& error) {
    if (m_connection && step(*m_connection, error)) return true;
    if (m_connection && StatementRefused(error)) return false;
    m_connection = os::SqlConnect(m_connectionString, m_settings.timeouts, error);
    return m_connection && step(*m_connection, error);
}

bool LineDatabase::ReadRecords(const std::wstring& sinceDate, std::vector<UnitRecord>& records, std::wstring& error) {
    const std::string columns = line::RecordColumnList();
    // A record's time is ISO 8601 text, so text order is time order and a date compares as the
    // start of its day.
    const std::string sql = "SELECT " + columns + " FROM unit_records" +
                            (sinceDate.empty() ? "" : " WHERE record_time >= ?") + " ORDER BY record_time, record_id";
    std::vector<os::SqlValue> params;
    if (!sinceDate.empty()) params.emplace_back(sinceDate);
    std::vector<os::SqlRow> rows;
    os::SqlError sqlError;
    const bool ok = WithConnection(
        [&](os::SqlConnection& connection, os::SqlError& e) {
            rows.clear();
            return connection.Query(sql, params, rows, e);
        },
        sqlError);
    if (!ok) {
        error = sqlError.message;
        return false;
    }
    for (const os::SqlRow& row : rows) {
        UnitRecord record;
        for (std::size_t i = 0; i < std::size(line::kRecordColumns) && i < row.size(); ++i)
            record.*line::kRecordColumns[i].field = row[i].value_or(L"");
        records.push_back(std::move(record));
    }
    return true;
}

}  // namespace records
