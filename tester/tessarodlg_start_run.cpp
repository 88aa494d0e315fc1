// Start Test: the unit and its tag section, the identity fields, the disk test with its speed floor
// and the address probe, the user-data update and Clear Record, in that order. The first step that
// fails ends the run with its line; the fields are then as they were.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>

#include "bridge/bridge_api.h"
#include "records/unit_record.h"
#include "tester/tessarodlg.h"
#include "tester/user_data_block.h"

namespace {

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c;
}
wchar_t AsciiUpper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
}

// The value of a lower-case hexadecimal digit; -1 for any other character.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// The test size as the C library reads a decimal number: leading blanks, a sign, then the digits
// up to the first other character; 0 when there are none. A number beyond int saturates, so that
// it still reads as out of range and never as a small size.
int ParseTestSize(const ui::CString& text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = std::min(value * 10 + (text[i] - L'0'), kLimit);
    return static_cast<int>(negative ? -value : std::min<std::int64_t>(value, INT_MAX));
}

// The VID or PID for the unit record: the value sent to the unit, as four lower-case hexadecimal
// digits ("6b2d" for "6b2d-7206" and for "0x6B2D"); a text that gave no value as it was entered,
// so that the record shows what the operator has to correct.
std::wstring RecordedHexWord(std::uint32_t value, const ui::CString& entered) {
    if (value == 0) return entered;
    wchar_t text[8];
    std::swprintf(text, std::size(text), L"%04x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

CTessaroDlg::StartTestFields CTessaroDlg::ReadStartTestFields() const {
    StartTestFields fields;
    fields.vid = m_editVid.GetWindowText();
    fields.pid = m_editPid.GetWindowText();
    fields.fileSize = m_editFileSize.GetWindowText();
    fields.manufacturer = m_editManufacturer.GetWindowText();
    fields.product = m_editProduct.GetWindowText();
    fields.serial = m_editSerial.GetWindowText();
    fields.autoIncrement = m_chkAutoInc.GetCheck() == ui::kBstChecked;
    return fields;
}

void CTessaroDlg::OnBnClickedStartTest() {
    // What the worker hands to the run's end, on the user-interface thread.
    struct Outcome {
        records::UnitRecord record = records::NewUnitRecord(L"Tessaro");
        bool passed = false;
        bool reachedUnit = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const StartTestFields fields = ReadStartTestFields();
    RunCommand(
        [this, outcome, fields] {
            EndReadTagForRun();
            m_lastDiskTest.reset();
            m_lastProbe.reset();
            m_lineRun = {};
            outcome->passed = TestUnit(outcome->record, fields);
            // A run that found no enclosure, or that the line's database stopped before it looked
            // at one, has no unit to record.
            outcome->reachedUnit = m_driveSet.GetCount() != 0 && !LineRunStoppedAtOpen();
            if (!outcome->reachedUnit) return;
            CompleteRunRecord(outcome->record, outcome->passed);
            // results.csv, the station's own store, first: a station that stops between the two
            // never leaves a record in the line's database only.
            RecordRun(outcome->record);
            FinishLineRun(outcome->record);
        },
        [this, outcome, fields] {
            if (outcome->passed && fields.autoIncrement) IncrementSerial();
        });
}

bool CTessaroDlg::TestUnit(records::UnitRecord& record, const StartTestFields& fields) {
    if (!BeginFlashCommand()) return false;
    if (!OpenLineRun()) return false;
    // The list is not cleared before it is filled: without a fresh one it names an earlier unit.
    if (m_nUsbIdResult != -1) record.identifier = UsbIdListText();

    const BrLetter letter = g_driveList[0];
    ui::CString letterLine = L"Device letter is ";
    if (letter != 0) letterLine += static_cast<wchar_t>(letter);
    Log(letterLine.c_str());

    if (!IsTagSectionValid()) {
        Log(L"Tag section: invalid.");
        return false;
    }
    Log(L"Tag section: OK.");

    ui::CString vidText = fields.vid;
    const std::uint32_t vid = ParseHexWord(vidText);
    record.vid = RecordedHexWord(vid, fields.vid);
    if (vid == 0) {
        Log(L"VID ERROR, must has number.");
        return false;
    }

    ui::CString pidText = fields.pid;
    const std::uint32_t pid = ParseHexWord(pidText);
    record.pid = RecordedHexWord(pid, fields.pid);
    if (pid == 0) {
        Log(L"PID ERROR, must has number.");
        return false;
    }

    const int sizeMb = ParseTestSize(fields.fileSize);
    record.testSizeMb = sizeMb != 0 ? std::to_wstring(sizeMb) : fields.fileSize;
    if (sizeMb == 0) {
        Log(L"File Size ERROR, must has number.");
        return false;
    }

    const ui::CString& manufacturer = fields.manufacturer;
    const ui::CString& product = fields.product;
    record.manufacturer = manufacturer;
    record.product = product;

    if (manufacturer.empty()) {
        Log(L"Manufacturer String ERROR, must has number.");
        return false;
    }
    if (Utf16Units(manufacturer) > kMaxManufacturerUnits) {
        Log(L"Manufacturer String ERROR, must less than 18.");
        return false;
    }

    if (product.empty()) {
        Log(L"Product String ERROR, must has number.");
        return false;
    }
    if (Utf16Units(product) > kMaxProductUnits) {
        Log(L"Product String ERROR, must less than 21.");
        return false;
    }

    ui::CString serial = fields.serial;
    record.serial = serial;
    if (serial.empty()) {
        Log(L"Serial Number ERROR, must has number.");
        return false;
    }
    if (Utf16Units(serial) > kMaxSerialUnits) {
        Log(L"Serial Number ERROR, must less than 12.");
        return false;
    }
    if (!IsHexSerial(serial)) {
        Log(L"Serial Number ERROR, must be 0~9, a~f, A~F.");
        return false;
    }
    // As written to the unit: upper-cased.
    record.serial = serial;
    if (!SerialIsNew(serial)) return false;
    if (!ClaimLineSerial(vid, pid, serial)) return false;

    if (!RunDiskTest(sizeMb)) return false;
    KeepLineClaim();
    // Beyond the disk test's own lines: a unit too slow for the settings' floor, or one whose
    // writes land elsewhere than their LBA says, fails here with one line more.
    if (!DiskSpeedHolds() || !RunAddressProbe(sizeMb)) return false;

    // From here on the unit may carry the serial: the line's database learns it first.
    if (!MarkLineSerialWritten()) return false;

    BrByte atacbData[128] = {};
    SendAtacbCommand(letter, atacbData, sizeof atacbData);

    if (!WriteUserData(vid, pid, manufacturer, product, serial)) {
        Log(L"User Data update Fail!");
        return false;
    }
    Log(L"User Data update OK.");
    KeepLineClaim();

    // It empties the log. Cleared tag records are what marks a unit as tested: a unit that leaves
    // with them has not passed, and its serial number is not used up.
    if (!ClearTagRecords()) return false;

    Log(L"*********************");
    Log(L"****ALL TEST PASS****");
    Log(L"*********************");
    // The serial number is stepped (when the check box asks for it) at the run's end.
    return true;
}

std::uint32_t CTessaroDlg::ParseHexWord(ui::CString& text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
    if (text.size() >= 2 && text[1] == L'x') text.erase(0, 2);
    // Short text or another character reads as no number at all, never as a part value.
    if (text.size() < 4) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return 0;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool CTessaroDlg::IsHexSerial(ui::CString& text) {
    std::transform(text.begin(), text.end(), text.begin(), AsciiUpper);
    return std::all_of(text.begin(), text.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
    });
}

void CTessaroDlg::IncrementSerial() {
    ui::CString serial = m_editSerial.GetWindowText();
    // From the last character on; 'F' and 'f' carry to the left, past the first the carry is lost.
    for (std::size_t i = serial.size(); i-- > 0;) {
        wchar_t& c = serial[i];
        if (c == L'F' || c == L'f') {
            c = L'0';
            continue;
        }
        c = c == L'9' ? L'A' : static_cast<wchar_t>(c + 1);
        break;
    }
    m_editSerial.SetWindowText(serial);
}
