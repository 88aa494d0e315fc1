// The win32 backend: real windows created from in-memory templates, message maps reached through
// the dialog procedure (dialogs) and window subclassing (attached controls), and our own modal
// loop, which gives PreTranslateMessage its turn before the dialog manager.

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include "platform/ui/win32/windows_names.h"

#include <unordered_map>
#include <vector>

#include "platform/ui/detail/access.h"
#include "platform/ui/detail/backend.h"
#include "platform/ui/win32/dialog_template.h"

namespace ui {
namespace {

// The dialog layer has its own copies of these Windows values; one that differs from the system's
// stops the build here instead of sending a wrong message or flag at run time.
static_assert(sizeof(InitCommonControlsExParams) == sizeof(INITCOMMONCONTROLSEX));
static_assert(kWmDeviceChange == WM_DEVICECHANGE && kWmIconEraseBkgnd == WM_ICONERASEBKGND);
static_assert(kWmQueryDragIcon == WM_QUERYDRAGICON && kWmSysCommand == WM_SYSCOMMAND);
static_assert(kLbInsertString == LB_INSERTSTRING && kEmLimitText == EM_LIMITTEXT);
static_assert(kOfnFileMustExist == OFN_FILEMUSTEXIST && kMbOk == MB_OK && kIdOk == IDOK);
static_assert(kDsModalFrame == DS_MODALFRAME && kWsExAppWindow == WS_EX_APPWINDOW);

// The casts keep the handle's value, so null stays null and handles from either side can be
// compared.
HWND ToH(Hwnd h) { return reinterpret_cast<HWND>(h); }
Hwnd FromH(HWND h) { return reinterpret_cast<Hwnd>(h); }

// What we know of a window that has an object: dialogs (through their dialog procedure) and
// subclassed controls (with the window procedure they had before).
struct Record {
    // Null once Detach has run on a dialog: the record stays, but DialogProc then leaves each
    // message to the system.
    CWnd* object = nullptr;
    bool isDialog = false;
    // Null for a dialog. For a control it receives whatever the object does not take.
    WNDPROC original = nullptr;
    UINT inDefault = 0xFFFFFFFFu;   // the message DefDlgProcW is handling for us
};

// Touched by the user-interface thread only.
std::unordered_map<HWND, Record>& Records() {
    static std::unordered_map<HWND, Record> records;
    return records;
}

// The pointer survives the adding of other records, since an unordered_map does not move its
// elements, but not the erasing of this one. Code that has let a handler or the system's procedure
// run must call Find again.
Record* Find(HWND hwnd) {
    auto it = Records().find(hwnd);
    return it != Records().end() ? &it->second : nullptr;
}

void Forget(HWND hwnd) {
    Record* r = Find(hwnd);
    if (r == nullptr) return;
    // The object may have been given another window since; its handle is cleared only while it
    // still names this one.
    if (r->object != nullptr && r->object->m_hWnd == FromH(hwnd)) {
        WndAccess::SetHandle(*r->object, nullptr);
    }
    Records().erase(hwnd);
}

// Messages whose result a dialog procedure returns directly instead of through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT message) {
    switch (message) {
        case WM_CHARTOITEM:
        case WM_COMPAREITEM:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
        case WM_VKEYTOITEM:
            return true;
        default:
            return false;
    }
}

// FALSE leaves the message to the dialog manager. TRUE says it was handled, with the result in
// DWLP_MSGRESULT.
INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam is the object's address that RunModal gave to the create call. Messages that come
    // before this one find no record and get FALSE.
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        // The record goes in before InitDialog runs, so that messages sent during the
        // initialization already reach the object.
        Records()[hwnd] = Record{dialog, true, nullptr};
        return detail::InitDialog(*dialog, FromH(hwnd)) ? TRUE : FALSE;
    }
    Record* r = Find(hwnd);
    if (r == nullptr || r->object == nullptr) return FALSE;
    // The last message of a window. The system may use the handle again afterwards, so the record
    // must not outlive it.
    if (message == WM_NCDESTROY) {
        Forget(hwnd);
        return FALSE;
    }
    if (r->inDefault == message) return FALSE;   // DefDlgProcW asks us first; let it do its work
    LRESULT result = 0;
    if (!detail::Dispatch(*r->object, message, wParam, lParam, result)) return FALSE;
    if (ReturnsDirectly(message)) return static_cast<INT_PTR>(result);
    // The handler may have destroyed the window, and its record with it; neither r nor an
    // unchecked hwnd can be used after Dispatch.
    if (IsWindow(hwnd)) SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
    return TRUE;
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Record* r = Find(hwnd);
    if (r == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // Copied before Dispatch: a handler that detaches or destroys the control erases the record,
    // and the call at the end still needs the procedure.
    const WNDPROC original = r->original;
    if (message == WM_NCDESTROY) {
        // The control gets its own procedure back before the last message goes on to it, and the
        // record is dropped while the handle is still this window's.
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        Forget(hwnd);
        return CallWindowProcW(original, hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (r->object != nullptr && detail::Dispatch(*r->object, message, wParam, lParam, result)) {
        return result;
    }
    return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

// Null names the module of the running executable, so LoadIcon looks for its icons there.
HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

}  // namespace

namespace backend {

// Creates a modeless dialog and runs messages here until it has ended or its window is gone. The
// answer is the dialog's result, or -1 when the window could not be created or the loop stopped
// without the dialog having ended.
INT_PTR RunModal(CDialog& dialog, const DialogTemplate& tmpl, Hwnd parent) {
    // Kept in a local because the create call reads the template from this memory; 32-bit words
    // give it the 4-byte alignment it needs.
    const std::vector<std::uint32_t> bytes = win32::BuildDialogTemplate(tmpl);
    HWND owner = ToH(parent);
    HWND hwnd = CreateDialogIndirectParamW(Instance(), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                           owner, DialogProc, reinterpret_cast<LPARAM>(&dialog));
    if (hwnd == nullptr) return -1;

    // As DialogBox does: the owner takes no input while the dialog runs.
    const bool ownerWasEnabled = owner != nullptr && EnableWindow(owner, FALSE) == 0;
    // WM_INITDIALOG was handled inside the create call, so the dialog may have ended already; then
    // it is never shown and the loop below does not start.
    if (!DialogAccess::Ended(dialog) && IsWindow(hwnd)) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        UpdateWindow(hwnd);
    }

    bool quit = false;
    WPARAM quitCode = 0;
    ::MSG msg;
    while (!DialogAccess::Ended(dialog) && IsWindow(hwnd)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW failed. The dialog is taken down below as usual, and the answer is -1.
        if (got == -1) break;
        // WM_QUIT, which GetMessageW has now taken off the queue. Its code is kept and posted
        // again once the dialog is gone, or the outer loop would never learn of it.
        if (got == 0) {
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        ui::MSG m{FromH(msg.hwnd), msg.message, msg.wParam, msg.lParam};
        // A message posted to the thread itself has no window, so it skips this step and goes on
        // to the dialog manager.
        if (msg.hwnd != nullptr && detail::PreTranslate(m, FromH(hwnd))) continue;
        // True means that the dialog manager has already processed the message, for instance Tab
        // or Enter; dispatching it again would handle it twice.
        if (IsDialogMessageW(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    // The owner comes back before the dialog goes: with a disabled owner, Windows would activate
    // some other window, perhaps another program's. An owner that was disabled before the call
    // stays disabled.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(hwnd)) {
        ShowWindow(hwnd, SW_HIDE);
        DestroyWindow(hwnd);
    }
    if (quit) PostQuitMessage(static_cast<int>(quitCode));   // for the loop outside ours
    return DialogAccess::Ended(dialog) ? DialogAccess::Result(dialog) : -1;
}

void WakeModal(CDialog& dialog) {
    // A loop ended from a sent message would otherwise sleep in GetMessage until more input.
    if (dialog.m_hWnd != nullptr) PostMessageW(ToH(dialog.m_hWnd), WM_NULL, 0, 0);
}

void DestroyWindow(Hwnd hwnd) {
    if (IsWindow(ToH(hwnd))) ::DestroyWindow(ToH(hwnd));
}

LRESULT SendMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(ToH(hwnd), message, wParam, lParam);
}

bool PostMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    // Uses no record, so a worker thread can post while Records stays with the user-interface
    // thread.
    return PostMessageW(ToH(hwnd), message, wParam, lParam) != 0;
}

// Gives the message to whatever would have handled it without the object: DefWindowProcW for a
// window with no record, the earlier procedure for a subclassed control, DefDlgProcW for a dialog.
LRESULT DefaultProc(CWnd& wnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = ToH(wnd.m_hWnd);
    Record* r = Find(hwnd);
    if (r == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (!r->isDialog) return CallWindowProcW(r->original, hwnd, message, wParam, lParam);
    // DefDlgProcW calls DialogProc with the same message; inDefault makes that call return FALSE
    // instead of running the handler again without end. Such calls nest: the default for
    // WM_SYSCOMMAND can send WM_CLOSE, whose handler comes here too, so inDefault goes from
    // WM_SYSCOMMAND to WM_CLOSE and back.
    const UINT saved = r->inDefault;
    r->inDefault = message;
    const LRESULT result = DefDlgProcW(hwnd, message, wParam, lParam);
    // The default handling may have destroyed the window and erased its record, so r cannot be
    // used here.
    if (Record* again = Find(hwnd)) again->inDefault = saved;
    return result;
}

void SetWindowText(Hwnd hwnd, const wchar_t* text) { SetWindowTextW(ToH(hwnd), text); }

CString GetWindowText(Hwnd hwnd) {
    const int length = GetWindowTextLengthW(ToH(hwnd));
    if (length <= 0) return {};
    // One more than the length for the closing zero: "abc" needs 4. The reported length can be
    // larger than the text, so the string is built from the count actually copied.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(ToH(hwnd), buffer.data(), length + 1);
    return CString(buffer.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

bool EnableWindow(Hwnd hwnd, bool enable) { return ::EnableWindow(ToH(hwnd), enable) != 0; }
bool IsWindowEnabled(Hwnd hwnd) { return ::IsWindowEnabled(ToH(hwnd)) != 0; }
// The answer tells whether the window was visible before, not whether the call worked.
bool ShowWindow(Hwnd hwnd, int command) { return ::ShowWindow(ToH(hwnd), command) != 0; }
bool IsWindowVisible(Hwnd hwnd) { return ::IsWindowVisible(ToH(hwnd)) != 0; }
bool IsIconic(Hwnd hwnd) { return ::IsIconic(ToH(hwnd)) != 0; }

CRect GetClientRect(Hwnd hwnd) {
    // Zeroed, so that a failed call gives an empty rectangle.
    RECT rc{};
    ::GetClientRect(ToH(hwnd), &rc);
    return {rc.left, rc.top, rc.right, rc.bottom};
}

void UpdateWindow(Hwnd hwnd) { ::UpdateWindow(ToH(hwnd)); }
void Invalidate(Hwnd hwnd, bool erase) { InvalidateRect(ToH(hwnd), nullptr, erase); }

Hwnd GetDlgItem(Hwnd dialog, int id) { return FromH(::GetDlgItem(ToH(dialog), id)); }
int GetDlgCtrlID(Hwnd hwnd) { return ::GetDlgCtrlID(ToH(hwnd)); }

Hwnd GetParent(Hwnd hwnd) {
    // Only child windows have a parent here; for a dialog the system would answer its owner.
    if ((GetWindowLongPtrW(ToH(hwnd), GWL_STYLE) & WS_CHILD) == 0) return nullptr;
    return FromH(::GetParent(ToH(hwnd)));
}

void SetFocus(Hwnd hwnd) { ::SetFocus(ToH(hwnd)); }
Hwnd GetFocus() { return FromH(::GetFocus()); }

// Ties the object to the window in Records only; setting the object's m_hWnd is left to the
// caller.
bool Attach(Hwnd hwnd, CWnd& wnd) {
    HWND h = ToH(hwnd);
    if (!IsWindow(h)) return false;
    // A window that has a record is not subclassed again: the procedure found would be ControlProc
    // itself, which would then call itself as the original without end.
    if (Record* r = Find(h)) {
        // Another object blocks the call only while its handle still names this window; a record
        // whose object has moved on is taken over.
        if (r->object != nullptr && r->object != &wnd && r->object->m_hWnd == hwnd) return false;
        r->object = &wnd;
        return true;
    }
    Record record{&wnd, false, nullptr};
    record.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
    if (record.original == nullptr) return false;
    Records()[h] = record;
    return true;
}

void Detach(Hwnd hwnd) {
    HWND h = ToH(hwnd);
    Record* r = Find(h);
    if (r == nullptr) return;
    // The dialog procedure stays in place for the window's whole life, so the record stays as
    // well, and a later Attach can fill it again.
    if (r->isDialog) {
        r->object = nullptr;
        return;
    }
    if (IsWindow(h)) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(r->original));
    Records().erase(h);
}

CWnd* FromHandle(Hwnd hwnd) {
    Record* r = Find(ToH(hwnd));
    return r != nullptr ? r->object : nullptr;
}

Hmenu GetSystemMenu(Hwnd hwnd, bool revert) {
    // With revert true the system restores the standard menu and returns null.
    return reinterpret_cast<Hmenu>(::GetSystemMenu(ToH(hwnd), revert));
}

bool AppendMenu(Hmenu menu, unsigned flags, unsigned id, const wchar_t* text) {
    return AppendMenuW(reinterpret_cast<HMENU>(menu), flags, id, text) != 0;
}

int GetMenuItemCount(Hmenu menu) { return ::GetMenuItemCount(reinterpret_cast<HMENU>(menu)); }

unsigned GetMenuItemID(Hmenu menu, int position) {
    return ::GetMenuItemID(reinterpret_cast<HMENU>(menu), position);
}

unsigned GetMenuState(Hmenu menu, int position) {
    // By position, because separators have no id of their own to be found by.
    return ::GetMenuState(reinterpret_cast<HMENU>(menu), static_cast<UINT>(position), MF_BYPOSITION);
}

CString GetMenuString(Hmenu menu, int position) {
    // Room for 255 characters and the closing zero; longer text is cut.
    wchar_t buffer[256] = {};
    const int n = GetMenuStringW(reinterpret_cast<HMENU>(menu), static_cast<UINT>(position), buffer,
                                 256, MF_BYPOSITION);
    return CString(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

int MessageBox(Hwnd owner, const wchar_t* text, const wchar_t* caption, unsigned type) {
    return MessageBoxW(ToH(owner), text, caption, type);
}

INT_PTR FileDialog(bool open, const OpenFileName& options, CString& path) {
    // Room for the suggested path and a closing zero, even if the path is longer than maxFile:
    // with maxFile 260, a path of 300 characters gets 301, and one of 20 gets 260.
    std::vector<wchar_t> file(options.maxFile > path.size() ? options.maxFile : path.size() + 1, L'\0');
    path.copy(file.data(), path.size());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = ToH(options.owner);
    ofn.lpstrFilter = options.filter.empty() ? nullptr : options.filter.c_str();
    ofn.nFilterIndex = options.filterIndex;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = options.initialDir.empty() ? nullptr : options.initialDir.c_str();
    ofn.lpstrDefExt = options.defExt.empty() ? nullptr : options.defExt.c_str();
    ofn.lpstrTitle = options.title.empty() ? nullptr : options.title.c_str();
    ofn.Flags = options.flags;
    const BOOL chosen = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    // Cancelling and a failed dialog give the same answer, and path keeps what it held.
    if (!chosen) return kIdCancel;
    path = file.data();
    return kIdOk;
}

void* BeginPaint(Hwnd hwnd, Hdc* dc) {
    // The caller owns this record through the returned pointer and must hand it to EndPaint, which
    // frees it, once and with the same window.
    auto* ps = new PAINTSTRUCT{};
    *dc = reinterpret_cast<Hdc>(::BeginPaint(ToH(hwnd), ps));
    return ps;
}

void EndPaint(Hwnd hwnd, void* state) {
    auto* ps = static_cast<PAINTSTRUCT*>(state);
    ::EndPaint(ToH(hwnd), ps);
    delete ps;
}

bool DrawIcon(Hdc dc, int x, int y, Hicon icon) {
    return ::DrawIcon(reinterpret_cast<HDC>(dc), x, y, reinterpret_cast<HICON>(icon)) != 0;
}

Hicon LoadIcon(int id) {
    return reinterpret_cast<Hicon>(LoadIconW(Instance(), MAKEINTRESOURCEW(id)));
}

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

bool InitCommonControlsEx(const InitCommonControlsExParams& params) {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = params.dwSize;
    icc.dwICC = params.dwICC;
    return ::InitCommonControlsEx(&icc) != 0;
}

void EnableControlContainer() {}

}  // namespace backend
}  // namespace ui
