#include "eraser/rasura_app.h"

#include "eraser/rasura_dlg.h"
#include "resources/rasura/rasura_resources.h"

CRasuraApp::CRasuraApp() : ui::CWinApp(&RasuraResources()) {}

bool CRasuraApp::InitInstance() {
    CRasuraDlg dlg;
    ui::RunMainDialog(*this, dlg);

    // The dialog has ended: end the program rather than start its message loop.
    return false;
}
