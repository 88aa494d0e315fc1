#pragma once
// The line's record database: one SQL server that every station of a production line writes to,
// so that a serial number passes once per product on the whole line and the line's records are in
// one place. Reached through ODBC with the connection string a station's settings give.
//
// Three tables hold it (made on first use, see line_schema.cpp): unit_records, one row per record
// with the fields of results.csv as they are (raw; the formula escape is results.csv's),
// unit_claims, one row per (VID, PID, serial) that a run holds now or that passed, and
// claim_decisions, the claims a person ended.
//
// A run claims its unit's serial before anything is written to the unit; the claim is refused
// when the serial passed anywhere on the line or another station holds it now. While the run goes
// on its station refreshes the claim. Before the unit's flash is written the run marks the claim
// written: from then on the unit carries the serial, and only its PASS (which makes the claim a
// passed claim) or a person (bridgetool serial) ends the claim. A FAIL frees the serial of a claim
// on which nothing was written, and leaves a written claim as it is. A claim on which nothing was
// written and that its station stopped refreshing is taken over by another station only after
// `takeOverSeconds` (two hours by default: longer than any run, see kClaimTakeOverSeconds); a
// written claim is never taken over. Every time in these tables is the server's clock, never a
// station's.
//
// Every call returns within `stepSeconds` whatever the server or the network does: the step runs
// on a thread of its own, and at the deadline it is given up with its connection, which is never
// used again (the next call connects anew). A step given up may still reach the server; its token
// or record id makes that harmless (see Claim and Deliver). A program calls these from a worker
// thread, never from its user-interface thread. One object is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/sql_connection.h"
#include "records/unit_record.h"

namespace records {

// How long a claim may go unrefreshed before another station may take it. Longer than the longest
// run a station makes even when the run cannot refresh its claim while the disk test goes on: the
// largest test (2047 MB written and read back) takes minutes on a slow USB 2 disk (4094 MB at
// 20 MB/s: 3.5 minutes) and still only 70 minutes where the enclosure fell back to USB full speed
// (about 1 MB/s). Against that, a station that crashed holds its last serial this long.
inline constexpr std::int64_t kClaimTakeOverSeconds = 2 * 60 * 60;
// How often a running station refreshes its claim: at its steps and while its disk test goes on,
// at most this often, so that a slow server costs a run little time and a claim is refreshed long
// before anyone may take it over.
inline constexpr std::int64_t kClaimRefreshSeconds = 60;

// A unit as the line knows it: the USB identity written to it. The serial is compared in upper
// case, the way Start Test writes it to the unit.
struct UnitKey {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::wstring serial;
};

// A run's hold on a unit's serial number: the unit and the run's own token.
struct UnitClaim {
    UnitKey key;
    std::wstring token;
};

// How long one step (a claim, a refresh, a delivery, connecting with the tables' check) may take
// before the program gives it up: the login and statement timeouts of the driver are kept by the
// server, which a frozen server or a network that drops packets never answers.
inline constexpr unsigned kStepSeconds = 30;

struct LineDatabaseSettings {
    os::SqlTimeouts timeouts;
    std::int64_t takeOverSeconds = kClaimTakeOverSeconds;
    unsigned stepSeconds = kStepSeconds;
};

// The error text of a step given up at its deadline: "no answer within 30 s".
std::wstring DeadlineText(unsigned seconds);

enum class ClaimOutcome {
    kClaimed,    // the serial is this run's
    kTakenOver,  // the serial is this run's, taken from a station that stopped refreshing its claim
    kHeld,       // another run holds it now
    kPassed,     // a unit with this serial passed
    kFailed,     // the database did not answer or refused the statement
};

struct ClaimResult {
    ClaimOutcome outcome = ClaimOutcome::kFailed;
    UnitClaim claim;      // kClaimed, kTakenOver; kFailed: the token tried, which may have reached
                          // the server: a FAIL record with it frees such a claim
    std::wstring station; // kHeld, kPassed: the station that holds or passed it; kTakenOver: whose
                          // claim this run took
    std::wstring since;   // the server's time of that claim, of the pass, or of its last refresh
    std::wstring error;   // kFailed
};

// A record on its way to the database, with what it does to its run's claim: a PASS makes the
// claim a passed claim, a FAIL frees the serial unless the claim was marked written. A record without a claim (a burn) only joins the
// records. The id makes delivery safe to repeat: the database takes a record with one id once.
struct LineRecord {
    std::wstring id;
    UnitRecord record;
    std::optional<UnitClaim> claim;
};

// A new id for a record: its time's digits and 64 random bits, so that the ids of one station
// sort by time and no two stations make the same one.
std::wstring NewRecordId(const UnitRecord& record);

enum class DeliveryOutcome {
    kDelivered,  // the record is in the database, the claim passed or freed
    kClaimLost,  // the record is in the database, but another station took the claim meanwhile
    kFailed,     // nothing changed in the database (error)
};

// What a person decides for a claimed serial with bridgetool serial.
enum class ClaimDecision {
    kRelease,     // the claim is deleted: the serial may be given to another unit
    kMarkPassed,  // the claim becomes a passed claim, as the run's PASS would have made it
};

enum class DecisionOutcome {
    kDone,           // decided and recorded in claim_decisions
    kNoClaim,        // nobody holds the serial
    kAlreadyPassed,  // a unit with this serial passed; a passed claim is not changed
    kFailed,         // the database did not answer or refused the statement
};

struct DecisionResult {
    DecisionOutcome outcome = DecisionOutcome::kFailed;
    std::wstring station;  // the claim's station
    std::wstring state;    // the claim's state before the decision ("held", "written", "passed")
    std::wstring since;    // when it was claimed, written or passed
    std::wstring error;    // kFailed
};

// One PASS record of a serial that passed more than once on the line.
struct PassConflict {
    std::wstring vid;
    std::wstring pid;
    std::wstring serial;  // upper case
    std::wstring station;
    std::wstring time;
    std::wstring recordId;
};

struct DeliveryResult {
    DeliveryOutcome outcome = DeliveryOutcome::kFailed;
    std::wstring station;  // kClaimLost: who holds the serial now
    std::wstring since;
    std::wstring error;
};

class LineDatabase {
public:
    // Connects and makes the tables where they are missing. Null with the reason (the driver's
    // message, never the connection string) when that fails.
    static std::unique_ptr<LineDatabase> Connect(const std::wstring& connectionString,
                                                 const LineDatabaseSettings& settings, std::wstring& error);

    // Claims the unit's serial for a run of this station.
    ClaimResult Claim(const UnitKey& key, const std::wstring& station);
    // The run is still going on. False (with why) when the database failed or the claim is no
    // longer this run's.
    bool Refresh(const UnitClaim& claim, std::wstring& error);
    // The run is about to write the serial into the unit's flash. False (with why) when that could
    // not be recorded: the run must then write nothing.
    bool MarkWritten(const UnitClaim& claim, std::wstring& error);
    // A person's decision on a claim that is not passed, recorded with the deciding station, the
    // server's time and the reason.
    DecisionResult Decide(const UnitKey& key, ClaimDecision decision, const std::wstring& station,
                          const std::wstring& reason);
    // Every PASS record of each (VID, PID, serial) with more than one, by serial, oldest first.
    bool ReadPassConflicts(std::vector<PassConflict>& conflicts, std::wstring& error);
    // Stores the record and ends its claim as its verdict says, all or nothing.
    DeliveryResult Deliver(const LineRecord& record);
    // The records whose time is on or after `sinceDate` (YYYY-MM-DD; empty: all), oldest first.
    bool ReadRecords(const std::wstring& sinceDate, std::vector<UnitRecord>& records, std::wstring& error);

    ~LineDatabase();

private:
    LineDatabase(std::wstring connectionString, LineDatabaseSettings settings,
                 std::unique_ptr<os::SqlConnection> connection);

    // Runs `step` on the connection; when it fails in a way a new connection may mend (the server
    // restarted, the network dropped the connection), connects once more and runs it again. All
    // of it on a thread of its own, given up at the step's deadline: the step may then still run
    // on, so it keeps what it writes in storage it owns a share of, never in the caller's locals.
    using Step = std::function<bool(os::SqlConnection&, os::SqlError&)>;
    bool WithConnection(const Step& step, os::SqlError& error);
    // Sets `assignments` (with their `values`) on the run's claim while it is held or written;
    // false with why when it is no longer the run's.
    bool ChangeClaim(const UnitClaim& claim, const std::string& assignments, std::vector<os::SqlValue> values,
                     std::wstring& error);
    // A query's rows through WithConnection.
    bool QueryRows(const std::string& sql, const std::vector<os::SqlValue>& params, std::vector<os::SqlRow>& rows,
                   std::wstring& error);

    std::wstring m_connectionString;
    LineDatabaseSettings m_settings;
    std::unique_ptr<os::SqlConnection> m_connection;
};

}  // namespace records
