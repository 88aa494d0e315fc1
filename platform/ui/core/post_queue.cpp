/*
 * Posts a message without parameters to a window through the backend.
 */
#include "platform/ui/post_queue.h"

#include "platform/ui/detail/backend.h"

namespace ui::detail {

bool PostToWindow(Hwnd hwnd, unsigned message) { return backend::PostMessage(hwnd, message, 0, 0); }

}  // namespace ui::detail
