#pragma once
// The line's record database: one SQL server that every station of a production line writes to,
// so that a serial number passes once per product on the whole line and the line's records are in
// one place. Reached through ODBC with the connection string a station's settings give.
//
// Two tables hold it (made on first use, see line_schema.cpp): unit_records, one row per record
// with the fields of results.csv as they are (raw; the formula escape is results.csv's), and
// unit_claims, one row per (VID, PID, serial) that a run holds now or that passed.
//
// A run claims its unit's serial before anything is written to the unit; the claim is refused
// when the serial passed anywhere on the line or another station holds it now. While the run goes
// on its station refreshes the claim; a PASS turns the claim into a passed claim, a FAIL frees the
// serial. A claim its station stopped refreshing is taken over by another station only after
// `takeOverSeconds` (two hours by default: longer than any run, see kClaimTakeOverSeconds). Every
// time in these tables is the server's clock, never a station's.
//
// Every call blocks until the server answered or a timeout passed (a few seconds), so a program
// calls it from a worker thread, never from its user-interface thread. One object is used by one
// thread at a time.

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

struct LineDatabaseSettings {
    os::SqlTimeouts timeouts;
    std::int64_t takeOverSeconds = kClaimTakeOverSeconds;
};

enum class ClaimOutcome {
    kClaimed,    // the serial is this run's
    kTakenOver,  // the serial is this run's, taken from a station that stopped refreshing its claim
    kHeld,       // another run holds it now
    kPassed,     // a unit with this serial passed
    kFailed,     // the database did not answer or refused the statement
};

struct ClaimResult {
    ClaimOutcome outcome = ClaimOutcome::kFailed;
    UnitClaim claim;      // kClaimed, kTakenOver
    std::wstring station; // kHeld, kPassed: the station that holds or passed it; kTakenOver: whose
                          // claim this run took
    std::wstring since;   // the server's time of that claim, of the pass, or of its last refresh
    std::wstring error;   // kFailed
};

// A record on its way to the database, with what it does to its run's claim: a PASS makes the
// claim a passed claim, a FAIL frees the serial. A record without a claim (a burn) only joins the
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
    // Stores the record and ends its claim as its verdict says, all or nothing.
    DeliveryResult Deliver(const LineRecord& record);
    // The records whose time is on or after `sinceDate` (YYYY-MM-DD; empty: all), oldest first.
    bool ReadRecords(const std::wstring& sinceDate, std::vector<UnitRecord>& records, std::wstring& error);

    ~LineDatabase();

private:
    LineDatabase(std::wstring connectionString, LineDatabaseSettings settings,
                 std::unique_ptr<os::SqlConnection> connection);

    // Runs `step` on the connection; when it fails in a way a new connection may mend (the server
    // restarted, the network dropped the connection), connects once more and runs it again.
    using Step = std::function<bool(os::SqlConnection&, os::SqlError&)>;
    bool WithConnection(const Step& step, os::SqlError& error);

    std::wstring m_connectionString;
    LineDatabaseSettings m_settings;
    std::unique_ptr<os::SqlConnection> m_connection;
};

}  // namespace records
