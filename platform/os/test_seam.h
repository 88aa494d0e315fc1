#pragma once
// A process-wide stand-in that tests put in place of a system service (the time, the debug
// output, a fault in the whole-file replace): set and read under a lock, so that a service used
// from several threads sees either the old or the new one.

#include <functional>
#include <mutex>
#include <utility>

namespace os::detail {

template <typename Signature>
class TestSeam {
public:
    // An empty function removes the stand-in.
    void Set(std::function<Signature> standIn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_standIn = std::move(standIn);
    }
    // A copy, so that it is called without the lock held; empty when none is set.
    std::function<Signature> Get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_standIn;
    }

private:
    mutable std::mutex m_mutex;
    std::function<Signature> m_standIn;
};

}  // namespace os::detail
