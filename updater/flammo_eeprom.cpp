// Burn and Erase EEPROM: the two commands that act on the enclosure's serial flash. The flash
// work goes through the vendor library's identifier ("Ex") entry points; the bridge is named by
// the identifier text at the start of g_usbIdList.

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_api.h"
#include "platform/os/sha256.h"
#include "records/unit_record.h"
#include "updater/flammo_dlg.h"

namespace {

constexpr int kImageBytes = 32768;        // flash 0x0000..0x7FFF
constexpr int kBlankCheckBytes = 4096;    // flash 0x0000..0x0FFF against the sector at 0x9000
constexpr int kBlankReference = 0x9000;
constexpr std::string_view kExpectedBridge = "usb\\vid_6b2d&pid_7206";
constexpr const wchar_t* kLibraryNotLoaded = L"The vendor library (ZERov.dll) is not loaded.";
constexpr const wchar_t* kOneEnclosureOnly =
    L"More than one enclosure is attached. Please attach only one enclosure and try again.";

using Image = std::array<BrByte, kImageBytes>;

// The identifier text that the Ex entry points take: the whole list, which begins with it.
BrUsbId UsbId() { return g_usbIdList; }

// Opens the image file for reading; false when it does not exist or cannot be opened.
bool OpenImageFile(const std::wstring& fileName, std::ifstream& file) {
    try {
        file.open(std::filesystem::path(fileName), std::ios::in | std::ios::binary);
    } catch (...) {
        // A name the system cannot represent is a file that cannot be opened.
        return false;
    }
    return file.is_open();
}

// The file's SHA-256 for the record; empty when it cannot be read.
std::wstring ShaText(const std::wstring& fileName) {
    const std::optional<std::string> digest = os::Sha256OfFile(fileName);
    return digest ? std::wstring(digest->begin(), digest->end()) : std::wstring();
}

// Reads up to the whole image from the start of the file; the number of bytes read.
std::streamsize ReadImage(std::ifstream& file, Image& image) {
    file.read(reinterpret_cast<char*>(image.data()), kImageBytes);
    return file.gcount();
}

}  // namespace

void CFlammoDlg::OnBnClickedBurn() {
    RunCommand([this, fileName = m_editFileName.GetWindowText()] { Burn(fileName); });
}

void CFlammoDlg::Burn(const ui::CString& fileName) {
    ClearLog();
    m_strLastLogLine.clear();

    if (SearchEnclosures() == 0) {
        Log(L"Insert Device before start test!");
        return;
    }

    // Every Burn that reached an enclosure leaves a record, whatever its outcome.
    records::UnitRecord record = records::NewUnitRecord(L"Flammo");
    BurnEnclosure(record, fileName);
    const bool passed = m_strLastLogLine == L"PASSED.";
    record.verdict = passed ? records::kPass : records::kFail;
    if (!passed) {
        record.reason = m_strLastLogLine.empty() ? L"The vendor library listed no USB identifier."
                                                 : m_strLastLogLine;
    }
    std::wstring reason;
    const records::RecordPlace place = records::AppendUnitRecord(records::ResultsFileName(), record, reason);
    if (place != records::RecordPlace::kFile) Log(records::RecordPlaceLine(place, reason).c_str());
    RecordBurnInLineDatabase(record);
}

void CFlammoDlg::BurnEnclosure(records::UnitRecord& record, const ui::CString& fileName) {
    // Without the vendor library every step below would call through an empty slot.
    if (!IsBridgeApiBound()) {
        Log(kLibraryNotLoaded);
        return;
    }

    std::memset(g_driveList, 0, sizeof(g_driveList));
    const int drives = BridgeApi.GetDriveList(g_driveList, 27);

    m_nUsbIdResult = -1;
    m_nUsbIdResult = BridgeApi.GetUsbIdList(g_usbIdList, 256);

    OnUiThread([this, usbId = ui::CString(UsbIdListText())] { m_editUsbId.SetWindowText(usbId); });

    if (MoreThanOneEnclosure(drives)) {
        Log(kOneEnclosureOnly);
        return;
    }

    if (m_nUsbIdResult == -1) return;
    record.identifier = UsbIdListText();

    if (std::memcmp(g_usbIdList, kExpectedBridge.data(), kExpectedBridge.size()) != 0) {
        Log(L"IC Core version error");
        return;
    }

    std::wstring letterLine = L"Device letter is ";
    if (g_driveList[0] != 0) letterLine += static_cast<wchar_t>(g_driveList[0]);
    Log(letterLine.c_str());

    // A chip counts as blank when its first 4096 bytes read as the untouched tag area does.
    Image image{};
    Image readBack{};
    BridgeApi.BRSerialFlashReadEx(UsbId(), 0, image.data(), kBlankCheckBytes);
    BridgeApi.BRSerialFlashReadEx(UsbId(), kBlankReference, readBack.data(), kBlankCheckBytes);
    if (!std::equal(image.begin(), image.begin() + kBlankCheckBytes, readBack.begin())) {
        Log(L"MUST ERASE EEPROM");
        return;
    }

    if (fileName.empty()) {
        Log(L"MUST SELECT BINARY FILE.");
        return;
    }
    record.imageFile = fileName;

    std::ifstream file;
    if (!OpenImageFile(fileName, file)) {
        Log(L"open file fail.");
        return;
    }

    record.imageSha256 = ShaText(fileName);

    // A file shorter than the image would leave part of the firmware unspecified.
    const std::streamsize read = ReadImage(file, image);
    if (read < kImageBytes) {
        Log((L"Binary file has " + std::to_wstring(read) + L" bytes; " +
             std::to_wstring(kImageBytes) + L" bytes are needed.")
                .c_str());
        return;
    }

    Log(L"Program EEPROM...", true);
    BridgeApi.BRSerialFlashProgrammingEx(UsbId(), 0, image.data(), kImageBytes);
    Log(L"Program EEPROM completed.", true);

    // A busy flash reads as erased bytes: only a flash that reports ready can be verified.
    BrByte status = 0;
    if (!WaitFlashReady(UsbId(), &status)) {
        Log(L"Verify EEPROM ERROR!!!");
        return;
    }

    // The buffer still holds the blank-check bytes; a read that fills nothing must not pass them off.
    readBack.fill(0);
    BridgeApi.BRSerialFlashReadEx(UsbId(), 0, readBack.data(), kImageBytes);
    Log(L"Verify EEPROM ...", true);

    if (image != readBack) {
        Log(L"Verify EEPROM ERROR!!!");
    } else {
        Log(L"Verify EEPROM completed.");
        Log(L"PASSED.");
    }
}

void CFlammoDlg::OnBnClickedEraseEeprom() {
    RunCommand([this] { EraseEeprom(); });
}

void CFlammoDlg::EraseEeprom() {
    if (SearchEnclosures() == 0) return;

    if (!IsBridgeApiBound()) {
        Log(kLibraryNotLoaded);
        return;
    }

    std::memset(g_driveList, 0, sizeof(g_driveList));
    const int drives = BridgeApi.GetDriveList(g_driveList, 27);
    m_nUsbIdResult = -1;
    m_nUsbIdResult = BridgeApi.GetUsbIdList(g_usbIdList, 256);

    if (MoreThanOneEnclosure(drives)) {
        Log(kOneEnclosureOnly);
        return;
    }

    // Erases whatever bridge the identifier names, also one with another product's identifier: that
    // is how a unit carrying a wrong image is recovered. Without a fresh list, though, the text is
    // one an earlier command left behind and may name another unit.
    Log(L"Erase EEPROM...", true);
    if (m_nUsbIdResult == -1 || BridgeApi.BRSerialFlashChipEraseEx(UsbId()) < 0) {
        Log(L"Erase EEPROM ERROR!!!");
        return;
    }

    BrByte status = 0;
    if (!WaitFlashReady(UsbId(), &status)) {
        Log(L"Erase EEPROM ERROR!!!");
        return;
    }
    Log(L"Erase EEPROM completed.", true);
}

// The Ex entry points take the first identifier of the list: with a second enclosure, or another
// bridge, attached, that may be the wrong unit.
bool CFlammoDlg::MoreThanOneEnclosure(int listedDrives) const {
    return m_driveSet.GetCount() > 1 || listedDrives > 1;
}
