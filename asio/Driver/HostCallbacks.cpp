/*
 * Tracks which threads are inside a call through the host's callbacks, so that taking the
 * callbacks away can wait for the other threads. Each Message or SampleRateDidChange builds a
 * Call. The Call's Enter reads the callbacks under the lock and, when they are set, records the
 * calling thread. Its end runs Leave, which removes one entry for that thread and wakes any
 * waiter. Unregister clears the pointer first, so no new call records itself, then waits until
 * every recorded entry belongs to its own thread.
 */
#include "Driver/HostCallbacks.h"

#include <algorithm>
#include <chrono>

namespace sorrel {

namespace {

// The threads that call a host at once: the streaming and the notification
// thread and a host's own; room made once, so that no call allocates.
constexpr size_t kUsualCallers = 8;

}  // namespace

HostCallbacks::HostCallbacks() : m_Callbacks(nullptr) {
    m_Callers.reserve(kUsualCallers);
}

void HostCallbacks::Register(ASIOCallbacks* callbacks) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Callbacks = callbacks;
}

bool HostCallbacks::OthersEnded(DWORD self) const {
    return std::all_of(m_Callers.begin(), m_Callers.end(), [self](DWORD caller) { return caller == self; });
}

bool HostCallbacks::Unregister(DWORD waitMs) {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Callbacks = nullptr;
    const DWORD self = GetCurrentThreadId();
    return m_CallEnded.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return OthersEnded(self); });
}

ASIOCallbacks* HostCallbacks::Enter() {
    std::lock_guard<std::mutex> hold(m_Lock);
    ASIOCallbacks* callbacks = m_Callbacks;
    if (callbacks != nullptr) {
        m_Callers.push_back(GetCurrentThreadId());
    }
    return callbacks;
}

void HostCallbacks::Leave() {
    std::lock_guard<std::mutex> hold(m_Lock);
    // One entry per call: a thread inside two nested calls is listed twice and removes one entry
    // each time it leaves.
    const auto own = std::find(m_Callers.begin(), m_Callers.end(), GetCurrentThreadId());
    if (own != m_Callers.end()) {
        m_Callers.erase(own);
    }
    m_CallEnded.notify_all();
}

long HostCallbacks::Message(long selector, long value, void* message, double* option) {
    const Call call(*this);
    const ASIOCallbacks* callbacks = call.Callbacks();
    return callbacks != nullptr && callbacks->asioMessage != nullptr
               ? callbacks->asioMessage(selector, value, message, option)
               : 0;
}

void HostCallbacks::SampleRateDidChange(ASIOSampleRate rate) {
    const Call call(*this);
    const ASIOCallbacks* callbacks = call.Callbacks();
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
        callbacks->sampleRateDidChange(rate);
    }
}

}  // namespace sorrel
