#pragma once
// Rasura's main dialog: one button that erases the tag-record sector of the enclosure's serial
// flash and reports with a message box whether it reads back erased. The button follows the
// number of enclosures that the maker's library finds as devices come and go.

#include <cstdint>

#include "bridge/vendor_api.h"
#include "platform/os/module_loader.h"
#include "platform/ui/worker_dialog.h"

// Clear Record runs on the dialog's worker thread (ui::CWorkerDialog); its message boxes show on
// the dialog's thread.
class CRasuraDlg : public ui::CWorkerDialog {
public:
    explicit CRasuraDlg(ui::CWnd* parent = nullptr);
    ~CRasuraDlg() override;

protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    bool OnInitDialog() override;

    bool OnDeviceChange(unsigned eventType, std::uintptr_t data);
    void OnSysCommand(unsigned id, ui::LPARAM lParam);
    void OnPaint();
    ui::Hicon OnQueryDragIcon();
    void OnBnClickedClearRecord();
    void ClearRecord();   // its run on the worker
    // A message box with the program's title, shown on the dialog's thread.
    void Report(const wchar_t* text);

    void* RegisterUsbDeviceNotification();
    void* RegisterDiskDeviceNotification();
    bool WaitFlashReady(BrLetter letter, BrByte* status);

    ui::Hicon m_hIcon;
    os::ModuleHandle m_hBridgeLib = nullptr;
    std::int32_t m_nDriveCount = 0;
    ui::CButton m_btnClearRecord;

    UI_DECLARE_MESSAGE_MAP();
};
