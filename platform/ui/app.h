#pragma once
// The application object and program start. Each program defines one global object of a class
// derived from CWinApp; the backend's entry (RunApplication) calls its InitInstance and ends the
// program when that returns false.

#include <cstdint>

#include "platform/ui/resources.h"
#include "platform/ui/wnd.h"

namespace ui {

class CDialog;

class CWinApp {
public:
    // resources becomes the current resource set (SetResources) when not null.
    explicit CWinApp(const ResourceSet* resources = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance();   // true
    virtual int ExitInstance();    // 0

    // Only noted: nothing of ours is stored in the registry.
    void SetRegistryKey(const wchar_t* key);
    const CString& GetRegistryKey() const { return m_registryKey; }

    Hicon LoadIcon(int id) const { return LoadIconResource(id); }
    static Hicon LoadIconResource(int id);

    CWnd* m_pMainWnd = nullptr;

private:
    CString m_registryKey;
};

// The program's application object (the last constructed), or null.
CWinApp* AfxGetApp();

// Loads an icon resource of the program; null when there is none with that id.
Hicon LoadIconResource(int id);

// INITCOMMONCONTROLSEX.
struct InitCommonControlsExParams {
    std::uint32_t dwSize;
    std::uint32_t dwICC;
};
bool InitCommonControlsEx(const InitCommonControlsExParams* params);

// Control containment (ActiveX) has nothing to set up here; kept so program start reads as
// its steps.
void AfxEnableControlContainer();

// What differs between our programs' starts.
struct MainDialogStart {
    // Flammo and Rasura set up control containment; Tessaro's start has no such step.
    bool enableControlContainer = true;
};

// The start each of our programs makes in InitInstance: the common controls of the Windows 95
// set, CWinApp's own initialisation, control containment (unless `start` leaves it out) and the
// wizard's registry key (nothing is stored under it); then `dialog` runs modally as the main
// window, its result unused.
void RunMainDialog(CWinApp& app, CDialog& dialog, const MainDialogStart& start = {});

// The program's entry: keeps the current directory out of library loading (RestrictLibrary-
// Search), then InitInstance of the application object, then ExitInstance's result.
int RunApplication();

}  // namespace ui
