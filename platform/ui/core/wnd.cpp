/*
 * Forwards window, menu, control and painting calls to the backend, with m_hWnd tying each object
 * to its native window. The backend also maps handles back to objects: SubclassDlgItem enters an
 * object there, and UnsubclassWindow or the destructor takes it out. Objects that GetDlgItem makes
 * on demand hold a handle without being entered. Unhandled messages end in Default, which passes
 * on the message that dispatch stored in m_current.
 */
#include "platform/ui/wnd.h"

#include <vector>

#include "platform/ui/detail/access.h"
#include "platform/ui/detail/backend.h"

namespace ui {

// --- CMenu

bool CMenu::AppendMenu(unsigned flags, unsigned itemId, const wchar_t* text) {
    return m_hMenu != nullptr && backend::AppendMenu(m_hMenu, flags, itemId, text);
}
int CMenu::GetMenuItemCount() const {
    return m_hMenu != nullptr ? backend::GetMenuItemCount(m_hMenu) : -1;
}
unsigned CMenu::GetMenuItemID(int position) const {
    return m_hMenu != nullptr ? backend::GetMenuItemID(m_hMenu, position) : 0;
}
unsigned CMenu::GetMenuState(int position) const {
    // 0 would be a valid state (enabled, unchecked), so a missing menu answers with all bits set,
    // as Windows does for a missing item.
    return m_hMenu != nullptr ? backend::GetMenuState(m_hMenu, position) : 0xFFFFFFFFu;
}
CString CMenu::GetMenuString(int position) const {
    return m_hMenu != nullptr ? backend::GetMenuString(m_hMenu, position) : CString{};
}

// --- CWnd

CWnd::~CWnd() {
    // Only the object registered for the handle may detach it. A temporary from GetDlgItem can
    // hold the handle of a control that another object has subclassed since.
    if (m_hWnd != nullptr && backend::FromHandle(m_hWnd) == this) backend::Detach(m_hWnd);
}

CWnd* CWnd::FromHandlePermanent(Hwnd hwnd) { return backend::FromHandle(hwnd); }

void CWnd::SetWindowText(const wchar_t* text) { backend::SetWindowText(m_hWnd, text); }
void CWnd::GetWindowText(CString& text) const { text = backend::GetWindowText(m_hWnd); }
CString CWnd::GetWindowText() const { return backend::GetWindowText(m_hWnd); }
int CWnd::GetWindowTextLength() const {
    // Fetches the whole text just to count it, so it costs as much as GetWindowText.
    return static_cast<int>(backend::GetWindowText(m_hWnd).size());
}

bool CWnd::EnableWindow(bool enable) { return backend::EnableWindow(m_hWnd, enable); }
bool CWnd::IsWindowEnabled() const { return backend::IsWindowEnabled(m_hWnd); }
bool CWnd::ShowWindow(int command) { return backend::ShowWindow(m_hWnd, command); }
bool CWnd::IsWindowVisible() const { return backend::IsWindowVisible(m_hWnd); }
bool CWnd::IsIconic() const { return backend::IsIconic(m_hWnd); }
void CWnd::GetClientRect(CRect* rect) const { *rect = backend::GetClientRect(m_hWnd); }

LRESULT CWnd::SendMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    return backend::SendMessage(m_hWnd, message, wParam, lParam);
}
bool CWnd::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    return backend::PostMessage(m_hWnd, message, wParam, lParam);
}

void CWnd::UpdateWindow() { backend::UpdateWindow(m_hWnd); }
void CWnd::Invalidate(bool erase) { backend::Invalidate(m_hWnd, erase); }

CMenu* CWnd::GetSystemMenu(bool revert) {
    // The one m_sysMenu member is refilled on each call; the caller gets a pointer into this
    // object and must not delete it.
    m_sysMenu.m_hMenu = backend::GetSystemMenu(m_hWnd, revert);
    return m_sysMenu.m_hMenu != nullptr ? &m_sysMenu : nullptr;
}

// The result is the icon that was set before, as WM_SETICON returns it.
Hicon CWnd::SetIcon(Hicon icon, bool bigIcon) {
    return reinterpret_cast<Hicon>(SendMessage(kWmSetIcon, bigIcon ? kIconBig : kIconSmall,
                                               reinterpret_cast<LPARAM>(icon)));
}

int CWnd::MessageBox(const wchar_t* text, const wchar_t* caption, unsigned type) {
    return backend::MessageBox(m_hWnd, text, caption, type);
}

CWnd* CWnd::GetDlgItem(int id) {
    Hwnd item = backend::GetDlgItem(m_hWnd, id);
    if (item == nullptr) return nullptr;
    if (CWnd* attached = backend::FromHandle(item)) return attached;
    // Temporaries are kept by control id and owned by this window, so repeated calls give the same
    // pointer. The handle is stored anew each time, because the control may have been created
    // again since.
    auto& temp = WndAccess::TempItems(*this)[id];
    if (!temp) temp = std::make_unique<CWnd>();
    temp->m_hWnd = item;
    return temp.get();
}

int CWnd::GetDlgCtrlID() const { return backend::GetDlgCtrlID(m_hWnd); }
// Null also when the parent window exists but has no object attached.
CWnd* CWnd::GetParent() const { return backend::FromHandle(backend::GetParent(m_hWnd)); }
void CWnd::SetFocus() { backend::SetFocus(m_hWnd); }
CWnd* CWnd::GetFocus() { return backend::FromHandle(backend::GetFocus()); }

bool CWnd::SubclassDlgItem(int id, CWnd* parent) {
    if (parent == nullptr) return false;
    Hwnd item = backend::GetDlgItem(parent->m_hWnd, id);
    // m_hWnd is set only after a successful attach, so a failure leaves this object as it was.
    if (item == nullptr || !backend::Attach(item, *this)) return false;
    m_hWnd = item;
    return true;
}

// Only breaks the tie between object and window; the native window lives on and its handle goes to
// the caller.
Hwnd CWnd::UnsubclassWindow() {
    Hwnd old = m_hWnd;
    if (old != nullptr) backend::Detach(old);
    m_hWnd = nullptr;
    return old;
}

bool CWnd::PreTranslateMessage(MSG*) { return false; }
bool CWnd::FilterMessage(unsigned, WPARAM, LPARAM, LRESULT&) { return false; }

// The arguments are ignored: Default resends the recorded message, so changing them in an override
// does not alter the default handling.
void CWnd::OnSysCommand(unsigned, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }

// Meaningful only inside a handler, while Dispatch has m_current set to the message being handled.
LRESULT CWnd::Default() {
    return backend::DefaultProc(*this, m_current.message, m_current.wParam, m_current.lParam);
}

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }
const MessageMap* CWnd::GetThisMessageMap() {
    // The null base ends Dispatch's walk up the chain.
    static constexpr MessageMap map{nullptr, {}};
    return &map;
}

// --- controls

void CEdit::LimitText(int maxChars) { SendMessage(kEmLimitText, static_cast<WPARAM>(maxChars)); }
unsigned CEdit::GetLimitText() const {
    // Calls the backend directly because CWnd::SendMessage is not const; the other const getters
    // below do the same.
    return static_cast<unsigned>(backend::SendMessage(m_hWnd, kEmGetLimitText, 0, 0));
}
bool CEdit::SetReadOnly(bool readOnly) { return SendMessage(kEmSetReadOnly, readOnly ? 1 : 0) != 0; }

int CButton::GetCheck() const {
    return static_cast<int>(backend::SendMessage(m_hWnd, kBmGetCheck, 0, 0));
}
void CButton::SetCheck(int check) { SendMessage(kBmSetCheck, static_cast<WPARAM>(check)); }

// Inserts at the index even in a sorted list, and -1 appends; AddString lets a sorted list choose
// the place.
int CListBox::InsertString(int index, const wchar_t* text) {
    return static_cast<int>(SendMessage(kLbInsertString, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(text)));
}
int CListBox::AddString(const wchar_t* text) {
    return static_cast<int>(SendMessage(kLbAddString, 0, reinterpret_cast<LPARAM>(text)));
}
void CListBox::ResetContent() { SendMessage(kLbResetContent); }
int CListBox::GetCount() const {
    return static_cast<int>(backend::SendMessage(m_hWnd, kLbGetCount, 0, 0));
}
int CListBox::GetTextLen(int index) const {
    return static_cast<int>(
        backend::SendMessage(m_hWnd, kLbGetTextLen, static_cast<WPARAM>(index), 0));
}
// Asks for the length first, then copies. Returns the number of characters, or kLbErr with the
// text cleared when either step fails.
int CListBox::GetText(int index, CString& text) const {
    const int length = GetTextLen(index);
    if (length < 0) {
        text.clear();
        return kLbErr;
    }
    // One more for the terminator: "abc" reports 3 and needs 4.
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    const auto copied = backend::SendMessage(m_hWnd, kLbGetText, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(buffer.data()));
    if (copied < 0) {
        text.clear();
        return kLbErr;
    }
    // Uses the copied count, since the reported length may be larger than the real one.
    text.assign(buffer.data(), static_cast<size_t>(copied));
    return static_cast<int>(copied);
}
// A failed read and an empty entry both come back as an empty string.
CString CListBox::GetText(int index) const {
    CString text;
    GetText(index, text);
    return text;
}

// --- painting

CPaintDC::CPaintDC(CWnd* wnd) : m_wnd(wnd) { m_state = backend::BeginPaint(wnd->m_hWnd, &m_hDC); }
CPaintDC::~CPaintDC() { backend::EndPaint(m_wnd->m_hWnd, m_state); }
bool CPaintDC::DrawIcon(int x, int y, Hicon icon) { return backend::DrawIcon(m_hDC, x, y, icon); }

// --- data exchange

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Data exchange runs many times over a dialog's life; a control that already has a handle is
    // not subclassed again.
    if (control.m_hWnd == nullptr) control.SubclassDlgItem(id, dx->m_pDlgWnd);
}

int GetSystemMetrics(int index) { return backend::GetSystemMetrics(index); }

}  // namespace ui
