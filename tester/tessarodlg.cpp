#include "tester/tessarodlg.h"

#include <filesystem>

#include "bridge/bridge_api.h"
#include "bridge/device_notification.h"
#include "bridge/drive_access_notice.h"
#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"
#include "platform/os/wall_clock.h"
#include "platform/ui/app.h"
#include "resources/tessaro/tessaro_resources.h"
#include "tester/about_dlg.h"

namespace {
constexpr unsigned kIdmAboutBox = 0x0010;
constexpr char kIdentify[] = "b719";

// The default settings file, in the current folder (not the program's).
const ui::CString kDefaultSettingsFile = ui::CString(L".") + os::kPathSeparator + L"default.ini";
}  // namespace

std::atomic<int> g_readTagRunning{0};

// The caption the template's older version text is replaced with at start.
const ui::CString g_strTessaroCaption = L"KORVEX NovaDisk test tool V0.9.1";

UI_BEGIN_MESSAGE_MAP(CTessaroDlg, ui::CWorkerDialog)
    ui::OnDeviceChange<&CTessaroDlg::OnDeviceChange>(),
    ui::OnSysCommand<&CTessaroDlg::OnSysCommand>(),
    ui::OnPaint<&CTessaroDlg::OnPaint>(),
    ui::OnQueryDragIcon<&CTessaroDlg::OnQueryDragIcon>(),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedStartTest>(tessaro_res::kIdcStartTest),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedClearRecord>(tessaro_res::kIdcClearRecord),
    ui::OnClose<&CTessaroDlg::OnClose>(),
    ui::OnEnChange<&CTessaroDlg::OnEnChangeProduct>(tessaro_res::kIdcProduct),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedReadTag>(tessaro_res::kIdcReadTag),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedClearLba0>(tessaro_res::kIdcClearLba0),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedDump>(tessaro_res::kIdcDump),
    ui::OnMessage<&CTessaroDlg::OnReadTagLines>(CTessaroDlg::kWmReadTagLines),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedLoadConfig>(tessaro_res::kIdcLoadConfig),
    ui::OnBnClicked<&CTessaroDlg::OnBnClickedSaveConfig>(tessaro_res::kIdcSaveConfig),
UI_END_MESSAGE_MAP()

CTessaroDlg::CTessaroDlg(ui::CWnd* parent) : CTessaroDlg(os::PhysicalDrivePort(), parent) {}

CTessaroDlg::CTessaroDlg(os::ScsiPort& port, ui::CWnd* parent)
    : ui::CWorkerDialog(tessaro_res::kIddMain, parent),
      m_hIcon(ui::LoadIconResource(tessaro_res::kIdrMainFrame)),
      m_driveSet(port) {}

// The drive set closes its handles as it goes, so the workers must have ended first: a dialog
// object may go without having ended (a window that was never shown).
CTessaroDlg::~CTessaroDlg() {
    WaitForCommand();
    StopReadTag();
}

void CTessaroDlg::DoDataExchange(ui::CDataExchange* dx) {
    ui::CDialog::DoDataExchange(dx);
    ui::DDX_Control(dx, tessaro_res::kIdcVid, m_editVid);
    ui::DDX_Control(dx, tessaro_res::kIdcPid, m_editPid);
    ui::DDX_Control(dx, tessaro_res::kIdcManufacturer, m_editManufacturer);
    ui::DDX_Control(dx, tessaro_res::kIdcProduct, m_editProduct);
    ui::DDX_Control(dx, tessaro_res::kIdcLog, m_listLog);
    ui::DDX_Control(dx, tessaro_res::kIdcFileSize, m_editFileSize);
    ui::DDX_Control(dx, tessaro_res::kIdcSerial, m_editSerial);
    ui::DDX_Control(dx, tessaro_res::kIdcAutoInc, m_chkAutoInc);
}

bool CTessaroDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();

    SetWindowText(g_strTessaroCaption);

    ui::AppendAboutMenuItem(*this, kIdmAboutBox, tessaro_res::kIdsAboutBox);

    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    RegisterUsbDeviceNotification();
    // A USB device's arrival usually comes before its disk has a drive to search; the disk's own
    // arrival comes after.
    RegisterDiskDeviceNotification();

    // The search uses the drive set's own SCSI commands, so it needs no vendor library.
    m_driveSet.SetIdentify(kIdentify);
    if (m_driveSet.Search() != 0) Log(L"Device find");
    LogDriveDenial();

    m_hBridgeLib = nullptr;
    m_hBridgeLib = LoadBridgeApi();

    m_patternSeed = static_cast<std::uint64_t>(os::CurrentTimeSeconds());
    m_testPattern.Seed(m_patternSeed);

    EnsureSettingsFile(kDefaultSettingsFile);
    LoadSettings(kDefaultSettingsFile);

    // Only typing is limited: values from a settings file show in full.
    m_editVid.LimitText(4);
    m_editPid.LimitText(4);
    m_editSerial.LimitText(12);
    m_editManufacturer.LimitText(16);
    m_editProduct.LimitText(16);

    return true;
}

void* CTessaroDlg::RegisterUsbDeviceNotification() {
    return ::RegisterUsbDeviceNotification(GetSafeHwnd());
}

void* CTessaroDlg::RegisterDiskDeviceNotification() {
    return ::RegisterDiskDeviceNotification(GetSafeHwnd());
}

void CTessaroDlg::Log(const wchar_t* line) {
    if (OnWorkerThread()) {
        m_strRunLines[0] = std::move(m_strRunLines[1]);
        m_strRunLines[1] = line;
    }
    // Insert at the end, never the sorting add.
    OnUiThread([this, text = ui::CString(line)] { m_listLog.InsertString(-1, text); });
}

void CTessaroDlg::ClearLog() {
    if (OnWorkerThread()) {
        m_strRunLines[0].clear();
        m_strRunLines[1].clear();
    }
    OnUiThread([this] { m_listLog.ResetContent(); });
}

int CTessaroDlg::ShowMessageBox(const ui::CString& text, unsigned type) {
    // As the class library's message box names it when no caption is given: after the program.
    return MessageBox(text.c_str(), L"Tessaro", type);
}

void CTessaroDlg::EndReadTagForRun() {
    g_readTagRunning = 0;
    if (m_readTagThread.joinable()) m_readTagThread.join();
}

void CTessaroDlg::OnEnChangeProduct() {
    m_editManufacturer.SetWindowText(m_editProduct.GetWindowText());
}

bool CTessaroDlg::OnDeviceChange(unsigned eventType, std::uintptr_t) {
    // Any arrival or removal, of whatever device, leads to a fresh search; only a change in the
    // number of enclosures shows.
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    if (eventType == ui::kDbtDeviceArrival) {
        const int before = m_driveSet.GetCount();
        m_driveSet.CloseAll();
        if (m_driveSet.Search() > before) Log(L"Device attach");
    } else if (eventType == ui::kDbtDeviceRemoveComplete) {
        const int before = m_driveSet.GetCount();
        m_driveSet.CloseAll();
        if (m_driveSet.Search() < before) {
            m_listLog.ResetContent();
            Log(L"Device remove");
        }
    }
    LogDriveDenial();
    return false;
}

void CTessaroDlg::LogDriveDenial() {
    if (m_bDriveDenialLogged || !m_driveSet.SearchWasDenied()) return;
    m_bDriveDenialLogged = true;
    Log(kDriveAccessDeniedLine);
}

void CTessaroDlg::OnClose() {
    if (!SaveSettings(kDefaultSettingsFile)) {
        // The stepped serial number would otherwise come back at the next start, and the next
        // units would get numbers that were given out already.
        ui::CString text = L"The settings were not saved to\n" + os::FullPathName(kDefaultSettingsFile) +
                           L"\n\nThe next start will not have the values shown now, "
                           L"the serial number among them.";
        // The system may have taken the old file away in the attempt; what was written is then
        // in a file of its own, which the operator can rename to keep it.
        const std::filesystem::path kept = os::KeptCopyOf(os::PathFromWide(kDefaultSettingsFile));
        if (!kept.empty()) {
            text += L"\n\nThe file itself was removed during the save. Its new content is kept in\n" +
                    kept.wstring() + L"\nRename that file to default.ini to use it.";
        }
        ShowMessageBox(text, ui::kMbOk | ui::kMbIconWarning);
    }
    ui::CDialog::OnClose();
}

void CTessaroDlg::OnSysCommand(unsigned id, ui::LPARAM lParam) {
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        ui::CDialog::OnSysCommand(id, lParam);
    }
}

void CTessaroDlg::OnPaint() {
    if (IsIconic()) {
        ui::PaintMinimizedIcon(*this, m_hIcon);
    } else {
        ui::CDialog::OnPaint();
    }
}

ui::Hicon CTessaroDlg::OnQueryDragIcon() { return m_hIcon; }
