/*
 * Erases the record area of an attached enclosure's serial flash and checks the result by reading
 * it back. Start-up binds the button, asks for device notifications, counts the targets and loads
 * the vendor library; later arrivals and removals repeat the count and may switch the button. A
 * click hands the work to the worker, which insists on a single enclosure, erases, waits until the
 * flash is ready, compares the bytes read and passes its verdict to the dialog's thread.
 */
#include "eraser/rasura_dlg.h"

#include <array>
#include <cstring>

#include "bridge/bridge_api.h"
#include "bridge/device_notification.h"
#include "eraser/about_dlg.h"
#include "platform/maker/kxlib.h"
#include "platform/ui/app.h"
#include "resources/rasura/rasura_resources.h"

namespace {
constexpr unsigned kIdmAboutBox = 0x0010;
constexpr int kRecordAddress = 0x9000;
constexpr int kRecordBytes = 512;
constexpr wchar_t kTitle[] = L"Clear Record of Enclosure";
}  // namespace

UI_BEGIN_MESSAGE_MAP(CRasuraDlg, ui::CWorkerDialog)
    ui::OnDeviceChange<&CRasuraDlg::OnDeviceChange>(),
    ui::OnSysCommand<&CRasuraDlg::OnSysCommand>(),
    ui::OnPaint<&CRasuraDlg::OnPaint>(),
    ui::OnQueryDragIcon<&CRasuraDlg::OnQueryDragIcon>(),
    ui::OnBnClicked<&CRasuraDlg::OnBnClickedClearRecord>(rasura_res::kIdcClearRecord),
UI_END_MESSAGE_MAP()

CRasuraDlg::CRasuraDlg(ui::CWnd* parent)
    : ui::CWorkerDialog(rasura_res::kIddMain, parent),
      m_hIcon(ui::LoadIconResource(rasura_res::kIdrMainFrame)) {}

// The worker's lambda holds this dialog's pointer, so a running command must end before the
// members go away.
CRasuraDlg::~CRasuraDlg() { WaitForCommand(); }

void CRasuraDlg::DoDataExchange(ui::CDataExchange* dx) {
    ui::CDialog::DoDataExchange(dx);
    ui::DDX_Control(dx, rasura_res::kIdcClearRecord, m_btnClearRecord);
}

bool CRasuraDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();

    ui::AppendAboutMenuItem(*this, kIdmAboutBox, rasura_res::kIdsAboutBox);

    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    RegisterUsbDeviceNotification();
    // A USB device's arrival usually comes before its disk has a drive to search; the disk's own
    // arrival comes after.
    RegisterDiskDeviceNotification();

    // The identify string is set before the first search, whose count decides whether the button
    // starts enabled.
    KXSetIdentifyStr("b719");
    m_btnClearRecord.EnableWindow(KXSearchTarget() != 0);

    m_hBridgeLib = nullptr;
    m_hBridgeLib = LoadBridgeApi();

    return true;
}

void* CRasuraDlg::RegisterUsbDeviceNotification() {
    return ::RegisterUsbDeviceNotification(GetSafeHwnd());
}

void* CRasuraDlg::RegisterDiskDeviceNotification() {
    return ::RegisterDiskDeviceNotification(GetSafeHwnd());
}

bool CRasuraDlg::WaitFlashReady(BrLetter letter, BrByte* status) {
    return ::WaitFlashReady(letter, status);
}

bool CRasuraDlg::OnDeviceChange(unsigned eventType, std::uintptr_t) {
    if (eventType == ui::kDbtDeviceArrival) {
        // The old count has to be taken before the reset and the new search. With 0 before and 1
        // after, 1 > 0 enables the button; an arrival that leaves the count unchanged does not
        // touch it.
        const unsigned char before = KXGetTargetNum();
        KXResetDllVar();
        if (KXSearchTarget() > before) m_btnClearRecord.EnableWindow(true);
    } else if (eventType == ui::kDbtDeviceRemoveComplete) {
        const unsigned char before = KXGetTargetNum();
        KXResetDllVar();
        if (KXSearchTarget() < before) m_btnClearRecord.EnableWindow(false);
    }
    return true;
}

void CRasuraDlg::OnBnClickedClearRecord() {
    RunCommand([this] { ClearRecord(); });
}

void CRasuraDlg::Report(const wchar_t* text) {
    // The text is copied into the lambda, so the caller's pointer need not outlive this call.
    OnUiThread([this, message = ui::CString(text)] { MessageBox(message.c_str(), kTitle, ui::kMbOk); });
}

void CRasuraDlg::ClearRecord() {
    const unsigned char enclosures = KXGetTargetNum();
    if (enclosures == 0) {
        Report(L"Device no found!");
        return;
    }

    // Without the vendor library every step below would call through an empty slot.
    if (!IsBridgeApiBound()) {
        Report(L"The vendor library (ZERov2.dll) is not loaded.");
        return;
    }

    std::memset(g_driveList, 0, sizeof(g_driveList));
    m_nDriveCount = BridgeApi.GetDriveList(g_driveList, 27);
    BridgeApi.GetUsbIdList(g_usbIdList, 256);
    // Zero letters and a negative error result both end here, before the first list entry is used.
    if (m_nDriveCount <= 0) {
        Report(L"Device no found!");
        return;
    }

    // The erase goes to the first letter listed, which names the counted enclosure only when it is
    // the one bridge there is.
    if (enclosures > 1 || m_nDriveCount > 1) {
        Report(L"More than one enclosure is attached. Please attach only one enclosure and try again.");
        return;
    }

    const BrLetter letter = g_driveList[0];
    BridgeApi.BRSerialFlashSectorErase(letter, kRecordAddress);

    // A busy flash reads as erased bytes: only a flash that reports ready can be read back.
    BrByte status = 0;
    if (!WaitFlashReady(letter, &status)) {
        Report(L"Clear Record Fail!");
        return;
    }

    // Zero-filled, so a read that leaves the buffer untouched cannot match the 0xFF pattern and
    // pass as erased.
    std::array<BrByte, kRecordBytes> records{};
    BridgeApi.BRSerialFlashRead(letter, kRecordAddress, records.data(), kRecordBytes);

    std::array<BrByte, kRecordBytes> erased;
    erased.fill(0xFF);
    if (records == erased) {
        Report(L"Clear Record OK.");
    } else {
        Report(L"Clear Record Fail!");
    }
}

void CRasuraDlg::OnSysCommand(unsigned id, ui::LPARAM lParam) {
    // The low four bits of a system command are reserved for the system, so 0x0013 also masks to
    // 0x0010 and opens the about box.
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        ui::CDialog::OnSysCommand(id, lParam);
    }
}

void CRasuraDlg::OnPaint() {
    if (IsIconic()) {
        ui::PaintMinimizedIcon(*this, m_hIcon);
    } else {
        ui::CDialog::OnPaint();
    }
}

ui::Hicon CRasuraDlg::OnQueryDragIcon() { return m_hIcon; }
