// The headless backend: windows, controls, menus and the dialog manager kept in memory, with
// the behaviour of the system's for what our programs and tests use. One user-interface thread;
// only PostMessage may be called from other threads.

#include <algorithm>
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "platform/ui/detail/access.h"
#include "platform/ui/detail/backend.h"
#include "platform/ui/headless/driver.h"
#include "platform/ui/worker_dialog.h"

namespace ui {
namespace {

// High word of the kDmGetDefId reply that marks the low word as a valid button id. DialogKey tests
// it, so a plain 0 reply means there is no default button.
constexpr unsigned kDcHasDefId = 0x534B;
// Characters an edit accepts from typing until kEmLimitText changes it. Text set with kWmSetText
// is not measured against it.
constexpr unsigned kDefaultEditLimit = 30000;

// The system menu of one dialog. An Hmenu is the address of this object, which the dialog's
// HWindow owns, so the handle is valid until that dialog is destroyed.
struct HMenuData {
    std::vector<headless::MenuItem> items;
};

// One struct serves dialogs and controls. Its address is the Hwnd, so instances are held by
// unique_ptr: the vectors that own them may grow or be moved without changing a handle.
struct HWindow {
    HWindow* parent = nullptr;   // owner for dialogs, the dialog for controls
    bool isDialog = false;
    ControlClass cls = ControlClass::Static;
    int id = 0;
    CString text;
    std::uint32_t style = 0;
    CRect rectDu;
    bool enabled = true;
    bool visible = false;
    // The attached C++ object, not owned. While it is null, messages go straight to the system's
    // handling.
    CWnd* object = nullptr;

    // dialogs
    CDialog* dialog = nullptr;
    const DialogTemplate* tmpl = nullptr;
    std::vector<std::unique_ptr<HWindow>> children;
    // Points into children, or null when no control has the focus.
    HWindow* focus = nullptr;
    bool iconic = false;
    int clientWidth = 0, clientHeight = 0;
    Hicon bigIcon = nullptr, smallIcon = nullptr;
    std::unique_ptr<HMenuData> sysMenu;
    int iconEraseCount = 0;
    std::vector<headless::DrawIconRecord> drawnIcons;

    // controls
    int repaintCount = 0;
    std::vector<CString> lines;
    int check = 0;
    unsigned limit = kDefaultEditLimit;
    bool readOnly = false;
};

struct PostedMessage {
    Hwnd hwnd;
    unsigned message;
    WPARAM wParam;
    LPARAM lParam;
};

// Everything the backend knows, shared by Session, Driver and the backend functions. It belongs to
// the user-interface thread except posted, which needs postMutex.
struct State {
    std::deque<int> messageBoxAnswers;
    std::vector<headless::MessageBoxRecord> messageBoxes;
    // An empty optional is a scripted cancel; a value is the path of the chosen file.
    std::deque<std::optional<CString>> fileAnswers;
    std::vector<headless::FileDialogRecord> fileDialogs;
    std::deque<std::function<void(headless::Driver&)>> modalHandlers;
    std::vector<headless::ModalRecord> modals;
    std::vector<InitCommonControlsExParams> commonControls;
    bool containment = false;
    // Negative means no size was scripted, so it is worked out from the template.
    int clientWidth = -1, clientHeight = -1;

    std::vector<std::unique_ptr<HWindow>> dialogs;   // open top-level dialogs, newest last
    // Addresses of the windows that exist now, dialogs and controls alike. W looks a handle up
    // here before dereferencing it, so a window must be entered before program code sees its
    // handle and removed before its memory is freed.
    std::unordered_set<const HWindow*> live;

    std::mutex postMutex;
    std::deque<PostedMessage> posted;
};

// Built on first use and kept until program exit; a Session resets it but does not replace it.
State& S() {
    static State state;
    return state;
}

// Turns a handle into a window, or null when it is null or no longer alive. Message handlers can
// destroy windows, so code that touches a window after running program code has to ask here again;
// W(H(d)) is such a check and does not dereference d.
HWindow* W(Hwnd h) {
    auto* w = reinterpret_cast<HWindow*>(h);
    return (w != nullptr && S().live.count(w) != 0) ? w : nullptr;
}
Hwnd H(const HWindow* w) { return reinterpret_cast<Hwnd>(const_cast<HWindow*>(w)); }

// Walks up to the nearest dialog. A dialog yields itself, so the walk does not go on to its owner;
// null yields null.
HWindow* DialogOf(HWindow* w) {
    while (w != nullptr && !w->isDialog) w = w->parent;
    return w;
}

// With duplicate ids the first control in template order wins, which matters for labels that share
// one id.
HWindow* Child(HWindow* dialog, int id) {
    if (dialog == nullptr) return nullptr;
    for (auto& c : dialog->children) {
        if (c->id == id) return c.get();
    }
    return nullptr;
}

// Check boxes belong to the Button class too, so the type bits of the style have to be compared.
// Enter on a focused check box therefore goes to the default button.
bool IsPushButton(const HWindow* w) {
    if (w == nullptr || w->isDialog || w->cls != ControlClass::Button) return false;
    const auto type = w->style & kBsTypeMask;
    return type == kBsPushButton || type == kBsDefPushButton;
}

// Looks at the control alone, not at whether its dialog is shown: the first focus is chosen while
// the dialog is still hidden. Driver::SetFocus adds the test of the dialog.
bool CanTakeFocus(const HWindow* w) {
    return w != nullptr && w->enabled && (w->style & kWsVisible) != 0 && w->cls != ControlClass::Static;
}

HWindow* FirstTabStop(HWindow* dialog) {
    for (auto& c : dialog->children) {
        if ((c->style & kWsTabStop) != 0 && CanTakeFocus(c.get())) return c.get();
    }
    return nullptr;
}

// Searches from the control after `from` and wraps around, so `from` itself is tried last. With
// three controls and `from` at index 2, start is 3 and the order is 0, 1, 2. A null `from` starts
// at index 0, and `from` is returned when nothing qualifies.
HWindow* NextTabStop(HWindow* dialog, HWindow* from) {
    auto& kids = dialog->children;
    const size_t n = kids.size();
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (kids[i].get() == from) start = i + 1;
    }
    for (size_t k = 0; k < n; ++k) {
        HWindow* c = kids[(start + k) % n].get();
        if ((c->style & kWsTabStop) != 0 && CanTakeFocus(c)) return c;
    }
    return from;
}

// Dialog units to pixels with base units 6 x 13: a quarter of 6 across, an eighth of 13 down.
// Integer division drops the fraction, so 200 x 100 units become 300 x 162 pixels (1300 / 8 =
// 162.5).
CRect DuToPixels(const CRect& du) {
    return {du.left * 6 / 4, du.top * 13 / 8, du.right * 6 / 4, du.bottom * 13 / 8};
}

// Declared early because the control procedures report to their dialog through Notify, while Send
// itself ends in those procedures.
LRESULT Send(HWindow* w, unsigned message, WPARAM wParam, LPARAM lParam);

// Sends the parent kWmCommand with the control id in the low word, the code in the high word and
// the control's handle in lParam. The handler runs before this returns and may destroy the dialog
// with the control in it, so callers make it their last step and do not touch the control
// afterwards.
void Notify(HWindow* control, unsigned code) {
    if (control->parent == nullptr) return;
    Send(control->parent, kWmCommand, MakeWParam(static_cast<unsigned>(control->id), code),
         reinterpret_cast<LPARAM>(H(control)));
}

// `size` counts the terminator, so at most size - 1 characters are copied and the result is always
// terminated. "Hello" with size 4 gives "Hel" and returns 3.
LRESULT CopyText(const CString& text, WPARAM size, LPARAM buffer) {
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    if (out == nullptr || size == 0) return 0;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::copy_n(text.data(), n, out);
    out[n] = L'\0';
    return static_cast<LRESULT>(n);
}

// Strings that differ only in case are equivalent under this order, neither being less than the
// other.
bool LessNoCase(const CString& a, const CString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) {
                                            return std::towlower(static_cast<wint_t>(x)) <
                                                   std::towlower(static_cast<wint_t>(y));
                                        });
}

LRESULT EditProc(HWindow* w, unsigned message, WPARAM wParam, LPARAM) {
    switch (message) {
        case kWmChar: {
            // Read-only stops typing and backspace alone; program code can still replace the text
            // with kWmSetText.
            if (w->readOnly) return 0;
            const auto ch = static_cast<wchar_t>(wParam);
            if (ch == L'\b') {
                if (w->text.empty()) return 0;
                w->text.pop_back();
            } else if (ch < 0x20) {
                return 0;   // control characters have no effect in a single-line edit
            } else {
                // A text that was set longer than the limit is kept whole, but takes no more
                // characters until it has been shortened below the limit.
                if (w->text.size() >= w->limit) return 0;
                w->text.push_back(ch);
            }
            // Reached only when the text has changed; the refused cases above have returned
            // without a notification.
            Notify(w, kEnChange);
            return 0;
        }
        case kEmLimitText:
            // Zero asks for the largest limit, not for an edit that accepts nothing.
            w->limit = wParam == 0 ? 0x7FFFFFFEu : static_cast<unsigned>(wParam);
            return 0;
        case kEmGetLimitText:
            return static_cast<LRESULT>(w->limit);
        case kEmSetReadOnly:
            w->readOnly = wParam != 0;
            return 1;
        default:
            return 0;
    }
}

LRESULT ListBoxProc(HWindow* w, unsigned message, WPARAM wParam, LPARAM lParam) {
    auto& lines = w->lines;
    // Narrowing to int first restores a negative index however the caller widened it: 0xFFFFFFFF
    // becomes -1 rather than 4294967295.
    const auto index = static_cast<std::intptr_t>(static_cast<int>(wParam));
    switch (message) {
        case kLbAddString: {
            CString text = reinterpret_cast<const wchar_t*>(lParam);
            auto at = lines.end();
            // A sorted list places the line after its equivalents: "banana" goes between "apple"
            // and "Cherry", and a second "Apple" after "apple". The search relies on the lines
            // being in order already, which kLbInsertString does not maintain.
            if ((w->style & kLbsSort) != 0) at = std::upper_bound(lines.begin(), lines.end(), text, LessNoCase);
            return std::distance(lines.begin(), lines.insert(at, std::move(text)));
        }
        case kLbInsertString: {
            // Both -1 and an index equal to the line count append; anything outside that range is
            // refused and the list stays as it was.
            if (index < -1 || index > static_cast<std::intptr_t>(lines.size())) return kLbErr;
            auto at = index == -1 ? lines.end() : lines.begin() + index;
            return std::distance(lines.begin(),
                                 lines.insert(at, reinterpret_cast<const wchar_t*>(lParam)));
        }
        case kLbResetContent:
            lines.clear();
            return 0;
        case kLbGetCount:
            return static_cast<LRESULT>(lines.size());
        case kLbGetTextLen:
            if (index < 0 || index >= static_cast<std::intptr_t>(lines.size())) return kLbErr;
            return static_cast<LRESULT>(lines[static_cast<size_t>(index)].size());
        // The message carries no buffer size. The caller has to provide room for the length given
        // by kLbGetTextLen plus one character for the terminator.
        case kLbGetText: {
            if (index < 0 || index >= static_cast<std::intptr_t>(lines.size())) return kLbErr;
            const CString& line = lines[static_cast<size_t>(index)];
            auto* out = reinterpret_cast<wchar_t*>(lParam);
            std::copy(line.begin(), line.end(), out);
            out[line.size()] = L'\0';
            return static_cast<LRESULT>(line.size());
        }
        default:
            return 0;
    }
}

LRESULT ButtonProc(HWindow* w, unsigned message, WPARAM wParam, LPARAM) {
    switch (message) {
        case kBmGetCheck:
            return w->check;
        case kBmSetCheck:
            w->check = static_cast<int>(wParam);
            return 0;
        case kBmClick:
            // Holds for clicks sent by program code as well. Visibility is not tested here but in
            // Driver::Click.
            if (!w->enabled) return 0;
            // The check mark flips before the notification, so the handler reads the new state.
            // Other button types leave it to the program.
            if ((w->style & kBsTypeMask) == kBsAutoCheckBox) w->check = w->check == 0 ? 1 : 0;
            Notify(w, kBnClicked);
            return 0;
        default:
            return 0;
    }
}

// What a dialog does with a message its own object did not handle, or passed on through
// DefaultProc.
LRESULT DialogProc(HWindow* w, unsigned message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWmClose: {
            HWindow* cancel = Child(w, kIdCancel);
            // A disabled Cancel button also blocks the close box. A dialog without such a button
            // still gets the command, with a zero lParam.
            if (cancel != nullptr && !cancel->enabled) return 0;
            Send(w, kWmCommand, MakeWParam(kIdCancel, kBnClicked),
                 reinterpret_cast<LPARAM>(H(cancel)));
            return 0;
        }
        case kWmSysCommand:
            // The system uses the low four bits of the command for itself, so they are masked off
            // before comparing: 0xF062 is read as 0xF060.
            switch (wParam & 0xFFF0) {
                case kScClose:
                    Send(w, kWmClose, 0, 0);
                    break;
                case kScMinimize:
                    w->iconic = true;
                    break;
                case kScRestore:
                    w->iconic = false;
                    break;
                default:
                    break;
            }
            return 0;
        // Counted for Driver::IconEraseCount; the 1 reports the background as erased.
        case kWmIconEraseBkgnd:
            ++w->iconEraseCount;
            return 1;
        case kWmSetIcon: {
            // Any wParam other than kIconBig selects the small icon. The handle that was in the
            // slot is returned to the sender.
            Hicon& slot = wParam == kIconBig ? w->bigIcon : w->smallIcon;
            Hicon old = slot;
            slot = reinterpret_cast<Hicon>(lParam);
            return reinterpret_cast<LRESULT>(old);
        }
        case kDmGetDefId:
            // The first default button in template order answers. For id 1 the reply is
            // 0x534B0001. A disabled button is reported too; DialogKey then refuses to press it.
            for (auto& c : w->children) {
                if (c->cls == ControlClass::Button && (c->style & kBsTypeMask) == kBsDefPushButton) {
                    return static_cast<LRESULT>(MakeWParam(static_cast<unsigned>(c->id), kDcHasDefId));
                }
            }
            return 0;
        default:
            return 0;
    }
}

// The system's side of a message, without the attached object. Text messages work alike for
// dialogs and controls and are answered first; the rest goes by window kind.
LRESULT SystemProc(HWindow* w, unsigned message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWmSetText:
            w->text = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            // Setting an edit's text from code notifies the dialog just as typing does, even when
            // the text is the same. A kEnChange handler that sets the text of its own edit
            // therefore re-enters itself and needs its own stop condition.
            if (!w->isDialog && w->cls == ControlClass::Edit) Notify(w, kEnChange);
            return 1;
        case kWmGetText:
            return CopyText(w->text, wParam, lParam);
        case kWmGetTextLength:
            return static_cast<LRESULT>(w->text.size());
        default:
            break;
    }
    if (w->isDialog) return DialogProc(w, message, wParam, lParam);
    switch (w->cls) {
        case ControlClass::Edit:
            return EditProc(w, message, wParam, lParam);
        case ControlClass::ListBox:
            return ListBoxProc(w, message, wParam, lParam);
        case ControlClass::Button:
            return ButtonProc(w, message, wParam, lParam);
        case ControlClass::Static:
            return 0;
    }
    return 0;
}

// The attached object's message map comes first and its result stands when it handled the message;
// otherwise the system's handling runs. Null is accepted, so callers can pass the result of W
// unchecked.
LRESULT Send(HWindow* w, unsigned message, WPARAM wParam, LPARAM lParam) {
    if (w == nullptr) return 0;
    LRESULT result = 0;
    if (w->object != nullptr && detail::Dispatch(*w->object, message, wParam, lParam, result)) {
        return result;
    }
    return SystemProc(w, message, wParam, lParam);
}

// The dialog manager's share of the modal loop (IsDialogMessage); returns the command id it
// sent, 0 when it sent none, or -1 when the message is not a dialog key.
int DialogKey(HWindow* dialog, const MSG& msg) {
    // The result keeps three cases apart for Deliver: -1 lets the message be dispatched, 0 means
    // the key was used up without a command, and a positive value is the command sent.
    if (msg.message != kWmKeyDown) return -1;
    switch (msg.wParam) {
        case kVkTab:
            // Tab moves forward only. When no control qualifies, the focus stays where it was.
            if (HWindow* next = NextTabStop(dialog, dialog->focus)) dialog->focus = next;
            return 0;
        case kVkEscape: {
            HWindow* cancel = Child(dialog, kIdCancel);
            Send(dialog, kWmCommand, MakeWParam(kIdCancel, kBnClicked),
                 reinterpret_cast<LPARAM>(H(cancel)));
            return kIdCancel;
        }
        case kVkReturn: {
            // Enter picks its button in three steps: the focused push button, else the default
            // button, else kIdOk. With the focus in an edit and a default button 1000, the reply
            // splits into 0x534B and 1000, so 1000 is sent; without one the high word is 0 and
            // kIdOk remains.
            int id = kIdOk;
            if (IsPushButton(dialog->focus)) {
                id = dialog->focus->id;
            } else {
                // Asked through Send, so the dialog's message map may name another default button.
                const auto def = static_cast<WPARAM>(Send(dialog, kDmGetDefId, 0, 0));
                if (HiWord(def) == kDcHasDefId) id = static_cast<int>(LoWord(def));
            }
            HWindow* button = Child(dialog, id);
            // The key is still used up: 0 keeps Deliver from dispatching it to the focused
            // control.
            if (button != nullptr && !button->enabled) return 0;
            // The command goes straight to the dialog, so the button receives no kBmClick. The
            // handler may destroy the dialog, hence only the local id is used afterwards.
            Send(dialog, kWmCommand, MakeWParam(static_cast<unsigned>(id), kBnClicked),
                 reinterpret_cast<LPARAM>(H(button)));
            return id;
        }
        default:
            return -1;
    }
}

// One message through the modal loop: PreTranslateMessage walk, dialog manager, dispatch.
int Deliver(HWindow* dialog, MSG msg) {
    // True means an object on the way from the target up to the dialog consumed the message, so
    // neither the dialog manager nor the target gets it.
    if (detail::PreTranslate(msg, H(dialog))) return 0;
    // PreTranslateMessage is program code and may have destroyed the dialog; going on would use
    // freed memory.
    if (W(H(dialog)) == nullptr) return 0;
    const int command = DialogKey(dialog, msg);
    if (command >= 0) return command;
    // The target is looked up only now, as it may have gone in the meantime; Send ignores null.
    Send(W(msg.hwnd), msg.message, msg.wParam, msg.lParam);
    return 0;
}

// Takes the windows out of use, children first, but does not free them; DestroyDialogWindow does
// that afterwards.
void DestroyTree(HWindow* w) {
    for (auto& c : w->children) DestroyTree(c.get());
    // The object's handle is cleared only if it still names this window, so an object that has
    // since moved to another window keeps its new handle.
    if (w->object != nullptr && w->object->m_hWnd == H(w)) WndAccess::SetHandle(*w->object, nullptr);
    w->object = nullptr;
    S().live.erase(w);
}

// Builds the window tree, registers it and runs WM_INITDIALOG. OnInitDialog may already destroy
// the window, so the returned pointer has to go through W(H(d)) before it is used.
HWindow* CreateDialogWindow(CDialog& dialog, const DialogTemplate& tmpl, Hwnd parent) {
    State& s = S();
    auto win = std::make_unique<HWindow>();
    HWindow* d = win.get();
    d->isDialog = true;
    d->parent = W(parent);
    d->dialog = &dialog;
    d->tmpl = &tmpl;
    d->text = tmpl.caption != nullptr ? tmpl.caption : L"";
    d->style = tmpl.style;
    d->rectDu = {tmpl.x, tmpl.y, tmpl.x + tmpl.cx, tmpl.y + tmpl.cy};
    d->enabled = (tmpl.style & kWsDisabled) == 0;
    const CRect px = DuToPixels({0, 0, tmpl.cx, tmpl.cy});
    // A size from Session::SetClientSize wins over the template's, zero included; only negative
    // values fall back to the conversion.
    d->clientWidth = s.clientWidth >= 0 ? s.clientWidth : px.Width();
    d->clientHeight = s.clientHeight >= 0 ? s.clientHeight : px.Height();
    d->sysMenu = std::make_unique<HMenuData>();
    // The standard entries take positions 0 to 6, so what a program appends starts at position 7.
    // The greyed flags are fixed and do not follow minimising.
    d->sysMenu->items = {{kMfGrayed, kScRestore, L"&Restore"},   {kMfString, kScMove, L"&Move"},
                         {kMfGrayed, 0xF000, L"&Size"},           {kMfGrayed, kScMinimize, L"Mi&nimize"},
                         {kMfGrayed, 0xF030, L"Ma&ximize"},       {kMfSeparator, 0, L""},
                         {kMfString, kScClose, L"&Close\tAlt+F4"}};
    s.live.insert(d);
    for (const ControlTemplate& c : tmpl.controls) {
        auto child = std::make_unique<HWindow>();
        child->parent = d;
        child->cls = c.cls;
        // Ids travel in the 16-bit low word of kWmCommand, so the template's -1 is stored as
        // 0xFFFF, the form in which it would arrive there.
        child->id = c.id == -1 ? 0xFFFF : c.id;
        child->text = c.text != nullptr ? c.text : L"";
        child->style = c.style;
        child->rectDu = {c.x, c.y, c.x + c.cx, c.y + c.cy};
        child->enabled = (c.style & kWsDisabled) == 0;
        child->visible = (c.style & kWsVisible) != 0;
        child->readOnly = c.cls == ControlClass::Edit && (c.style & kEsReadOnly) != 0;
        s.live.insert(child.get());
        d->children.push_back(std::move(child));
    }
    // State takes ownership before program code runs, so that GetFocus and DestroyWindow work from
    // within OnInitDialog. Moving the unique_ptr leaves d valid.
    s.dialogs.push_back(std::move(win));
    // False means OnInitDialog chose the focus itself, and then its choice is left alone.
    const bool defaultFocus = detail::InitDialog(dialog, H(d));
    if (W(H(d)) != nullptr) {
        if (defaultFocus) d->focus = FirstTabStop(d);
        // Set after initialisation, so IsWindowVisible is false for the dialog and its controls
        // while OnInitDialog runs.
        d->visible = true;
    }
    return d;
}

// Null and controls are ignored, so callers can pass the result of W directly. The handles are
// withdrawn before the memory is freed; after erase_if, d must not be dereferenced.
void DestroyDialogWindow(HWindow* d) {
    State& s = S();
    if (d == nullptr || !d->isDialog) return;
    DestroyTree(d);
    std::erase_if(s.dialogs, [d](const std::unique_ptr<HWindow>& p) { return p.get() == d; });
}

// The dialog opened last counts as the active one.
HWindow* TopDialog() { return S().dialogs.empty() ? nullptr : S().dialogs.back().get(); }

// Windows go first, newest to oldest, while the rest of the state still exists. The posted queue
// is emptied after them, so messages left for those windows are dropped.
void ResetState(const ResourceSet* resources) {
    State& s = S();
    while (!s.dialogs.empty()) DestroyDialogWindow(s.dialogs.back().get());
    s.messageBoxAnswers.clear();
    s.messageBoxes.clear();
    s.fileAnswers.clear();
    s.fileDialogs.clear();
    s.modalHandlers.clear();
    s.modals.clear();
    s.commonControls.clear();
    s.containment = false;
    s.clientWidth = s.clientHeight = -1;
    {
        std::lock_guard lock(s.postMutex);
        s.posted.clear();
    }
    SetResources(resources);
}

}  // namespace

// ---------------------------------------------------------------- backend functions

namespace backend {

// Stands in for the modal loop without blocking: create, let the scripted handler act, cancel what
// is still open, record, destroy. The window is looked up again after program code has run, since
// that code may have destroyed it.
INT_PTR RunModal(CDialog& dialog, const DialogTemplate& tmpl, Hwnd parent) {
    State& s = S();
    HWindow* owner = W(parent);
    // Remembered so that an owner which was already disabled stays disabled after the dialog.
    const bool ownerWasEnabled = owner != nullptr && owner->enabled;
    HWindow* d = CreateDialogWindow(dialog, tmpl, parent);
    // While the owner is disabled, Driver::Click on its controls returns false, as for an operator
    // facing a modal dialog.
    if (owner != nullptr) owner->enabled = false;
    if (!s.modalHandlers.empty()) {
        // Taken off the queue before it runs, so a dialog opened inside the handler gets the next
        // handler and not this one again.
        auto handler = std::move(s.modalHandlers.front());
        s.modalHandlers.pop_front();
        // The window exists already, so this driver does not own it and its destructor leaves it
        // open for the steps below.
        headless::Driver driver(dialog);
        handler(driver);
    }
    if (W(H(d)) != nullptr && !DialogAccess::Ended(dialog)) {
        Send(d, kWmCommand, MakeWParam(kIdCancel, kBnClicked), 0);
        // OnCancel may be overridden and decline to end the dialog; this ends it regardless, so
        // that DoModal has a result.
        if (!DialogAccess::Ended(dialog)) dialog.EndDialog(kIdCancel);
    }
    const INT_PTR result = DialogAccess::Result(dialog);
    // Recorded at the end, so a nested dialog comes before the one that opened it. The caption has
    // to be read before the window is destroyed; it is empty if the window has gone already.
    s.modals.push_back({tmpl.id, W(H(d)) != nullptr ? d->text : CString{}, parent, result});
    // The handle is looked up again because the handler may have destroyed the owner.
    if (owner != nullptr && W(parent) != nullptr) owner->enabled = ownerWasEnabled;
    DestroyDialogWindow(W(H(d)));
    return result;
}

// RunModal does not wait for messages, so there is no loop to wake.
void WakeModal(CDialog&) {}

void DestroyWindow(Hwnd hwnd) {
    // Only dialogs are destroyed on request; a control lives as long as its dialog.
    if (HWindow* w = W(hwnd)) DestroyDialogWindow(DialogOf(w) == w ? w : nullptr);
}

LRESULT SendMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    return Send(W(hwnd), message, wParam, lParam);
}

// Other threads may call this, so it touches nothing but the locked queue. The handle is not
// looked up here, because `live` has no lock; PumpPosted does that. True means queued, not that
// the window exists.
bool PostMessage(Hwnd hwnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    std::lock_guard lock(s.postMutex);
    s.posted.push_back({hwnd, message, wParam, lParam});
    return true;
}

// Goes to SystemProc and not to Send: the object is already dispatching this message and would be
// called again without end.
LRESULT DefaultProc(CWnd& wnd, unsigned message, WPARAM wParam, LPARAM lParam) {
    HWindow* w = W(wnd.m_hWnd);
    return w != nullptr ? SystemProc(w, message, wParam, lParam) : 0;
}

void SetWindowText(Hwnd hwnd, const wchar_t* text) {
    Send(W(hwnd), kWmSetText, 0, reinterpret_cast<LPARAM>(text));
}

// Reads the text directly, so an attached object sees no kWmGetText, whereas SetWindowText does
// pass through its message map.
CString GetWindowText(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    return w != nullptr ? w->text : CString{};
}

bool EnableWindow(Hwnd hwnd, bool enable) {
    HWindow* w = W(hwnd);
    if (w == nullptr) return false;
    const bool wasDisabled = !w->enabled;
    w->enabled = enable;
    if (!enable) {
        // A disabled control gives up the focus and no other takes it. Driver::PressKey then
        // addresses the dialog itself.
        if (HWindow* d = DialogOf(w); d != nullptr && d->focus == w) d->focus = nullptr;
    }
    return wasDisabled;
}

bool IsWindowEnabled(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    return w != nullptr && w->enabled;
}

bool ShowWindow(Hwnd hwnd, int command) {
    HWindow* w = W(hwnd);
    if (w == nullptr) return false;
    // The result is the state before the call, not whether the call succeeded.
    const bool wasVisible = (w->style & kWsVisible) != 0;
    if (command == kSwHide) {
        w->style &= ~kWsVisible;
    } else {
        w->style |= kWsVisible;
    }
    // The style bit and this flag change together, because CanTakeFocus reads the bit and
    // IsWindowVisible the flag. A minimised window still counts as visible.
    w->visible = command != kSwHide;
    if (w->isDialog) {
        if (command == kSwMinimize) w->iconic = true;
        if (command == kSwRestore || command == kSwShowNormal) w->iconic = false;
    }
    return wasVisible;
}

bool IsWindowVisible(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    if (w == nullptr) return false;
    // A control is visible only if its dialog is too. The walk stops at the dialog, so a hidden
    // owner makes no difference.
    for (HWindow* p = w; p != nullptr; p = p->isDialog ? nullptr : p->parent) {
        if (!p->visible) return false;
    }
    return true;
}

bool IsIconic(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    return w != nullptr && w->isDialog && w->iconic;
}

CRect GetClientRect(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    if (w == nullptr) return {};
    if (w->isDialog) return {0, 0, w->clientWidth, w->clientHeight};
    // Edges are converted separately and then subtracted, so rounding depends on the position:
    // from 3 to 10 units gives 15 - 4 = 11 pixels, while 7 units alone give 10.
    const CRect px = DuToPixels(w->rectDu);
    return {0, 0, px.Width(), px.Height()};
}

void UpdateWindow(Hwnd hwnd) {
    if (HWindow* w = W(hwnd)) ++w->repaintCount;
}

// Nothing is painted in memory; Driver::RepaintCount counts UpdateWindow calls alone.
void Invalidate(Hwnd, bool) {}

Hwnd GetDlgItem(Hwnd dialog, int id) { return H(Child(W(dialog), id)); }

int GetDlgCtrlID(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    return w != nullptr && !w->isDialog ? w->id : 0;
}

Hwnd GetParent(Hwnd hwnd) {
    // Only controls have a parent; a dialog's owner is not its parent.
    HWindow* w = W(hwnd);
    return w != nullptr && !w->isDialog ? H(w->parent) : nullptr;
}

// Program code may focus a control in any state; the tests an operator's click has to pass are in
// Driver::SetFocus.
void SetFocus(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    if (w == nullptr || w->isDialog) return;
    if (HWindow* d = DialogOf(w)) d->focus = w;
}

Hwnd GetFocus() {
    HWindow* d = TopDialog();
    return d != nullptr ? H(d->focus) : nullptr;
}

bool Attach(Hwnd hwnd, CWnd& wnd) {
    HWindow* w = W(hwnd);
    // A window has at most one object. Attaching the same one again succeeds, a second one is
    // refused.
    if (w == nullptr || (w->object != nullptr && w->object != &wnd)) return false;
    w->object = &wnd;
    return true;
}

void Detach(Hwnd hwnd) {
    if (HWindow* w = W(hwnd)) w->object = nullptr;
}

CWnd* FromHandle(Hwnd hwnd) {
    HWindow* w = W(hwnd);
    return w != nullptr ? w->object : nullptr;
}

Hmenu GetSystemMenu(Hwnd hwnd, bool) {
    HWindow* w = W(hwnd);
    // Without the system menu style there is no handle to give out, although the item list exists
    // for every dialog.
    if (w == nullptr || !w->isDialog || (w->style & kWsSysMenu) == 0) return nullptr;
    return reinterpret_cast<Hmenu>(w->sysMenu.get());
}

bool AppendMenu(Hmenu menu, unsigned flags, unsigned id, const wchar_t* text) {
    // Menu handles are not checked the way window handles are, so the caller must pass one that is
    // non-null and whose dialog still exists.
    auto* m = reinterpret_cast<HMenuData*>(menu);
    const bool separator = (flags & kMfSeparator) != 0;
    // A separator is stored with id 0 and no text, whatever was passed.
    m->items.push_back({flags, separator ? 0u : id, separator || text == nullptr ? L"" : text});
    return true;
}

int GetMenuItemCount(Hmenu menu) {
    return static_cast<int>(reinterpret_cast<HMenuData*>(menu)->items.size());
}

unsigned GetMenuItemID(Hmenu menu, int position) {
    auto& items = reinterpret_cast<HMenuData*>(menu)->items;
    if (position < 0 || position >= static_cast<int>(items.size())) return 0xFFFFFFFFu;
    return items[static_cast<size_t>(position)].id;
}

unsigned GetMenuState(Hmenu menu, int position) {
    auto& items = reinterpret_cast<HMenuData*>(menu)->items;
    if (position < 0 || position >= static_cast<int>(items.size())) return 0xFFFFFFFFu;
    return items[static_cast<size_t>(position)].flags;
}

CString GetMenuString(Hmenu menu, int position) {
    auto& items = reinterpret_cast<HMenuData*>(menu)->items;
    if (position < 0 || position >= static_cast<int>(items.size())) return {};
    return items[static_cast<size_t>(position)].text;
}

int MessageBox(Hwnd owner, const wchar_t* text, const wchar_t* caption, unsigned type) {
    State& s = S();
    // The scripted answer is returned as it stands, without checking that `type` offers such a
    // button.
    int answer = kIdOk;
    if (!s.messageBoxAnswers.empty()) {
        answer = s.messageBoxAnswers.front();
        s.messageBoxAnswers.pop_front();
    }
    s.messageBoxes.push_back(
        {owner, text != nullptr ? text : L"", caption != nullptr ? caption : L"", type, answer});
    return answer;
}

INT_PTR FileDialog(bool open, const OpenFileName& options, CString& path) {
    State& s = S();
    // Stays empty when nothing is queued as well as for a scripted cancel, so both end in
    // kIdCancel. The dialog is recorded in either case.
    std::optional<CString> answer;
    if (!s.fileAnswers.empty()) {
        answer = s.fileAnswers.front();
        s.fileAnswers.pop_front();
    }
    s.fileDialogs.push_back({open, options, answer.has_value(), answer.value_or(CString{})});
    if (!answer) return kIdCancel;
    // Written only when a file was chosen; after a cancel the caller's path is unchanged.
    path = *answer;
    return kIdOk;
}

// The window's handle doubles as its device context, which lets DrawIcon find the window to record
// on.
void* BeginPaint(Hwnd hwnd, Hdc* dc) {
    *dc = reinterpret_cast<Hdc>(hwnd);
    return nullptr;
}

void EndPaint(Hwnd, void*) {}

bool DrawIcon(Hdc dc, int x, int y, Hicon icon) {
    HWindow* w = W(reinterpret_cast<Hwnd>(dc));
    if (w == nullptr || icon == nullptr) return false;
    // Records add up over successive paints and go away with the window.
    w->drawnIcons.push_back({x, y, icon});
    return true;
}

// Null for an id the current resource set does not list. Otherwise the handle is made from the id:
// 128 gives 0x10080.
Hicon LoadIcon(int id) {
    const ResourceSet* set = CurrentResources();
    if (set == nullptr) return nullptr;
    for (int icon : set->icons) {
        // A recognisable fake handle per icon id; it is never dereferenced.
        if (icon == id) return reinterpret_cast<Hicon>(static_cast<std::uintptr_t>(0x10000 + id));
    }
    return nullptr;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case kSmCxIcon:
        case kSmCyIcon:
            return 32;
        default:
            return 0;
    }
}

bool InitCommonControlsEx(const InitCommonControlsExParams& params) {
    // Recorded even when the size is wrong, so that a test can inspect a failed call.
    S().commonControls.push_back(params);
    return params.dwSize == sizeof(InitCommonControlsExParams);
}

void EnableControlContainer() { S().containment = true; }

}  // namespace backend

// ---------------------------------------------------------------- test interface

namespace headless {

// A session has no data of its own; a second one alive at the same time would wipe the first one's
// scripts and records.
Session::Session(const ResourceSet* resources) { ResetState(resources); }
Session::~Session() { ResetState(nullptr); }

void Session::AnswerMessageBox(int answer) { S().messageBoxAnswers.push_back(answer); }
const std::vector<MessageBoxRecord>& Session::MessageBoxes() const { return S().messageBoxes; }
void Session::AnswerFileDialog(CString path) { S().fileAnswers.emplace_back(std::move(path)); }
// A cancel takes its turn in the same queue as the files, so the order of the calls is the order
// of the answers.
void Session::CancelFileDialog() { S().fileAnswers.emplace_back(std::nullopt); }
const std::vector<FileDialogRecord>& Session::FileDialogs() const { return S().fileDialogs; }
void Session::OnNextModal(std::function<void(Driver&)> handler) {
    S().modalHandlers.push_back(std::move(handler));
}
const std::vector<ModalRecord>& Session::ModalDialogs() const { return S().modals; }
const std::vector<InitCommonControlsExParams>& Session::CommonControlsInits() const {
    return S().commonControls;
}
bool Session::ControlContainerEnabled() const { return S().containment; }
void Session::SetClientSize(int width, int height) {
    S().clientWidth = width;
    S().clientHeight = height;
}

namespace {
HWindow* Require(Hwnd hwnd) { return W(hwnd); }
}  // namespace

Driver::Driver(CDialog& dialog) : m_dialog(dialog), m_ownsWindow(false) {
    // m_ownsWindow stays false here, which keeps the destructor from closing a window that
    // RunModal still needs.
    if (W(dialog.m_hWnd) != nullptr) return;   // already running (a modal handler's driver)
    const DialogTemplate* tmpl = FindDialogTemplate(dialog.GetTemplateId());
    // Without a template the driver has no window, and its queries return empty, zero or false.
    if (tmpl == nullptr) return;
    // Has to come before creation: OnInitDialog may call EndDialog, and that outcome must not be
    // wiped.
    DialogAccess::Reset(dialog);
    CWnd* parent = dialog.GetParentWnd();
    CreateDialogWindow(dialog, *tmpl, parent != nullptr ? parent->m_hWnd : nullptr);
    m_ownsWindow = true;
}

Driver::~Driver() {
    // The program may have destroyed the window already. The dialog object is held by reference
    // and must outlive the driver.
    if (m_ownsWindow && W(m_dialog.m_hWnd) != nullptr) DestroyDialogWindow(W(m_dialog.m_hWnd));
}

Hwnd Driver::Window() const { return m_dialog.m_hWnd; }
bool Driver::Ended() const { return DialogAccess::Ended(m_dialog); }
INT_PTR Driver::Result() const { return DialogAccess::Result(m_dialog); }

namespace {
HWindow* Item(const Driver& d, int id) {
    HWindow* dialog = W(d.Window());
    // Id 0 means the dialog itself, for every query that goes through here.
    return id == 0 ? dialog : Child(dialog, id);
}
}  // namespace

CString Driver::Caption() const {
    HWindow* d = Require(Window());
    return d != nullptr ? d->text : CString{};
}
CString Driver::Text(int id) const {
    HWindow* w = Item(*this, id);
    return w != nullptr ? w->text : CString{};
}
bool Driver::Enabled(int id) const {
    HWindow* w = Item(*this, id);
    return w != nullptr && w->enabled;
}
bool Driver::Visible(int id) const { return backend::IsWindowVisible(H(Item(*this, id))); }
int Driver::Checked(int id) const {
    HWindow* w = Item(*this, id);
    return w != nullptr ? w->check : 0;
}
std::vector<CString> Driver::Lines(int id) const {
    HWindow* w = Item(*this, id);
    return w != nullptr ? w->lines : std::vector<CString>{};
}
// The visible field is the control's own state; unlike Visible, it ignores whether the dialog is
// shown.
std::vector<ControlInfo> Driver::Controls() const {
    std::vector<ControlInfo> out;
    if (HWindow* d = W(Window())) {
        for (auto& c : d->children) {
            out.push_back({c->id, c->cls, c->text, c->style, c->rectDu, c->enabled,
                           (c->style & kWsVisible) != 0});
        }
    }
    return out;
}
int Driver::FocusId() const {
    HWindow* d = W(Window());
    return d != nullptr && d->focus != nullptr ? d->focus->id : 0;
}
std::vector<MenuItem> Driver::SystemMenu() const {
    HWindow* d = W(Window());
    return d != nullptr ? d->sysMenu->items : std::vector<MenuItem>{};
}
Hicon Driver::Icon(bool big) const {
    HWindow* d = W(Window());
    if (d == nullptr) return nullptr;
    return big ? d->bigIcon : d->smallIcon;
}
int Driver::RepaintCount(int id) const {
    HWindow* w = Item(*this, id);
    return w != nullptr ? w->repaintCount : 0;
}
bool Driver::Iconic() const { return backend::IsIconic(Window()); }
int Driver::IconEraseCount() const {
    HWindow* d = W(Window());
    return d != nullptr ? d->iconEraseCount : 0;
}
const std::vector<DrawIconRecord>& Driver::DrawnIcons() const {
    // Gives the returned reference something to refer to when there is no window.
    static const std::vector<DrawIconRecord> none;
    HWindow* d = W(Window());
    return d != nullptr ? d->drawnIcons : none;
}

void Driver::Type(int id, std::wstring_view chars) {
    if (!SetFocus(id)) return;
    for (wchar_t ch : chars) {
        // Looked up anew for each character, since a handler may close the dialog or move the
        // focus. The remaining characters then follow the focus, as from a real keyboard.
        HWindow* d = W(Window());
        if (d == nullptr || d->focus == nullptr) return;
        Deliver(d, {H(d->focus), kWmChar, static_cast<WPARAM>(ch), 0});
    }
}

int Driver::PressKey(unsigned virtualKey) {
    HWindow* d = W(Window());
    if (d == nullptr) return 0;
    // With no focused control the key is addressed to the dialog, so Enter and Escape still work.
    Hwnd target = d->focus != nullptr ? H(d->focus) : H(d);
    const int command = Deliver(d, {target, kWmKeyDown, virtualKey, 0});
    WaitIfAsked();
    return command;
}

bool Driver::Click(int id) {
    HWindow* d = W(Window());
    HWindow* w = Child(d, id);
    // w is tested first because a missing dialog also yields a null w; d is dereferenced only
    // after that. A dialog disabled by a modal one refuses the click too.
    if (w == nullptr || !d->enabled || !w->enabled || !backend::IsWindowVisible(H(w))) return false;
    // The focus moves before the click is sent, so the handler already finds it on this control.
    if (w->cls != ControlClass::Static) d->focus = w;
    // Qualified because Driver::Send would address the dialog. The handler may destroy w, which is
    // not used again.
    if (w->cls == ControlClass::Button) ui::Send(w, kBmClick, 0, 0);
    WaitIfAsked();
    return true;
}

bool Driver::CommandRunning() const {
    // Dialogs that are not a CWorkerDialog run their commands within the call itself, so for them
    // nothing is ever still running.
    const auto* worker = dynamic_cast<const CWorkerDialog*>(&m_dialog);
    return worker != nullptr && worker->IsRunning();
}

bool Driver::WaitForCommand(std::chrono::milliseconds timeout) {
    return PumpUntil([this] { return !CommandRunning(); }, timeout);
}

void Driver::WaitIfAsked() {
    if (m_waitForCommands && CommandRunning()) WaitForCommand();
}

bool Driver::SetFocus(int id) {
    HWindow* d = W(Window());
    HWindow* w = Child(d, id);
    if (!CanTakeFocus(w) || !backend::IsWindowVisible(H(w))) return false;
    d->focus = w;
    return true;
}

LRESULT Driver::Send(unsigned message, WPARAM wParam, LPARAM lParam) {
    // Bypasses PreTranslateMessage and the dialog manager: a key message sent this way does not
    // act as Tab, Enter or Escape.
    return ui::Send(W(Window()), message, wParam, lParam);
}

void Driver::Close() { Send(kWmSysCommand, kScClose, 0); }
// Sets the state directly; the dialog gets no kWmSysCommand.
void Driver::Minimize() { backend::ShowWindow(Window(), kSwMinimize); }
void Driver::Restore() { backend::ShowWindow(Window(), kSwRestore); }
void Driver::Paint() { Send(kWmPaint, 0, 0); }

int Driver::PumpPosted() {
    std::deque<PostedMessage> batch;
    {
        std::lock_guard lock(S().postMutex);
        // The queue is taken in one step and the lock released before delivery, because handlers
        // may post and the mutex is not recursive. What they post waits for the next call, so a
        // handler that posts again cannot keep this one going for ever.
        batch.swap(S().posted);
    }
    int count = 0;
    for (const PostedMessage& m : batch) {
        HWindow* target = W(m.hwnd);
        // Serves whichever dialog holds the target, not just this driver's. Messages whose window
        // has gone are dropped and not counted.
        HWindow* d = DialogOf(target);
        if (d == nullptr) continue;
        Deliver(d, {m.hwnd, m.message, m.wParam, m.lParam});
        ++count;
    }
    return count;
}

bool Driver::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Pumping comes before both tests, so even a zero time-out delivers what is queued, and a
        // condition met in the last pass still counts as success.
        PumpPosted();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Lets a worker thread run between passes; the loop polls and does not sleep.
        std::this_thread::yield();
    }
}

}  // namespace headless
}  // namespace ui
