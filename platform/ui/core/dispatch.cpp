/*
 * Takes a window message to the C++ object that handles it. Dispatch asks FilterMessage first,
 * then walks the message maps from the object's own class towards its bases, and the first
 * matching entry ends the search.
 */
#include "platform/ui/detail/access.h"
#include "platform/ui/detail/backend.h"

namespace ui::detail {

namespace {
bool Matches(const MessageMapEntry& e, unsigned message, WPARAM wParam) {
    if (e.message != message) return false;
    if (message != kWmCommand) return true;
    // The mask lets a negative id match its 16-bit form: -1 & 0xFFFF is 65535.
    return static_cast<int>(LoWord(wParam)) == (e.id & 0xFFFF) && HiWord(wParam) == e.code;
}
}  // namespace

bool Dispatch(CWnd& wnd, unsigned message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (wnd.FilterMessage(message, wParam, lParam, result)) return true;
    for (const MessageMap* map = WndAccess::Map(wnd); map != nullptr;
         map = map->base != nullptr ? map->base() : nullptr) {
        for (const MessageMapEntry& e : map->entries) {
            if (!Matches(e, message, wParam)) continue;
            auto& current = WndAccess::Current(wnd);
            // A handler may cause another message to this window; restoring keeps Default() on the
            // outer one.
            const auto saved = current;
            current = {message, wParam, lParam};
            result = e.handler(wnd, wParam, lParam);
            current = saved;
            return true;
        }
    }
    return false;
}

bool PreTranslate(MSG& msg, Hwnd stopAt) {
    for (Hwnd h = msg.hwnd; h != nullptr; h = backend::GetParent(h)) {
        if (CWnd* wnd = backend::FromHandle(h); wnd != nullptr && wnd->PreTranslateMessage(&msg)) {
            return true;
        }
        if (h == stopAt) break;
    }
    return false;
}

bool InitDialog(CDialog& dialog, Hwnd hwnd) {
    // OnInitDialog already looks up controls, so it needs the handle first.
    WndAccess::SetHandle(dialog, hwnd);
    backend::Attach(hwnd, dialog);
    return dialog.OnInitDialog();
}

}  // namespace ui::detail
