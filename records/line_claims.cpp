// Claims on serial numbers: the unique key of unit_claims decides which station gets a serial, so
// two stations that claim one at the same moment can never both have it.
#include <utility>

#include "records/line_database.h"
#include "records/line_schema.h"

namespace records {
namespace {

// A claim as unit_claims holds it.
struct Holder {
    std::wstring station;
    std::wstring state;
    std::wstring token;
    std::wstring claimedAt;
    std::wstring refreshedAt;
    std::wstring passedAt;
};

std::vector<os::SqlValue> Values(std::vector<os::SqlValue> values, std::vector<os::SqlValue> more) {
    values.insert(values.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return values;
}

ClaimResult Granted(ClaimOutcome outcome, const UnitKey& key, const std::wstring& token) {
    ClaimResult result;
    result.outcome = outcome;
    result.claim.key = key;
    result.claim.token = token;
    return result;
}

ClaimResult Answer(ClaimOutcome outcome, const std::wstring& station, const std::wstring& since) {
    ClaimResult result;
    result.outcome = outcome;
    result.station = station;
    result.since = since;
    return result;
}

// Reads the claim on the unit; `found` false when there is none.
bool ReadHolder(os::SqlConnection& connection, const UnitKey& key, Holder& holder, bool& found, os::SqlError& error) {
    std::vector<os::SqlRow> rows;
    if (!connection.Query("SELECT station, claim_state, claim_token, claimed_at, refreshed_at, passed_at "
                          "FROM unit_claims WHERE vid = ? AND pid = ? AND serial_number = ?",
                          line::KeyValues(key), rows, error))
        return false;
    found = !rows.empty() && rows.front().size() == 6;
    if (!found) return true;
    const os::SqlRow& row = rows.front();
    holder = {row[0].value_or(L""), row[1].value_or(L""), row[2].value_or(L""),
              line::ServerTime(row[3]), line::ServerTime(row[4]), line::ServerTime(row[5])};
    return true;
}

// Claims the serial: the insert that the unique key lets through for one station only, else the
// claim there now, taken over when its station has been silent too long. A claim freed while this
// looks at it gives another try.
bool ClaimOn(os::SqlConnection& connection, const UnitKey& key, const std::wstring& station, const std::wstring& token,
             std::int64_t takeOverSeconds, ClaimResult& result, os::SqlError& error) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (connection.Execute("INSERT INTO unit_claims (vid, pid, serial_number, station, claim_state, claim_token, "
                               "claimed_at, refreshed_at) VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                               Values(line::KeyValues(key), {line::Clipped(station, line::kTextLength),
                                                             std::wstring(line::kHeld), token}),
                               error)) {
            result = Granted(ClaimOutcome::kClaimed, key, token);
            return true;
        }
        if (!error.IsConstraintViolation()) return false;

        Holder holder;
        bool found = false;
        if (!ReadHolder(connection, key, holder, found, error)) return false;
        if (!found) continue;
        if (holder.token == token) {
            // An earlier try of this claim went through, but its answer was lost.
            result = Granted(ClaimOutcome::kClaimed, key, token);
            return true;
        }
        if (holder.state == line::kPassedClaim) {
            result = Answer(ClaimOutcome::kPassed, holder.station, holder.passedAt);
            return true;
        }
        std::int64_t taken = 0;
        if (!connection.Execute("UPDATE unit_claims SET station = ?, claim_token = ?, claimed_at = CURRENT_TIMESTAMP, "
                                "refreshed_at = CURRENT_TIMESTAMP WHERE vid = ? AND pid = ? AND serial_number = ? "
                                "AND claim_token = ? AND claim_state = ? "
                                "AND refreshed_at < CURRENT_TIMESTAMP - ? * INTERVAL '1' SECOND",
                                Values({line::Clipped(station, line::kTextLength), token},
                                       Values(line::KeyValues(key), {holder.token, std::wstring(line::kHeld),
                                                                     takeOverSeconds})),
                                error, &taken))
            return false;
        if (taken == 1) {
            result = Granted(ClaimOutcome::kTakenOver, key, token);
            result.station = holder.station;
            result.since = holder.refreshedAt;
            return true;
        }
        result = Answer(ClaimOutcome::kHeld, holder.station, holder.claimedAt);
        return true;
    }
    error = {L"the claim on this serial number changed again and again while it was being claimed", ""};
    return false;
}

}  // namespace

ClaimResult LineDatabase::Claim(const UnitKey& key, const std::wstring& station) {
    const std::wstring token = line::RandomHex(32);
    ClaimResult result;
    os::SqlError error;
    const bool answered = WithConnection(
        [&](os::SqlConnection& connection, os::SqlError& e) {
            return ClaimOn(connection, key, station, token, m_settings.takeOverSeconds, result, e);
        },
        error);
    if (!answered) {
        result = ClaimResult();
        result.error = error.message;
    }
    return result;
}

bool LineDatabase::Refresh(const UnitClaim& claim, std::wstring& error) {
    bool held = false;
    Holder holder;
    bool found = false;
    os::SqlError sqlError;
    const bool answered = WithConnection(
        [&](os::SqlConnection& connection, os::SqlError& e) {
            std::int64_t refreshed = 0;
            if (!connection.Execute("UPDATE unit_claims SET refreshed_at = CURRENT_TIMESTAMP WHERE vid = ? AND pid = ? "
                                    "AND serial_number = ? AND claim_token = ? AND claim_state = ?",
                                    Values(line::KeyValues(claim.key), {claim.token, std::wstring(line::kHeld)}), e,
                                    &refreshed))
                return false;
            held = refreshed == 1;
            return held || ReadHolder(connection, claim.key, holder, found, e);
        },
        sqlError);
    if (!answered) {
        error = sqlError.message;
        return false;
    }
    if (held) return true;
    error = found ? L"station " + holder.station + L" has held serial " + line::KeySerial(claim.key) + L" since " +
                        holder.claimedAt
                  : L"the claim on serial " + line::KeySerial(claim.key) + L" is gone";
    return false;
}

}  // namespace records
