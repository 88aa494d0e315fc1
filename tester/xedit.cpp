#include "tester/xedit.h"

UI_EMPTY_MESSAGE_MAP(CxEdit, ui::CEdit)

namespace {
// The character code is compared as an unsigned number: a value with higher bits set is no digit.
bool IsHexOrBackspace(ui::WPARAM code) {
    return code == '\b' || (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F') ||
           (code >= 'a' && code <= 'f');
}
}  // namespace

bool CxEdit::PreTranslateMessage(ui::MSG* msg) {
    if (msg->message == ui::kWmChar && !IsHexOrBackspace(msg->wParam)) return true;
    return ui::CEdit::PreTranslateMessage(msg);
}
