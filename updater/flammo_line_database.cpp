// A burn's record in the line's record database. Flammo has no settings file of its own: it uses
// the station's, the `RecordDatabase` key in section "SECT" of default.ini in its working folder,
// which it reads and never writes. A burn has no serial number and so no claim; a database that
// cannot be reached never stops a burn, its record waits beside results.csv for the next delivery.

#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "platform/os/paths.h"
#include "records/line_station.h"
#include "records/unit_record.h"
#include "records/waiting_records.h"
#include "updater/flammo_dlg.h"

void CFlammoDlg::RecordBurnInLineDatabase(const records::UnitRecord& record) {
    const std::wstring settings = std::wstring(L".") + os::kPathSeparator + L"default.ini";
    const std::wstring connection = CIniFile::ReadValue(L"RecordDatabase", L"SECT", settings);
    if (connection.empty()) return;

    records::LineStation station(connection, records::WaitingRecordsFolder());
    // Records that wait go first, so that the database receives a station's records in order.
    // When they cannot, the operator reads why and Finish keeps this one waiting behind them.
    std::vector<std::wstring> lines;
    station.Open(lines);
    for (const std::wstring& line : lines) Log(line.c_str());
    const records::FinishResult result = station.Finish(record, std::nullopt);
    if (!result.logLine.empty()) Log(result.logLine.c_str());
}
