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
    // Tells one claim from another, even two by the same station; each change to a claim names the
    // token it expects to find.
    std::wstring token;
    std::wstring claimedAt;
    std::wstring refreshedAt;
    std::wstring passedAt;
};

// Joins parameter lists. The values are bound to the question marks by position, so the order of
// the lists must follow the SQL text.
std::vector<os::SqlValue> Values(std::vector<os::SqlValue> values, std::vector<os::SqlValue> more) {
    values.insert(values.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return values;
}

// For a serial the caller now holds: the key and token are what later steps on the claim need.
// ClaimOn adds the earlier station when it took the claim over.
ClaimResult Granted(ClaimOutcome outcome, const UnitKey& key, const std::wstring& token) {
    ClaimResult result;
    result.outcome = outcome;
    result.claim.key = key;
    result.claim.token = token;
    return result;
}

// For a serial the caller did not get: says who has it and since when, and carries no claim.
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
    // No row is not an error: the function returns true with found false, and holder is left
    // untouched.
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
    // A new try is made only when the insert was refused and the claim was gone by the time it was
    // read; any other case is settled in the first pass that meets it.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Both times come from the database's clock, so differences between the stations' own
        // clocks do not matter.
        if (connection.Execute("INSERT INTO unit_claims (vid, pid, serial_number, station, claim_state, claim_token, "
                               "claimed_at, refreshed_at) VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                               Values(line::KeyValues(key), {line::Clipped(station, line::kTextLength),
                                                             std::wstring(line::kHeld), token}),
                               error)) {
            result = Granted(ClaimOutcome::kClaimed, key, token);
            return true;
        }
        // A constraint violation is taken to mean that the serial has a claim already, which is
        // read next. Any other error ends the attempt.
        if (!error.IsConstraintViolation()) return false;

        Holder holder;
        bool found = false;
        if (!ReadHolder(connection, key, holder, found, error)) return false;
        // The claim that blocked the insert has been freed since, so the serial may be had now.
        if (!found) continue;
        if (holder.token == token) {
            // An earlier try of this claim went through, but its answer was lost.
            result = Granted(ClaimOutcome::kClaimed, key, token);
            return true;
        }
        // A passed serial is never taken over, however old its claim is.
        if (holder.state == line::kPassedClaim) {
            result = Answer(ClaimOutcome::kPassed, holder.station, holder.passedAt);
            return true;
        }
        std::int64_t taken = 0;
        // The token and state from the read are part of the condition: if another station took the
        // claim over in between, no row matches, and two stations cannot both succeed. A written
        // claim does not match either. With takeOverSeconds at 600, a claim refreshed 601 seconds
        // ago is taken, one refreshed exactly 600 seconds ago is not.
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
            // Here station and since describe the earlier holder: who it was and when it last
            // refreshed the claim.
            result.station = holder.station;
            result.since = holder.refreshedAt;
            return true;
        }
        // No row matched: the claim is still fresh, is past the held state, or changed after the
        // read. The answer names the holder as it was read.
        result = Answer(ClaimOutcome::kHeld, holder.station, holder.claimedAt);
        return true;
    }
    error = {L"the claim on this serial number changed again and again while it was being claimed", ""};
    return false;
}

// The error of a step on a claim that is no longer the run's.
std::wstring NotHeldText(const UnitClaim& claim, const Holder& holder, bool found) {
    // No row means that the claim was ended, for example by a release in DecideOn.
    return found ? L"station " + holder.station + L" has held serial " + line::KeySerial(claim.key) + L" since " +
                       holder.claimedAt
                 : L"the claim on serial " + line::KeySerial(claim.key) + L" is gone";
}

// What a claim step found: whether the run's claim was changed, else who holds the serial.
struct ClaimStep {
    bool changed = false;
    // Found and holder are filled only when the claim was not changed.
    bool found = false;
    Holder holder;
};

}  // namespace

ClaimResult LineDatabase::Claim(const UnitKey& key, const std::wstring& station) {
    // Drawn once, outside the step, so that a step that is run again carries the same token and
    // ClaimOn can recognize a claim its earlier run had already made.
    const std::wstring token = line::RandomHex(32);
    const auto result = std::make_shared<ClaimResult>();
    os::SqlError error;
    const std::int64_t takeOverSeconds = m_settings.takeOverSeconds;
    const bool answered = WithConnection(
        [key, station, token, takeOverSeconds, result](os::SqlConnection& connection, os::SqlError& e) {
            return ClaimOn(connection, key, station, token, takeOverSeconds, *result, e);
        },
        error);
    if (answered) return *result;
    // The claim may have reached the server all the same: the token lets a FAIL record free it.
    ClaimResult failed;
    failed.claim = {key, token};
    failed.error = error.message;
    return failed;
}

// Changes the claim only while it still has this token and is held or written; a claim that was
// taken over, passed or released is left alone. The assignments go into the SQL as they stand, so
// they must be fixed text, as in Refresh and MarkWritten, with anything variable passed in values.
bool LineDatabase::ChangeClaim(const UnitClaim& claim, const std::string& assignments,
                               std::vector<os::SqlValue> values, std::wstring& error) {
    const std::string sql = "UPDATE unit_claims SET " + assignments +
                            " WHERE vid = ? AND pid = ? AND serial_number = ? AND claim_token = ? "
                            "AND claim_state IN (?, ?)";
    // In the order of the question marks: first those in the assignments, then three for the key,
    // the token and the two states. MarkWritten thus binds 1 + 3 + 1 + 2 = 7 values.
    const std::vector<os::SqlValue> params =
        Values(std::move(values), Values(line::KeyValues(claim.key), {claim.token, std::wstring(line::kHeld),
                                                                      std::wstring(line::kWrittenClaim)}));
    const auto step = std::make_shared<ClaimStep>();
    os::SqlError sqlError;
    const bool answered = WithConnection(
        [claim, sql, params, step](os::SqlConnection& connection, os::SqlError& e) {
            std::int64_t changed = 0;
            if (!connection.Execute(sql, params, e, &changed)) return false;
            step->changed = changed == 1;
            // When no row matched, the same connection reads who has the serial now, for the error
            // text. The step counts as answered then, though the claim was not changed.
            return step->changed || ReadHolder(connection, claim.key, step->holder, step->found, e);
        },
        sqlError);
    // The database gave no answer, so whether the claim is still the run's is unknown; the text
    // below, in contrast, reports a claim known to be lost.
    if (!answered) {
        error = sqlError.message;
        return false;
    }
    if (step->changed) return true;
    error = NotHeldText(claim, step->holder, step->found);
    return false;
}

bool LineDatabase::Refresh(const UnitClaim& claim, std::wstring& error) {
    // Restarts the silence that ClaimOn measures against takeOverSeconds; a station that stops
    // calling this can lose a held claim.
    return ChangeClaim(claim, "refreshed_at = CURRENT_TIMESTAMP", {}, error);
}

// Can be repeated: ChangeClaim accepts a claim already written, and COALESCE keeps the first
// written_at. From here on the takeover in ClaimOn, which matches held claims only, passes this
// one by.
bool LineDatabase::MarkWritten(const UnitClaim& claim, std::wstring& error) {
    // The state goes first: a station of the previous version reads it and takes over only a
    // claim that is held.
    return ChangeClaim(claim, "claim_state = ?, written_at = COALESCE(written_at, CURRENT_TIMESTAMP)",
                       {std::wstring(line::kWrittenClaim)}, error);
}

namespace {

// Ends the claim as the person decided and records the decision, in one transaction; a claim that
// changed while this looked at it gives another try.
bool DecideOn(os::SqlConnection& connection, const UnitKey& key, ClaimDecision decision, const std::wstring& station,
              const std::wstring& reason, DecisionResult& result, os::SqlError& error) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Holder holder;
        bool found = false;
        if (!ReadHolder(connection, key, holder, found, error)) return false;
        // Reset in each try, so that nothing of a claim read earlier remains when the serial turns
        // out to be free.
        result = {DecisionOutcome::kNoClaim, L"", L"", L"", L""};
        if (!found) return true;
        result.station = holder.station;
        result.state = holder.state;
        result.since = holder.state == line::kPassedClaim ? holder.passedAt : holder.claimedAt;
        if (holder.state == line::kPassedClaim) {
            result.outcome = DecisionOutcome::kAlreadyPassed;
            return true;
        }
        // The read above is outside the transaction; the token and state in the statements below
        // make sure that the decision applies to the claim that was read.
        if (!connection.Begin(error)) return false;
        // Leaves error as the failed step set it.
        const auto fail = [&] {
            connection.Rollback();
            return false;
        };
        // The five values that the conditions of both statements end with. A refresh in between
        // changes neither token nor state, so it does not disturb the decision.
        const std::vector<os::SqlValue> claimed =
            Values(line::KeyValues(key), {holder.token, holder.state});
        const bool release = decision == ClaimDecision::kRelease;
        std::int64_t changed = 0;
        // A release deletes the row, so the next insert for the serial succeeds. Otherwise the row
        // stays as passed, and ClaimOn refuses the serial from then on.
        const bool ended =
            release ? connection.Execute("DELETE FROM unit_claims WHERE vid = ? AND pid = ? AND serial_number = ? "
                                         "AND claim_token = ? AND claim_state = ?",
                                         claimed, error, &changed)
                    : connection.Execute("UPDATE unit_claims SET claim_state = ?, refreshed_at = CURRENT_TIMESTAMP, "
                                         "passed_at = CURRENT_TIMESTAMP WHERE vid = ? AND pid = ? AND serial_number = ? "
                                         "AND claim_token = ? AND claim_state = ?",
                                         Values({std::wstring(line::kPassedClaim)}, claimed), error, &changed);
        if (!ended) return fail();
        // The claim changed after the read. If MarkWritten came in between, for instance, the next
        // try reads the state as written and decides, and records, on that.
        if (changed != 1) {
            connection.Rollback();
            continue;
        }
        // Keeps the station, state and token as they were before the decision, since a release
        // leaves no row in unit_claims to look them up in. Being in the same transaction, the
        // decision and its record take effect together or not at all.
        if (!connection.Execute(
                "INSERT INTO claim_decisions (vid, pid, serial_number, decision, station, decided_at, reason, "
                "claim_station, claim_state, claim_token) VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, ?, ?)",
                Values(line::KeyValues(key),
                       {std::wstring(release ? line::kReleasedDecision : line::kPassedClaim),
                        line::Clipped(station, line::kTextLength), line::Clipped(reason, line::kTextLength),
                        holder.station, holder.state, holder.token}),
                error))
            return fail();
        if (!connection.Commit(error)) return fail();
        result.outcome = DecisionOutcome::kDone;
        return true;
    }
    error = {L"the claim on this serial number changed again and again while it was being decided", ""};
    return false;
}

}  // namespace

DecisionResult LineDatabase::Decide(const UnitKey& key, ClaimDecision decision, const std::wstring& station,
                                    const std::wstring& reason) {
    const auto result = std::make_shared<DecisionResult>();
    os::SqlError error;
    if (WithConnection(
            [key, decision, station, reason, result](os::SqlConnection& connection, os::SqlError& e) {
                return DecideOn(connection, key, decision, station, reason, *result, e);
            },
            error))
        return *result;
    // A fresh result with only the error: the shared one may already hold the station and state of
    // a claim whose decision did not go through.
    DecisionResult failed;
    failed.error = error.message;
    return failed;
}

}  // namespace records
