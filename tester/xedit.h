#pragma once
// CxEdit: an edit control that takes only hexadecimal digits and backspace from the keyboard.
// Typed characters reach the control as WM_CHAR through the message loop, which hands each one to
// PreTranslateMessage first; there the others are dropped. Text set by the program is not a typed
// character and is shown as it is given. Lengths and the meaning of the text are the dialog's.

#include "platform/ui/wnd.h"

class CxEdit : public ui::CEdit {
public:
    CxEdit() = default;
    ~CxEdit() override = default;

    // True (consumed) for a character message of anything but 0-9, a-f, A-F and backspace.
    bool PreTranslateMessage(ui::MSG* msg) override;

    UI_DECLARE_MESSAGE_MAP();
};
