#pragma once
// A station's side of the line database around its runs: what Tessaro's Start Test and Flammo's
// Burn do with it when a station's settings name one (`RecordDatabase=`, an ODBC connection
// string), each call made from the command's worker thread.
//
// Start Test, with the database on:
//   1. Open, before anything else: connects and delivers the records that wait in the folder. A
//      station with a record still waiting tests nothing more: stop with the log line.
//   2. Claim the unit's serial, after the identity checks and before the disk test; a refusal
//      stops the run with ClaimLine's log line before the unit is touched.
//   3. Refresh the claim while the run goes on.
//   4. MarkWritten before the serial is written into the unit's flash; a failure stops the run
//      with its log line before anything is written.
//   5. Finish with the run's record and its claim: the record goes to the database (a PASS makes
//      the claim a passed claim, a FAIL frees the serial unless it was marked written) or, when
//      the database cannot take it, waits in the folder; the claim keeps the serial meanwhile.
//      A claim that failed (kFailed) goes with the record all the same: its token may have reached
//      the server, and the FAIL frees what it took.
// Every step returns within the database's step deadline (LineDatabaseSettings::stepSeconds).
// Flammo's Burn: Open (its failure does not stop the burn), then Finish with the record and no
// claim.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/line_database.h"

namespace records {

enum class FinishOutcome {
    kDelivered,  // in the database; no log line
    kClaimLost,  // in the database, but another station took the claim during the run
    kWaiting,    // kept in the folder for a later delivery
    kNotKept,    // neither in the database nor in the folder
};

struct FinishResult {
    FinishOutcome outcome = FinishOutcome::kNotKept;
    std::wstring logLine;  // for the operator's log; empty when delivered
};

class LineStation {
public:
    LineStation(std::wstring connectionString, std::wstring waitingFolder, LineDatabaseSettings settings = {});
    ~LineStation();

    // Connects and delivers every waiting record, oldest first. False when the database cannot be
    // reached or a record still waits. `logLines` gets what the operator is to read, in order.
    bool Open(std::vector<std::wstring>& logLines);

    // Open first; without a connection the claim fails.
    ClaimResult Claim(const UnitKey& key, const std::wstring& station);
    // False with the log line when the claim could not be refreshed.
    bool Refresh(const UnitClaim& claim, std::wstring& logLine);
    // False with the log line when the claim could not be marked written.
    bool MarkWritten(const UnitClaim& claim, std::wstring& logLine);
    // The run's record, with the run's claim (none for a burn). Connects first when Open did not.
    // After an Open that returned false the record is not delivered but waits in the folder
    // behind the records that are there, so that the database receives a station's records in
    // their order.
    FinishResult Finish(const UnitRecord& record, const std::optional<UnitClaim>& claim);

private:
    bool Connect(std::wstring& error);

    std::wstring m_connectionString;
    std::wstring m_waitingFolder;
    LineDatabaseSettings m_settings;
    std::unique_ptr<LineDatabase> m_database;
    // Set by an Open that stopped: why a later record waits.
    std::optional<std::wstring> m_openStopped;
};

// The log line for a claim that was not granted, or that took over a silent station's claim;
// empty for a plain claim.
std::wstring ClaimLine(const UnitKey& key, const ClaimResult& result);

}  // namespace records
