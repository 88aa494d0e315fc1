#include "updater/flammo_app.h"

#include "resources/flammo/flammo_resources.h"
#include "updater/flammo_dlg.h"

CFlammoApp::CFlammoApp() : ui::CWinApp(&FlammoResources()) {}

bool CFlammoApp::InitInstance() {
    ui::InitCommonControlsExParams initCtrls{sizeof(ui::InitCommonControlsExParams),
                                             ui::kIccWin95Classes};
    ui::InitCommonControlsEx(&initCtrls);

    ui::CWinApp::InitInstance();
    ui::AfxEnableControlContainer();

    SetRegistryKey(L"本機 AppWizard 所產生的應用程式");

    CFlammoDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has ended: end the program rather than start its message loop.
    return false;
}
