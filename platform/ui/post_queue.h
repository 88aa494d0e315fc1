#pragma once
// Values that a worker thread hands to a window's thread. A worker must not send to a window nor
// touch its controls: a sent message waits for the window's thread, which may itself be waiting
// for the worker to end. So the worker posts. The values travel in this queue, not in the
// message, so none is lost or leaked when the window is gone before the message arrives; the
// message only wakes the window's thread, which then takes everything queued.
//
//   ui::CPostQueue<ui::CString> m_lines{ui::kWmApp + 1};
//   m_lines.Attach(GetSafeHwnd());                // window's thread, before the worker starts
//   m_lines.Post(L"...");                         // worker: never waits for the window's thread
//   ui::OnMessage<&CMyDlg::OnLines>(ui::kWmApp + 1),   // in the message map
//   LRESULT CMyDlg::OnLines(ui::WPARAM, ui::LPARAM) {
//       for (const ui::CString& line : m_lines.TakeAll()) m_listLog.InsertString(-1, line);
//       return 0;
//   }
//
// One wake-up message is outstanding at a time, however many values are queued: a busy worker
// cannot fill the window's message queue.

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/types.h"

namespace ui {

namespace detail {
// PostMessage to a window handle; safe from any thread and never waits for the window's thread.
bool PostToWindow(Hwnd hwnd, unsigned message);
}  // namespace detail

template <typename T>
class CPostQueue {
public:
    explicit CPostQueue(unsigned wakeMessage) : m_wakeMessage(wakeMessage) {}
    CPostQueue(const CPostQueue&) = delete;
    CPostQueue& operator=(const CPostQueue&) = delete;

    // The window that is woken. Set it before a worker posts (the window handle is not read
    // through its object on the worker's thread, where the window's thread may change it).
    void Attach(Hwnd window) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_window = window;
    }

    // Any thread. Queues the value and, unless a wake-up is outstanding, posts one. False when
    // the post failed (no window, or the window is gone); the value stays queued all the same.
    bool Post(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_values.push_back(std::move(value));
        if (m_wakePending) return true;
        m_wakePending = m_window != nullptr && detail::PostToWindow(m_window, m_wakeMessage);
        return m_wakePending;
    }

    // The window's thread, on the wake-up message: every value queued so far, oldest first.
    std::vector<T> TakeAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wakePending = false;
        return std::exchange(m_values, {});
    }

private:
    const unsigned m_wakeMessage;
    std::mutex m_mutex;
    Hwnd m_window = nullptr;
    bool m_wakePending = false;
    std::vector<T> m_values;
};

}  // namespace ui
