// Delivering a record: the record and what its verdict does to the run's claim, in one
// transaction, and only once however often, and by however many programs at once, the same record
// is delivered.
#include <utility>

#include "records/line_database.h"
#include "records/line_schema.h"

namespace records {
namespace {

std::string InsertRecordSql() {
    std::string sql = "INSERT INTO unit_records (record_id, " + line::RecordColumnList() + ") VALUES (?";
    for (std::size_t i = 0; i < std::size(line::kRecordColumns); ++i) sql += ", ?";
    return sql + ")";
}

std::vector<os::SqlValue> RecordValues(const LineRecord& line) {
    std::vector<os::SqlValue> values{line.id};
    // On one line as in results.csv: the driver would end a value at a NUL.
    for (const line::RecordColumn& column : line::kRecordColumns)
        values.emplace_back(line::Clipped(OneLineValue(line.record.*column.field), line::kTextLength));
    return values;
}

// Whether a record with this id is in the database.
bool HasRecord(os::SqlConnection& connection, const std::wstring& id, bool& has, os::SqlError& error) {
    std::vector<os::SqlRow> rows;
    if (!connection.Query("SELECT record_id FROM unit_records WHERE record_id = ?", {id}, rows, error)) return false;
    has = !rows.empty();
    return true;
}

std::vector<os::SqlValue> ClaimValues(const UnitClaim& claim) {
    std::vector<os::SqlValue> values = line::KeyValues(claim.key);
    values.emplace_back(claim.token);
    return values;
}

// The passed run's claim becomes a passed claim. Where another station took it meanwhile, the
// record still goes in and the result names that station; where nobody holds the serial any more,
// the pass claims it.
bool PassClaim(os::SqlConnection& connection, const LineRecord& line, DeliveryResult& result, os::SqlError& error) {
    const UnitClaim& claim = *line.claim;
    std::vector<os::SqlValue> values{std::wstring(line::kPassedClaim)};
    for (os::SqlValue& value : ClaimValues(claim)) values.push_back(std::move(value));
    std::int64_t passed = 0;
    if (!connection.Execute("UPDATE unit_claims SET claim_state = ?, refreshed_at = CURRENT_TIMESTAMP, "
                            "passed_at = CURRENT_TIMESTAMP WHERE vid = ? AND pid = ? AND serial_number = ? "
                            "AND claim_token = ?",
                            values, error, &passed))
        return false;
    if (passed == 1) return true;

    std::vector<os::SqlRow> rows;
    if (!connection.Query("SELECT station, claim_state, claimed_at, passed_at FROM unit_claims "
                          "WHERE vid = ? AND pid = ? AND serial_number = ?",
                          line::KeyValues(claim.key), rows, error))
        return false;
    if (!rows.empty() && rows.front().size() == 4) {
        const os::SqlRow& row = rows.front();
        const bool hasPassed = row[1].value_or(L"") == line::kPassedClaim;
        result = {DeliveryOutcome::kClaimLost, row[0].value_or(L""), line::ServerTime(hasPassed ? row[3] : row[2]), L""};
        return true;
    }
    std::vector<os::SqlValue> insert = line::KeyValues(claim.key);
    insert.emplace_back(line::Clipped(line.record.station, line::kTextLength));
    insert.emplace_back(std::wstring(line::kPassedClaim));
    insert.emplace_back(claim.token);
    return connection.Execute("INSERT INTO unit_claims (vid, pid, serial_number, station, claim_state, claim_token, "
                              "claimed_at, refreshed_at, passed_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                              insert, error);
}

bool DeliverOn(os::SqlConnection& connection, const LineRecord& line, DeliveryResult& result, os::SqlError& error) {
    result = {DeliveryOutcome::kDelivered, L"", L"", L""};
    if (!connection.Begin(error)) return false;
    const auto fail = [&] {
        connection.Rollback();
        return false;
    };
    bool delivered = false;
    if (!HasRecord(connection, line.id, delivered, error)) return fail();
    if (delivered) {
        // Delivered before; only the answer did not arrive.
        connection.Rollback();
        return true;
    }
    if (!connection.Execute(InsertRecordSql(), RecordValues(line), error)) {
        connection.Rollback();
        // Refused for a key: another program delivered the same record meanwhile (two programs
        // that deliver one folder of waiting records), and its transaction came first.
        os::SqlError check;
        return error.state.rfind("23", 0) == 0 && HasRecord(connection, line.id, delivered, check) && delivered;
    }
    if (line.claim) {
        if (line.record.verdict == kPass) {
            if (!PassClaim(connection, line, result, error)) return fail();
        } else {
            // A FAIL frees the serial only where nothing was written: a unit that carries it keeps
            // it until a person decides.
            std::vector<os::SqlValue> values = ClaimValues(*line.claim);
            values.emplace_back(std::wstring(line::kHeld));
            if (!connection.Execute("DELETE FROM unit_claims WHERE vid = ? AND pid = ? AND serial_number = ? "
                                    "AND claim_token = ? AND claim_state = ?",
                                    values, error))
                return fail();
        }
    }
    return connection.Commit(error) || fail();
}

}  // namespace

DeliveryResult LineDatabase::Deliver(const LineRecord& record) {
    const auto result = std::make_shared<DeliveryResult>();
    os::SqlError error;
    if (!WithConnection(
            [record, result](os::SqlConnection& connection, os::SqlError& e) {
                return DeliverOn(connection, record, *result, e);
            },
            error))
        return {DeliveryOutcome::kFailed, L"", L"", error.message};
    return *result;
}

}  // namespace records
