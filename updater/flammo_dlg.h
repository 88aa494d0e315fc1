#pragma once
// Flammo's main dialog: erases the enclosure's serial flash (the EEPROM), programs a 32 KiB
// firmware image file into it after checking the bridge and that the chip is blank, and reads it
// back. Every step is a line in the log list box. The drive set tells whether an enclosure is
// attached; the vendor library, addressed by the bridge's USB identifier, does the flash work.

#include <cstdint>
#include <string>

#include "bridge/drive_set.h"
#include "platform/os/module_loader.h"
#include "platform/ui/worker_dialog.h"

namespace records {
struct UnitRecord;
}

// Burn and Erase EEPROM run on the dialog's worker thread (ui::CWorkerDialog), the dialog reading
// its messages meanwhile; their lines reach the log in the order they are made.
class CFlammoDlg : public ui::CWorkerDialog {
public:
    explicit CFlammoDlg(ui::CWnd* parent = nullptr);
    // The drive set on a port of the caller's instead of the physical drives.
    explicit CFlammoDlg(os::ScsiPort& port, ui::CWnd* parent = nullptr);
    ~CFlammoDlg() override;

protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    bool OnInitDialog() override;

    bool OnDeviceChange(unsigned eventType, std::uintptr_t data);
    void OnSysCommand(unsigned id, ui::LPARAM lParam);
    void OnPaint();
    ui::Hicon OnQueryDragIcon();
    void OnBnClickedBrowse();
    void OnBnClickedBurn();           // flammo_eeprom.cpp
    // Burn's run on the worker, with the image file named in the field when it was pressed.
    void Burn(const ui::CString& fileName);
    // Burn's steps once an enclosure is attached; they note what the record needs.
    void BurnEnclosure(records::UnitRecord& record, const ui::CString& fileName);
    // The burn's record to the line's record database, when the station's default.ini in the
    // working folder names one (flammo_line_database.cpp): the records waiting for it first, then
    // this one, which waits beside results.csv when the database cannot take it.
    void RecordBurnInLineDatabase(const records::UnitRecord& record);
    void OnBnClickedEraseEeprom();    // flammo_eeprom.cpp
    void EraseEeprom();               // its run on the worker

    void* RegisterUsbDeviceNotification();
    void* RegisterDiskDeviceNotification();
    // After a search: the line that a drive was refused to this process, the first time only.
    void LogDriveDenial();
    // Appends one line at the end of the log; repaintNow shows it before a long step. From the
    // worker, the lines reach the log in the order they are made.
    void Log(const wchar_t* line, bool repaintNow = false);
    // Empties the log; from the worker, in order with its lines.
    void ClearLog();
    // Empties the drive set and searches again; the number of enclosures found.
    int SearchEnclosures();
    // True when the drive set holds more than one enclosure or the vendor library listed more
    // than one bridge drive.
    bool MoreThanOneEnclosure(int listedDrives) const;

    ui::Hicon m_hIcon;
    os::ModuleHandle m_hBridgeLib = nullptr;
    std::int32_t m_nUsbIdResult = -1;
    ui::CListBox m_listLog;
    ui::CEdit m_editFileName;
    CBridgeDriveSet m_driveSet;
    bool m_bDriveDenialLogged = false;
    ui::CEdit m_editUsbId;
    // What Burn's record gives as the reason of a failure; kept by the thread that logs.
    std::wstring m_strLastLogLine;

    UI_DECLARE_MESSAGE_MAP();
};
