#include "tester/tessaro_app.h"

#include "resources/tessaro/tessaro_resources.h"
#include "tester/tessarodlg.h"

CTessaroApp::CTessaroApp() : ui::CWinApp(&TessaroResources()) {}

bool CTessaroApp::InitInstance() {
    CTessaroDlg dlg;
    // The tester's start has no control-containment step, unlike the other two programs'.
    ui::RunMainDialog(*this, dlg, {.enableControlContainer = false});

    // The dialog has ended: end the program rather than start its message loop.
    return false;
}
