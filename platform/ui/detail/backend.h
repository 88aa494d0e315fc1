#pragma once
// What a backend provides to the core of the dialog layer. Exactly one backend library
// (bs_ui_win32 or bs_ui_headless) is linked into a program; the core calls these functions
// and the backend calls back through detail/access.h.

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/resources.h"

namespace ui::backend {

// Runs a modal dialog: creates it from the template (parent may be null), lets the core run
// WM_INITDIALOG (detail::InitDialog), runs the modal loop until the dialog has ended, destroys
// the window and returns the end code (-1 when it could not be created).
INT_PTR RunModal(CDialog& dialog, const DialogTemplate& tmpl, Hwnd parent);
// Wakes the modal loop of that dialog after EndDialog.
void WakeModal(CDialog& dialog);
void DestroyWindow(Hwnd hwnd);

LRESULT SendMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam);
bool PostMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam);
// The system's handling of a message for a window whose object is dispatching it.
LRESULT DefaultProc(CWnd& wnd, unsigned message, WPARAM wParam, LPARAM lParam);

void SetWindowText(Hwnd hwnd, const wchar_t* text);
CString GetWindowText(Hwnd hwnd);
bool EnableWindow(Hwnd hwnd, bool enable);
bool IsWindowEnabled(Hwnd hwnd);
bool ShowWindow(Hwnd hwnd, int command);
bool IsWindowVisible(Hwnd hwnd);
bool IsIconic(Hwnd hwnd);
CRect GetClientRect(Hwnd hwnd);
void UpdateWindow(Hwnd hwnd);
void Invalidate(Hwnd hwnd, bool erase);

Hwnd GetDlgItem(Hwnd dialog, int id);
int GetDlgCtrlID(Hwnd hwnd);
Hwnd GetParent(Hwnd hwnd);
void SetFocus(Hwnd hwnd);
Hwnd GetFocus();

// Control subclassing: the object receives the window's messages (message map first) and its
// PreTranslateMessage is called by the loop. The backend clears wnd.m_hWnd when the window dies.
bool Attach(Hwnd hwnd, CWnd& wnd);
void Detach(Hwnd hwnd);
CWnd* FromHandle(Hwnd hwnd);

Hmenu GetSystemMenu(Hwnd hwnd, bool revert);
bool AppendMenu(Hmenu menu, unsigned flags, unsigned id, const wchar_t* text);
int GetMenuItemCount(Hmenu menu);
unsigned GetMenuItemID(Hmenu menu, int position);
unsigned GetMenuState(Hmenu menu, int position);
CString GetMenuString(Hmenu menu, int position);

int MessageBox(Hwnd owner, const wchar_t* text, const wchar_t* caption, unsigned type);
// kIdOk with path set when a file was chosen, kIdCancel otherwise.
INT_PTR FileDialog(bool open, const OpenFileName& options, CString& path);

void* BeginPaint(Hwnd hwnd, Hdc* dc);
void EndPaint(Hwnd hwnd, void* state);
bool DrawIcon(Hdc dc, int x, int y, Hicon icon);

Hicon LoadIcon(int id);
int GetSystemMetrics(int index);
bool InitCommonControlsEx(const InitCommonControlsExParams& params);
void EnableControlContainer();

}  // namespace ui::backend
