#include "platform/ui/app.h"

#include "platform/os/module_loader.h"
#include "platform/ui/detail/backend.h"
#include "platform/ui/dialog.h"

namespace ui {
namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const ResourceSet* resources) {
    if (resources != nullptr) SetResources(resources);
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

bool CWinApp::InitInstance() { return true; }
int CWinApp::ExitInstance() { return 0; }
void CWinApp::SetRegistryKey(const wchar_t* key) { m_registryKey = key != nullptr ? key : L""; }
Hicon CWinApp::LoadIconResource(int id) { return ui::LoadIconResource(id); }

CWinApp* AfxGetApp() { return g_app; }

Hicon LoadIconResource(int id) { return backend::LoadIcon(id); }

bool InitCommonControlsEx(const InitCommonControlsExParams* params) {
    return params != nullptr && backend::InitCommonControlsEx(*params);
}

void AfxEnableControlContainer() { backend::EnableControlContainer(); }

void RunMainDialog(CWinApp& app, CDialog& dialog, const MainDialogStart& start) {
    InitCommonControlsExParams initCtrls{sizeof(InitCommonControlsExParams), kIccWin95Classes};
    InitCommonControlsEx(&initCtrls);

    app.CWinApp::InitInstance();
    if (start.enableControlContainer) AfxEnableControlContainer();

    app.SetRegistryKey(L"本機 AppWizard 所產生的應用程式");

    app.m_pMainWnd = &dialog;
    dialog.DoModal();
}

int RunApplication() {
    // Before anything loads a library by name, the vendor library's own dependencies included.
    os::RestrictLibrarySearch();
    CWinApp* app = AfxGetApp();
    if (app == nullptr) return 1;
    // Our programs run their dialog inside InitInstance and return false; there is no main
    // window left for a message loop afterwards.
    app->InitInstance();
    return app->ExitInstance();
}

}  // namespace ui
