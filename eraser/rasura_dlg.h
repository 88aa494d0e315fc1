#pragma once
// Rasura's main dialog: one button that erases the tag-record sector of the enclosure's serial
// flash and reports with a message box whether it reads back erased. The button follows the
// number of enclosures that the maker's library finds as devices come and go.

#include <cstdint>

#include "bridge/vendor_api.h"
#include "platform/os/module_loader.h"
#include "platform/ui/dialog.h"

class CRasuraDlg : public ui::CDialog {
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

    void* RegisterUsbDeviceNotification();
    void* RegisterDiskDeviceNotification();
    bool WaitFlashReady(BrLetter letter, BrByte* status);

    ui::Hicon m_hIcon;
    os::ModuleHandle m_hBridgeLib = nullptr;
    std::int32_t m_nDriveCount = 0;
    ui::CButton m_btnClearRecord;

    UI_DECLARE_MESSAGE_MAP();
};
