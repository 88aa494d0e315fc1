// The unit record of Start Test (results.csv) and the guard against testing a serial number that
// passed before.

#include <cstdio>
#include <cwchar>
#include <iterator>

#include "records/unit_record.h"
#include "tester/tessarodlg.h"

namespace {

std::wstring Rate(double megabytesPerSecond) {
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%.1f", megabytesPerSecond);
    return text;
}

bool IsEndOfDiskTestLine(const wchar_t* line) {
    static constexpr wchar_t kEnd[] = L"====== End Test";
    return std::wcsncmp(line, kEnd, std::size(kEnd) - 1) == 0;
}

}  // namespace

void CTessaroDlg::CompleteRunRecord(records::UnitRecord& record, bool passed) {
    if (m_lastDiskTest) {
        const DiskTestResult& test = *m_lastDiskTest;
        if (test.blocksWritten > 0) record.writeMBps = Rate(test.WriteMBps());
        if (test.bytesRead > 0) record.readMBps = Rate(test.ReadMBps());
        if (test.firstMismatch) record.firstWrongLba = std::to_wstring(test.firstMismatch->lba);
    }
    // Or the block the address probe found holding something else than it was given.
    if (m_lastProbe && m_lastProbe->firstFinding)
        record.firstWrongLba = std::to_wstring(m_lastProbe->firstFinding->lba);
    record.verdict = passed ? records::kPass : records::kFail;
    if (!passed) {
        // The line that ended the run; the disk test ends with its time stamp after its verdict.
        const ui::CString& last = m_strRunLines[1];
        record.reason = !m_strRunLines[0].empty() && IsEndOfDiskTestLine(last.c_str()) ? m_strRunLines[0] : last;
    }
}

void CTessaroDlg::RecordRun(const records::UnitRecord& record) {
    std::wstring reason;
    const records::RecordPlace place = records::AppendUnitRecord(records::ResultsFileName(), record, reason);
    if (place != records::RecordPlace::kFile) Log(records::RecordPlaceLine(place, reason).c_str());
}

bool CTessaroDlg::SerialIsNew(const ui::CString& serial) {
    if (m_strRefuseDuplicateSerial != L"YES") return true;
    std::wstring passedOn;
    // Read whole at the first Start Test that asks, then only what was appended since.
    switch (m_passedSerials.Find(serial, passedOn)) {
        case records::SerialLookup::kNotFound:
            return true;
        case records::SerialLookup::kFound:
            Log((L"Serial Number " + serial + L" passed on " + passedOn + L" already (results.csv).").c_str());
            return false;
        case records::SerialLookup::kUnreadable:
            Log(L"Serial Number not checked: results.csv cannot be read.");
            return false;
    }
    return false;
}
