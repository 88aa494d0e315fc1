#include "eraser/rasura_app.h"

#include "eraser/rasura_dlg.h"
#include "resources/rasura/rasura_resources.h"

CRasuraApp::CRasuraApp() : ui::CWinApp(&RasuraResources()) {}

bool CRasuraApp::InitInstance() {
    ui::InitCommonControlsExParams initCtrls{sizeof(ui::InitCommonControlsExParams),
                                             ui::kIccWin95Classes};
    ui::InitCommonControlsEx(&initCtrls);

    ui::CWinApp::InitInstance();
    ui::AfxEnableControlContainer();

    SetRegistryKey(L"本機 AppWizard 所產生的應用程式");

    CRasuraDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has ended: end the program rather than start its message loop.
    return false;
}
