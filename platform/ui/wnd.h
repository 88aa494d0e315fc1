#pragma once
// Windows and controls in MFC's shape. A CWnd object is attached to a window (m_hWnd) either by
// creating it (CDialog) or by subclassing a dialog control in DoDataExchange (DDX_Control). All
// operations go through the selected backend (win32 for the programs, headless for the tests),
// so program code never knows which one runs.

#include <map>
#include <memory>

#include "platform/ui/message_map.h"
#include "platform/ui/types.h"

namespace ui {

class CWnd;

// A menu handle wrapper; the system menu of a window is obtained with CWnd::GetSystemMenu.
class CMenu {
public:
    Hmenu m_hMenu = nullptr;

    bool AppendMenu(unsigned flags, unsigned itemId = 0, const wchar_t* text = nullptr);
    int GetMenuItemCount() const;
    unsigned GetMenuItemID(int position) const;   // 0 for a separator
    unsigned GetMenuState(int position) const;    // flags of the item (kMfSeparator, ...)
    CString GetMenuString(int position) const;
};

// The base of every window object.
class CWnd {
public:
    Hwnd m_hWnd = nullptr;

    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    Hwnd GetSafeHwnd() const { return m_hWnd; }
    // The object attached to a window, or null.
    static CWnd* FromHandlePermanent(Hwnd hwnd);

    void SetWindowText(const wchar_t* text);
    void SetWindowText(const CString& text) { SetWindowText(text.c_str()); }
    void GetWindowText(CString& text) const;
    CString GetWindowText() const;
    int GetWindowTextLength() const;

    bool EnableWindow(bool enable = true);   // true when the window was disabled before
    bool IsWindowEnabled() const;
    bool ShowWindow(int command);            // kSwShow, kSwHide, kSwMinimize, ...
    bool IsWindowVisible() const;
    bool IsIconic() const;
    void GetClientRect(CRect* rect) const;

    LRESULT SendMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Safe from any thread: the message is queued for the window's thread.
    bool PostMessage(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Repaints what is invalid at once, without waiting for the message loop.
    void UpdateWindow();
    void Invalidate(bool erase = true);

    // The window's system menu (owned by this object); null when the window has none.
    CMenu* GetSystemMenu(bool revert);
    Hicon SetIcon(Hicon icon, bool bigIcon);

    // A message box owned by this window: the text, the caption and a kMb* type.
    int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, unsigned type = kMbOk);

    // The control with this id: the attached object, or a wrapper owned by this window.
    CWnd* GetDlgItem(int id);
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    void SetFocus();
    static CWnd* GetFocus();

    // Attaches this object to the parent's control with that id (control subclassing).
    bool SubclassDlgItem(int id, CWnd* parent);
    Hwnd UnsubclassWindow();

    // Called by the modal loop for each queued message of this window or of a child, before
    // the dialog manager sees it. True consumes the message (neither translated nor dispatched).
    virtual bool PreTranslateMessage(MSG* msg);

    // Called for every message sent or dispatched to this window, before its message map. True
    // takes the message (with its result): neither the map nor the system sees it.
    virtual bool FilterMessage(unsigned message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Default handlers that derived classes call to leave a message to the system.
    void OnSysCommand(unsigned id, LPARAM lParam);
    void OnPaint();
    void OnClose();

protected:
    // The system's handling of the message being dispatched to this window.
    LRESULT Default();

    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap* GetThisMessageMap();

private:
    friend struct WndAccess;
    struct CurrentMessage {
        unsigned message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };
    CurrentMessage m_current;
    CMenu m_sysMenu;
    std::map<int, std::unique_ptr<CWnd>> m_tempItems;
};

// An edit control.
class CEdit : public CWnd {
public:
    void LimitText(int maxChars = 0);
    void SetLimitText(unsigned maxChars) { LimitText(static_cast<int>(maxChars)); }
    unsigned GetLimitText() const;
    bool SetReadOnly(bool readOnly = true);
};

// A push button or check box.
class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int check);
};

// A list box. InsertString(-1, ...) appends; AddString sorts when the list box has LBS_SORT.
class CListBox : public CWnd {
public:
    int InsertString(int index, const wchar_t* text);
    int InsertString(int index, const CString& text) { return InsertString(index, text.c_str()); }
    int AddString(const wchar_t* text);
    void ResetContent();
    int GetCount() const;
    int GetTextLen(int index) const;
    int GetText(int index, CString& text) const;   // the length, or kLbErr
    CString GetText(int index) const;
};

// A paint context for OnPaint: begins painting on construction, ends it on destruction.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    Hdc GetSafeHdc() const { return m_hDC; }
    bool DrawIcon(int x, int y, Hicon icon);

    Hdc m_hDC = nullptr;

private:
    CWnd* m_wnd;
    void* m_state = nullptr;   // backend's paint record
};

// Passed to DoDataExchange. Only control attachment is supported; no values are exchanged.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;
};

// Attaches control to the dialog's control with that id, once.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// kSmCxIcon, kSmCyIcon, ...
int GetSystemMetrics(int index);

}  // namespace ui
