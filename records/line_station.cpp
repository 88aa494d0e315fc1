/*
 * Carries a station's run records and serial claims to the line database, with a folder on disk as
 * the fallback for records. Open empties that folder into the database, and Finish either delivers
 * the new record or adds it to the folder. The two are tied by m_openStopped: while it holds a
 * reason, Finish delivers nothing, so a new record cannot overtake older ones. Claim, Refresh and
 * MarkWritten only pass through to the connection and turn a failure into text for the log.
 */
#include "records/line_station.h"

#include <utility>

#include "records/line_schema.h"
#include "records/waiting_records.h"

namespace records {
namespace {

std::wstring DatabaseLine(const std::wstring& error) { return L"Record database not reachable: " + error; }

std::wstring ClaimLostLine(const std::wstring& serial, const DeliveryResult& result) {
    return L"Serial " + serial + L" is held by station " + result.station + L" since " + result.since +
           L": this run's claim was taken over.";
}

}  // namespace

LineStation::LineStation(std::wstring connectionString, std::wstring waitingFolder, LineDatabaseSettings settings)
    : m_connectionString(std::move(connectionString)), m_waitingFolder(std::move(waitingFolder)), m_settings(settings) {}

LineStation::~LineStation() = default;

// Reuses the connection once there is one and leaves `error` alone then. A failed attempt leaves
// m_database null, so the next call tries again.
bool LineStation::Connect(std::wstring& error) {
    if (!m_database) m_database = LineDatabase::Connect(m_connectionString, m_settings, error);
    return m_database != nullptr;
}

bool LineStation::Open(std::vector<std::wstring>& logLines) {
    std::wstring error;
    if (!Connect(error)) {
        logLines.push_back(DatabaseLine(error));
        // Finish quotes this text as the reason for waiting and does not try to connect while it
        // is set, even if the server has come back since.
        m_openStopped = error;
        return false;
    }
    // Until every waiting record is in, a later one waits behind them.
    m_openStopped = L"earlier records wait";
    std::vector<WaitingRecord> waiting;
    if (!ListWaitingRecords(m_waitingFolder, waiting)) {
        logLines.push_back(L"Records waiting for the record database cannot be read (" + m_waitingFolder + L").");
        return false;
    }
    // Stops at the first record that cannot go in instead of skipping it, which would break the
    // order. With three waiting and the second damaged, the first is delivered and removed, the
    // other two stay, and m_openStopped remains set.
    for (const WaitingRecord& record : waiting) {
        if (!record.readable) {
            logLines.push_back(L"Record waiting for the record database is damaged: " + record.fileName + L" (" +
                               record.problem + L").");
            return false;
        }
        const DeliveryResult result = m_database->Deliver(record.record);
        if (result.outcome == DeliveryOutcome::kFailed) {
            logLines.push_back(L"Record " + record.record.id + L" still waits for the record database: " + result.error);
            return false;
        }
        // A lost claim still means the record is in the database, so its file is removed below
        // like any other. Reading the claim relies on this outcome coming only for a record that
        // carries one.
        if (result.outcome == DeliveryOutcome::kClaimLost)
            logLines.push_back(ClaimLostLine(line::KeySerial(record.record.claim->key), result));
        // A file left behind would be listed and delivered again by the next Open, so the loop
        // does not go past it.
        if (!RemoveWaitingRecord(record)) {
            logLines.push_back(L"Delivered record cannot be removed from " + m_waitingFolder + L": " + record.fileName +
                               L".");
            return false;
        }
    }
    // Reached only when the folder is empty or every record in it was delivered and removed; from
    // here Finish may deliver directly.
    m_openStopped.reset();
    return true;
}

ClaimResult LineStation::Claim(const UnitKey& key, const std::wstring& station) {
    if (m_database) return m_database->Claim(key, station);
    ClaimResult result;
    result.error = L"not connected";
    return result;
}

bool LineStation::Refresh(const UnitClaim& claim, std::wstring& logLine) {
    // Stands as the reason when there is no connection, because the && below then skips the call.
    std::wstring error = L"not connected";
    if (m_database && m_database->Refresh(claim, error)) return true;
    logLine = L"Claim on serial " + line::KeySerial(claim.key) + L" not refreshed: " + error;
    return false;
}

bool LineStation::MarkWritten(const UnitClaim& claim, std::wstring& logLine) {
    std::wstring error = L"not connected";
    if (m_database && m_database->MarkWritten(claim, error)) return true;
    logLine = L"Claim on serial " + line::KeySerial(claim.key) + L" not marked as written: " + error;
    return false;
}

FinishResult LineStation::Finish(const UnitRecord& record, const std::optional<UnitClaim>& claim) {
    // The id is made once, before any attempt, so a record that fails here and is delivered later
    // from the folder keeps the same id.
    const LineRecord line{NewRecordId(record), record, claim};
    std::wstring error;
    if (m_openStopped) {
        // Records that wait go first: this one waits behind them, in the order of the ids.
        error = *m_openStopped;
    } else if (Connect(error)) {
        const DeliveryResult result = m_database->Deliver(line);
        if (result.outcome == DeliveryOutcome::kDelivered) return {FinishOutcome::kDelivered, L""};
        if (result.outcome == DeliveryOutcome::kClaimLost)
            return {FinishOutcome::kClaimLost, ClaimLostLine(line::KeySerial(claim->key), result)};
        error = result.error;
    }
    std::wstring reason;
    // Reached with `error` set by an Open that stopped, a failed connection or a failed delivery;
    // both log lines below quote it.
    if (!KeepWaitingRecord(m_waitingFolder, line, reason))
        return {FinishOutcome::kNotKept,
                L"Record neither in the record database (" + error + L") nor kept for it (" + reason + L")."};
    return {FinishOutcome::kWaiting, L"Record waits for the record database in " + m_waitingFolder + L" (" + error + L")."};
}

std::wstring ClaimLine(const UnitKey& key, const ClaimResult& result) {
    const std::wstring serial = line::KeySerial(key);
    switch (result.outcome) {
    case ClaimOutcome::kClaimed:
        return L"";
    case ClaimOutcome::kTakenOver:
        return L"Serial " + serial + L" taken over from station " + result.station + L" (silent since " + result.since +
               L").";
    case ClaimOutcome::kHeld:
        return L"Serial " + serial + L" is being tested at station " + result.station + L" since " + result.since + L".";
    case ClaimOutcome::kPassed:
        return L"Serial " + serial + L" passed at station " + result.station + L" on " + result.since + L".";
    // Leaves the switch for the shared return below, which words the failure as Open does for a
    // failed connection.
    case ClaimOutcome::kFailed:
        break;
    }
    return DatabaseLine(result.error);
}

}  // namespace records
