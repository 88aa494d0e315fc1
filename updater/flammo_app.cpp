#include "updater/flammo_app.h"

#include "resources/flammo/flammo_resources.h"
#include "updater/flammo_dlg.h"

CFlammoApp::CFlammoApp() : ui::CWinApp(&FlammoResources()) {}

bool CFlammoApp::InitInstance() {
    CFlammoDlg dlg;
    ui::RunMainDialog(*this, dlg);

    // The dialog has ended: end the program rather than start its message loop.
    return false;
}
