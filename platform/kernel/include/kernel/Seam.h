// A seam for tests that drive real threads through one interleaving without
// sleeping: a hook that runs on the thread concerned, at a point where a real
// thread could be preempted. Set and cleared from any thread; the paths that
// pass it look at one flag when no hook is set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace kernel {

template <class... Args>
class Seam {
public:
    // An empty function removes the hook; a call in progress runs on.
    void Set(std::function<void(Args...)> next) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Set.store(static_cast<bool>(next), std::memory_order_release);
        m_Hook = std::move(next);
    }
    // The hook runs without the lock, so that it may block and set hooks.
    void Call(Args... args) {
        if (!m_Set.load(std::memory_order_acquire))
            return;
        std::function<void(Args...)> copy;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            copy = m_Hook;
        }
        if (copy)
            copy(args...);
    }

private:
    std::mutex m_Lock;
    std::function<void(Args...)> m_Hook;
    std::atomic<bool> m_Set{false};
};

}  // namespace kernel
