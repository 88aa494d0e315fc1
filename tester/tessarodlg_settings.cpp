// The settings files: the fields and the check box as the seven keys of section "SECT", read at
// start and by Load config, written at close and by Save config. Keys that the dialog does not
// show ("RefuseDuplicateSerial", "MinWriteMBps", "MinReadMBps" and "RecordDatabase", the line's
// record database) go along with them where a file holds them.

#include <utility>

#include "platform/os/file_access.h"
#include "platform/os/paths.h"
#include "platform/ui/file_dialog.h"
#include "inifile/inifile.h"
#include "tester/tessarodlg.h"

namespace {

constexpr wchar_t kSection[] = L"SECT";
constexpr wchar_t kFilter[] = L"Setting Files (*.ini)|*.ini||";
constexpr unsigned kLoadFlags = ui::kOfnNoChangeDir | ui::kOfnPathMustExist | ui::kOfnFileMustExist;
constexpr unsigned kSaveFlags = ui::kOfnNoChangeDir | ui::kOfnPathMustExist |
                                ui::kOfnCreatePrompt | ui::kOfnOverwritePrompt;
constexpr unsigned kPathChars = 520;
constexpr wchar_t kRefuseDuplicateSerialKey[] = L"RefuseDuplicateSerial";
constexpr wchar_t kMinWriteMBpsKey[] = L"MinWriteMBps";
constexpr wchar_t kMinReadMBpsKey[] = L"MinReadMBps";
constexpr wchar_t kRecordDatabaseKey[] = L"RecordDatabase";

// The stored value, or the default when the key is missing, empty or the file unreadable.
ui::CString ReadSetting(const wchar_t* key, const wchar_t* fallback, const ui::CString& path) {
    ui::CString value = CIniFile::ReadValue(key, kSection, path);
    if (value.empty()) value = fallback;
    return value;
}

}  // namespace

void CTessaroDlg::LoadSettings(const ui::CString& path) {
    m_editVid.SetWindowText(ReadSetting(L"VID", L"6b2d", path));
    m_editPid.SetWindowText(ReadSetting(L"PID", L"7206", path));
    m_editManufacturer.SetWindowText(ReadSetting(L"Manufacturer", L"KORVEX", path));
    // Its change notification copies the product into the Manufacturer field as well.
    m_editProduct.SetWindowText(ReadSetting(L"Product", L"NOVADISK", path));
    m_editSerial.SetWindowText(ReadSetting(L"SerialNum", L"1234567890AB", path));
    m_editFileSize.SetWindowText(ReadSetting(L"FileSize", L"10", path));
    // Case matters: only "YES" checks the box.
    m_chkAutoInc.SetCheck(ReadSetting(L"AutoInc", L"YES", path) == L"YES" ? ui::kBstChecked
                                                                            : ui::kBstUnchecked);
    m_strRefuseDuplicateSerial = CIniFile::ReadValue(kRefuseDuplicateSerialKey, kSection, path);
    // With the guard on, its first read of results.csv runs while the operator readies the unit
    // (once: after a lookup, or an earlier start, this does nothing).
    if (m_strRefuseDuplicateSerial == L"YES") m_passedSerials.StartFirstRead();
    m_strMinWriteMBps = CIniFile::ReadValue(kMinWriteMBpsKey, kSection, path);
    m_strMinReadMBps = CIniFile::ReadValue(kMinReadMBpsKey, kSection, path);
    m_strRecordDatabase = CIniFile::ReadValue(kRecordDatabaseKey, kSection, path);
}

bool CTessaroDlg::SaveSettings(const ui::CString& path) {
    // The writes are tried even when the file could not be made; they tell whether it was saved.
    EnsureSettingsFile(path);
    bool saved = true;
    const ui::CString values[][2] = {
        {L"VID", m_editVid.GetWindowText()},
        {L"PID", m_editPid.GetWindowText()},
        {L"Manufacturer", m_editManufacturer.GetWindowText()},
        {L"Product", m_editProduct.GetWindowText()},
        {L"SerialNum", m_editSerial.GetWindowText()},
        {L"FileSize", m_editFileSize.GetWindowText()},
        {L"AutoInc", m_chkAutoInc.GetCheck() == ui::kBstChecked ? L"YES" : L"NO"},
    };
    for (const auto& [key, value] : values) {
        saved = CIniFile::WriteValue(key, value, kSection, path) && saved;
    }
    // Kept where the loaded file had them; a file without them is saved as it always was.
    const std::pair<const wchar_t*, const ui::CString*> hidden[] = {
        {kRefuseDuplicateSerialKey, &m_strRefuseDuplicateSerial},
        {kMinWriteMBpsKey, &m_strMinWriteMBps},
        {kMinReadMBpsKey, &m_strMinReadMBps},
        {kRecordDatabaseKey, &m_strRecordDatabase},
    };
    for (const auto& [key, value] : hidden) {
        if (!value->empty()) saved = CIniFile::WriteValue(key, *value, kSection, path) && saved;
    }
    return saved;
}

bool CTessaroDlg::EnsureSettingsFile(const ui::CString& path) {
    if (SettingsFileOpens(path)) return true;
    // Only a missing file is created. One that exists but will not open now (locked, no right to
    // read) holds the operator's settings and is left as it is.
    if (os::CreateNewFile(path)) return true;
    ShowMessageBox(L"Create Initial File ERROR");
    return false;
}

bool CTessaroDlg::SettingsFileOpens(const ui::CString& path) { return os::OpensForReading(path); }

void CTessaroDlg::OnBnClickedLoadConfig() {
    ui::CString path;
    if (ChooseSettingsFile(true, path)) LoadSettings(path);
}

void CTessaroDlg::OnBnClickedSaveConfig() {
    ui::CString path;
    if (ChooseSettingsFile(false, path)) SaveSettings(path);
}

bool CTessaroDlg::ChooseSettingsFile(bool open, ui::CString& path) {
    ui::CFileDialog dlg(open, L"ini", nullptr, open ? kLoadFlags : kSaveFlags, kFilter, this);
    dlg.m_ofn.filterIndex = 1;
    dlg.m_ofn.maxFile = kPathChars;
    dlg.m_ofn.initialDir = os::ProgramFolder();
    // Only a chosen file counts; a cancelled or failed dialog changes nothing.
    if (dlg.DoModal() != 1) return false;
    path = dlg.GetPathName();
    return true;
}
