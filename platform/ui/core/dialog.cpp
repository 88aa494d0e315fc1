/*
 * Runs template-based dialogs modally and carries their common parts: data exchange, OK and
 * Cancel, the About entry in the system menu and the minimized icon. DoModal clears the end state
 * and blocks in the backend, until EndDialog stores a result and wakes it. Opening the dialog
 * leads to OnInitDialog, which fills the controls through UpdateData(false) and the virtual
 * DoDataExchange.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/app.h"
#include "platform/ui/detail/access.h"
#include "platform/ui/detail/backend.h"

namespace ui {

UI_BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ui::OnCommand<&CDialog::HandleOk>(kIdOk),
    ui::OnCommand<&CDialog::HandleCancel>(kIdCancel),
UI_END_MESSAGE_MAP()

CDialog::CDialog(int templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    if (m_hWnd != nullptr) backend::DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* tmpl = FindDialogTemplate(m_templateId);
    if (tmpl == nullptr) return -1;
    DialogAccess::Reset(*this);
    // Without a parent of its own a dialog is owned by the program's main window, as in MFC, so
    // that an About box keeps the main dialog disabled while it is open.
    CWnd* parentWnd = m_pParentWnd;
    // The main dialog itself is left out here, or it would become its own owner.
    if (parentWnd == nullptr && AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != this) {
        parentWnd = AfxGetApp()->m_pMainWnd;
    }
    Hwnd parent = parentWnd != nullptr ? parentWnd->m_hWnd : nullptr;
    return backend::RunModal(*this, *tmpl, parent);
}

void CDialog::EndDialog(int result) {
    // Both fields are set before the wake, so that the woken loop finds the result.
    m_ended = true;
    m_result = result;
    backend::WakeModal(*this);
}

bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}
void CDialog::OnOK() { EndDialog(kIdOk); }
void CDialog::OnCancel() { EndDialog(kIdCancel); }

void AppendAboutMenuItem(CDialog& dialog, unsigned commandId, int textId) {
    CMenu* sysMenu = dialog.GetSystemMenu(false);
    if (sysMenu == nullptr) return;
    const CString text = LoadString(textId);
    // Checked before the separator is added, so a missing string leaves the menu unchanged.
    if (text.empty()) return;
    sysMenu->AppendMenu(kMfSeparator);
    sysMenu->AppendMenu(kMfString, commandId, text.c_str());
}

void PaintMinimizedIcon(CDialog& dialog, Hicon icon) {
    CPaintDC dc(&dialog);
    dialog.SendMessage(kWmIconEraseBkgnd, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = GetSystemMetrics(kSmCxIcon);
    const int cyIcon = GetSystemMetrics(kSmCyIcon);
    CRect rect;
    dialog.GetClientRect(&rect);
    // The + 1 rounds an odd gap up: width 37 with a 32-pixel icon gives (37 - 32 + 1) / 2 = 3.
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, icon);
}

}  // namespace ui
