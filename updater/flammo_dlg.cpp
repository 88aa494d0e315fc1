/*
 * Runs the main dialog's window side: start-up, the log, file choice, device changes and painting.
 * OnInitDialog registers for device events, searches the drives once and then loads the vendor
 * library. Later arrivals and removals come in through OnDeviceChange, which searches again and
 * compares enclosure counts. The drive set is shared with the Burn and Erase commands, which call
 * SearchEnclosures themselves before touching the flash. All of them report through Log, which
 * hands each line to the UI thread.
 */
#include "updater/flammo_dlg.h"

#include "bridge/bridge_api.h"
#include "bridge/device_notification.h"
#include "bridge/drive_access_notice.h"
#include "platform/ui/app.h"
#include "platform/ui/file_dialog.h"
#include "resources/flammo/flammo_resources.h"
#include "updater/about_dlg.h"

namespace {
constexpr unsigned kIdmAboutBox = 0x0010;
constexpr char kIdentify[] = "b719";
constexpr unsigned kBrowseFlags = ui::kOfnNoChangeDir | ui::kOfnPathMustExist | ui::kOfnFileMustExist;
constexpr unsigned kPathChars = 2048;
}  // namespace

// The caption the template's "Flammo" is replaced with at start.
const ui::CString g_strFlammoCaption = L"Flammo Ver 0.3";

UI_BEGIN_MESSAGE_MAP(CFlammoDlg, ui::CWorkerDialog)
    ui::OnDeviceChange<&CFlammoDlg::OnDeviceChange>(),
    ui::OnSysCommand<&CFlammoDlg::OnSysCommand>(),
    ui::OnPaint<&CFlammoDlg::OnPaint>(),
    ui::OnQueryDragIcon<&CFlammoDlg::OnQueryDragIcon>(),
    ui::OnBnClicked<&CFlammoDlg::OnBnClickedBrowse>(flammo_res::kIdcBrowse),
    ui::OnBnClicked<&CFlammoDlg::OnBnClickedBurn>(flammo_res::kIdcBurn),
    ui::OnBnClicked<&CFlammoDlg::OnBnClickedEraseEeprom>(flammo_res::kIdcEraseEeprom),
UI_END_MESSAGE_MAP()

CFlammoDlg::CFlammoDlg(ui::CWnd* parent) : CFlammoDlg(os::PhysicalDrivePort(), parent) {}

CFlammoDlg::CFlammoDlg(os::ScsiPort& port, ui::CWnd* parent)
    : ui::CWorkerDialog(flammo_res::kIddMain, parent),
      m_hIcon(ui::LoadIconResource(flammo_res::kIdrMainFrame)),
      m_driveSet(port) {}

// The drive set closes its handles as it goes; a command's worker uses it until it ends.
CFlammoDlg::~CFlammoDlg() { WaitForCommand(); }

void CFlammoDlg::DoDataExchange(ui::CDataExchange* dx) {
    ui::CDialog::DoDataExchange(dx);
    // Log and the commands work through these members, so the controls must be bound before the
    // first line is logged.
    ui::DDX_Control(dx, flammo_res::kIdcLog, m_listLog);
    ui::DDX_Control(dx, flammo_res::kIdcFileName, m_editFileName);
    ui::DDX_Control(dx, flammo_res::kIdcUsbId, m_editUsbId);
}

bool CFlammoDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();

    SetWindowText(g_strFlammoCaption);

    ui::AppendAboutMenuItem(*this, kIdmAboutBox, flammo_res::kIdsAboutBox);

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

    // -1 means that no identifier list has been read; Burn and Erase set it again before each
    // query and stop if it stays.
    m_nUsbIdResult = -1;

    return true;
}

void* CFlammoDlg::RegisterUsbDeviceNotification() {
    return ::RegisterUsbDeviceNotification(GetSafeHwnd());
}

void* CFlammoDlg::RegisterDiskDeviceNotification() {
    return ::RegisterDiskDeviceNotification(GetSafeHwnd());
}

void CFlammoDlg::Log(const wchar_t* line, bool repaintNow) {
    // Set on the calling thread, before the line is handed over, so Burn can read its outcome as
    // soon as Log returns.
    m_strLastLogLine = line;
    // The lambda owns a copy of the text, as callers pass pointers into strings that may be gone
    // when it runs.
    OnUiThread([this, text = ui::CString(line), repaintNow] {
        // Insert at the end, never the sorting add: the list box carries the sort style.
        m_listLog.InsertString(-1, text);
        if (repaintNow) m_listLog.UpdateWindow();
    });
}

void CFlammoDlg::ClearLog() {
    OnUiThread([this] { m_listLog.ResetContent(); });
}

int CFlammoDlg::SearchEnclosures() {
    // Closing first keeps drives from an earlier search out of the new count.
    m_driveSet.CloseAll();
    return m_driveSet.Search();
}

void CFlammoDlg::OnBnClickedBrowse() {
    ui::CFileDialog dlg(true, nullptr, nullptr, kBrowseFlags, L"Binary File (*.kxb)|*.kxb||", this);
    dlg.m_ofn.filterIndex = 1;
    dlg.m_ofn.maxFile = kPathChars;
    dlg.m_ofn.initialDir = L"Binary File";
    // 1 is the OK button; after a cancel the field keeps its earlier name.
    if (dlg.DoModal() == 1) m_editFileName.SetWindowText(dlg.GetPathName());
}

bool CFlammoDlg::OnDeviceChange(unsigned eventType, std::uintptr_t) {
    if (eventType == ui::kDbtDeviceArrival) {
        // Taken before the search empties the set. With one enclosure attached, a second gives 2 >
        // 1 and a fresh log; an unrelated device gives 1 > 1, and the log stays.
        const int before = m_driveSet.GetCount();
        if (SearchEnclosures() > before) {
            m_listLog.ResetContent();
            Log(L"Device attach");
        }
    } else if (eventType == ui::kDbtDeviceRemoveComplete) {
        const int before = m_driveSet.GetCount();
        if (SearchEnclosures() < before) {
            m_listLog.ResetContent();
            Log(L"Device remove");
        }
    }
    LogDriveDenial();
    return false;
}

void CFlammoDlg::LogDriveDenial() {
    // The flag is never cleared, so repeated searches add the line once per dialog.
    if (m_bDriveDenialLogged || !m_driveSet.SearchWasDenied()) return;
    m_bDriveDenialLogged = true;
    Log(kDriveAccessDeniedLine);
}

void CFlammoDlg::OnSysCommand(unsigned id, ui::LPARAM lParam) {
    // The system uses the low four bits of a command id itself, so they are masked off: 0x0013
    // still matches 0x0010.
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        ui::CDialog::OnSysCommand(id, lParam);
    }
}

void CFlammoDlg::OnPaint() {
    if (IsIconic()) {
        ui::PaintMinimizedIcon(*this, m_hIcon);
    } else {
        ui::CDialog::OnPaint();
    }
}

ui::Hicon CFlammoDlg::OnQueryDragIcon() { return m_hIcon; }
