// The line database's connection, the records read back and the ids of records and claims.
#include "records/line_database.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// One step on its thread: what it leaves for the caller, and the connection, which the thread
// owns while it runs and keeps when the caller gave the step up.
struct StepRun {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ok = false;
    os::SqlError error;
    std::unique_ptr<os::SqlConnection> connection;
};

}  // namespace

std::wstring DeadlineText(unsigned seconds) { return L"no answer within " + std::to_wstring(seconds) + L" s"; }

std::wstring NewRecordId(const UnitRecord& record) {
    std::wstring digits;
    for (const wchar_t c : record.time)
        if (c >= L'0' && c <= L'9' && digits.size() < 14) digits += c;
    return (digits.empty() ? L"" : digits + L"-") + line::RandomHex(16);
}

std::unique_ptr<LineDatabase> LineDatabase::Connect(const std::wstring& connectionString,
                                                    const LineDatabaseSettings& settings, std::wstring& error) {
    std::unique_ptr<LineDatabase> database(new LineDatabase(connectionString, settings, nullptr));
    os::SqlError sqlError;
    if (!database->WithConnection(line::EnsureSchema, sqlError)) {
        error = os::ScrubConnectionText(sqlError.message, connectionString);
        return nullptr;
    }
    return database;
}

LineDatabase::LineDatabase(std::wstring connectionString, LineDatabaseSettings settings,
                           std::unique_ptr<os::SqlConnection> connection)
    : m_connectionString(std::move(connectionString)), m_settings(settings), m_connection(std::move(connection)) {}

LineDatabase::~LineDatabase() = default;

bool LineDatabase::WithConnection(const Step& step, os::SqlError& error) {
    auto run = std::make_shared<StepRun>();
    run->connection = std::move(m_connection);
    std::thread([run, step, connectionString = m_connectionString, timeouts = m_settings.timeouts] {
        os::SqlError e;
        bool ok = run->connection && step(*run->connection, e);
        if (!ok && !(run->connection && StatementRefused(e))) {
            run->connection.reset();
            run->connection = os::SqlConnect(connectionString, timeouts, e);
            ok = run->connection && step(*run->connection, e);
        }
        const std::lock_guard<std::mutex> lock(run->mutex);
        run->ok = ok;
        run->error = std::move(e);
        run->done = true;
        run->finished.notify_one();
    }).detach();

    std::unique_lock<std::mutex> lock(run->mutex);
    if (!run->finished.wait_for(lock, std::chrono::seconds(m_settings.stepSeconds), [&] { return run->done; })) {
        // Given up: the thread keeps the connection and closes it whenever its call returns.
        error = {DeadlineText(m_settings.stepSeconds), ""};
        return false;
    }
    m_connection = std::move(run->connection);
    error = run->error;
    return run->ok;
}

bool LineDatabase::QueryRows(const std::string& sql, const std::vector<os::SqlValue>& params,
                             std::vector<os::SqlRow>& rows, std::wstring& error) {
    const auto found = std::make_shared<std::vector<os::SqlRow>>();
    os::SqlError sqlError;
    if (!WithConnection(
            [sql, params, found](os::SqlConnection& connection, os::SqlError& e) {
                found->clear();
                return connection.Query(sql, params, *found, e);
            },
            sqlError)) {
        error = sqlError.message;
        return false;
    }
    rows = std::move(*found);
    return true;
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
    if (!QueryRows(sql, params, rows, error)) return false;
    for (const os::SqlRow& row : rows) {
        UnitRecord record;
        for (std::size_t i = 0; i < std::size(line::kRecordColumns) && i < row.size(); ++i)
            record.*line::kRecordColumns[i].field = row[i].value_or(L"");
        records.push_back(std::move(record));
    }
    return true;
}

bool LineDatabase::ReadPassConflicts(std::vector<PassConflict>& conflicts, std::wstring& error) {
    // The serial as Start Test writes it to the unit, in upper case; a burn's record has none.
    const std::string sql =
        "SELECT r.vid, r.pid, UPPER(r.serial_number), r.station, r.record_time, r.record_id FROM unit_records r "
        "JOIN (SELECT vid, pid, UPPER(serial_number) AS serial FROM unit_records "
        "WHERE verdict = ? AND serial_number <> '' GROUP BY vid, pid, UPPER(serial_number) HAVING COUNT(*) > 1) d "
        "ON r.vid = d.vid AND r.pid = d.pid AND UPPER(r.serial_number) = d.serial WHERE r.verdict = ? "
        "ORDER BY r.vid, r.pid, UPPER(r.serial_number), r.record_time, r.record_id";
    std::vector<os::SqlRow> rows;
    if (!QueryRows(sql, {std::wstring(kPass), std::wstring(kPass)}, rows, error)) return false;
    for (const os::SqlRow& row : rows) {
        if (row.size() != 6) continue;
        conflicts.push_back({row[0].value_or(L""), row[1].value_or(L""), row[2].value_or(L""), row[3].value_or(L""),
                             row[4].value_or(L""), row[5].value_or(L"")});
    }
    return true;
}

}  // namespace records
