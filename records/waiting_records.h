#pragma once
// Records that the line database could not take yet wait in a folder beside results.csv,
// "waiting-records", one file per record ("<record id>.txt"), until a later try delivers them. One
// file per record, written whole under a temporary name and then renamed, so that a crash never
// leaves half a record, two programs (Tessaro and Flammo in one folder) never write into one
// file, and a delivered record goes by removing its own file. Delivery may repeat: the database
// takes a record with one id once.
//
// A file is UTF-8 text, one "name<TAB>value" line per field (CR LF ends each line): record_id,
// then claim_vid, claim_pid, claim_serial and claim_token for a record whose run claimed its
// serial, then unit_records' column names with the record's values, and last "crc32<TAB>" with
// the CRC-32 of every byte before that line (8 lower-case hexadecimal digits), so that a file cut
// short or altered is told from a whole one. In a value "\\", "\t", "\r" and "\n" stand for a
// backslash, a tab, CR and LF. A file without the checksum line (as they were written before it
// came) is whole when every one of its lines has its line end.

#include <cstddef>
#include <string>
#include <vector>

#include "records/line_database.h"

namespace records {

// In the program's current folder, next to results.csv.
std::wstring WaitingRecordsFolder();

// Writes the record into its own file in the folder (made when missing). False with the reason
// when it could not be written whole.
bool KeepWaitingRecord(const std::wstring& folder, const LineRecord& record, std::wstring& reason);

// A waiting record's file is read whole only up to this size: far above any record.
inline constexpr std::size_t kWaitingRecordLimit = std::size_t{1} << 20;

struct WaitingRecord {
    std::wstring fileName;  // full name of its file
    bool readable = false;  // false: the file is damaged or could not be read
    std::wstring problem;   // when not readable, why, for the operator's log
    LineRecord record;
};

// The records waiting in the folder, oldest first (by their ids); none when there is no folder.
// A file that is not a regular file of at most kWaitingRecordLimit bytes, or not a whole record,
// is listed as not readable; one that is gone by the time it is read (another program delivered
// it) is left out. False when the folder is there but cannot be read: records may wait in it.
bool ListWaitingRecords(const std::wstring& folder, std::vector<WaitingRecord>& waiting);

// Removes a delivered record's file; true too when it is gone already.
bool RemoveWaitingRecord(const WaitingRecord& waiting);

// The file's text for a record, and the record read back from such a text (false when the text
// is not whole or a field the record cannot do without is missing).
std::string WaitingRecordText(const LineRecord& record);
bool ParseWaitingRecord(const std::string& text, LineRecord& record);

}  // namespace records
