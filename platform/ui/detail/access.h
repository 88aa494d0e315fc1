#pragma once
// The backends' way into the core: dispatching through message maps, the PreTranslateMessage
// walk, dialog start and the dialog's end state.

#include "platform/ui/dialog.h"

namespace ui {

struct WndAccess {
    static void SetHandle(CWnd& wnd, Hwnd hwnd) { wnd.m_hWnd = hwnd; }
    static const MessageMap* Map(const CWnd& wnd) { return wnd.GetMessageMap(); }
    static auto& Current(CWnd& wnd) { return wnd.m_current; }
    static auto& TempItems(CWnd& wnd) { return wnd.m_tempItems; }
};

struct DialogAccess {
    static bool Ended(const CDialog& d) { return d.m_ended; }
    static int Result(const CDialog& d) { return d.m_result; }
    static void Reset(CDialog& d) {
        d.m_ended = false;
        d.m_result = 0;
    }
    static void*& BackendState(CDialog& d) { return d.m_backendState; }
};

namespace detail {

// Looks the message up in the object's message map chain; when an entry takes it, runs the
// handler, stores its result and returns true.
bool Dispatch(CWnd& wnd, unsigned message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// PreTranslateMessage of the target's object and of each parent's object up to and including
// stopAt; true when one of them consumed the message.
bool PreTranslate(MSG& msg, Hwnd stopAt);

// WM_INITDIALOG: attaches the object to its new window and runs OnInitDialog.
bool InitDialog(CDialog& dialog, Hwnd hwnd);

}  // namespace detail
}  // namespace ui
