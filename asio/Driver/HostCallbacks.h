#pragma once
// The host's callbacks as createBuffers registered them, and the calls made
// through them from any thread. Once they are taken away no call through them
// begins, and the taking away waits (bounded) for the calls under way on other
// threads: a host frees its callbacks (and what they use) once disposeBuffers
// returns.
// A call under way on the taker's own thread (a host that disposes of its
// buffers inside its callback) is not waited for; it ends after.
//
// The buffer switches do not go through here: the streaming thread's end is
// waited for instead, and a switch takes no lock.
#include <windows.h>

#include <asio/Asio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sorrel {

class HostCallbacks {
public:
    HostCallbacks();
    HostCallbacks(const HostCallbacks&) = delete;
    HostCallbacks& operator=(const HostCallbacks&) = delete;

    void Register(ASIOCallbacks* callbacks);
    // As registered now; null once taken away.
    ASIOCallbacks* Current() const { return m_Callbacks.load(); }
    // Takes them away, then waits at most `waitMs` for the calls under way on
    // other threads; false when one still runs.
    bool Unregister(DWORD waitMs);

    // asioMessage: 0 without callbacks or without the function.
    long Message(long selector, long value, void* message, double* option);
    void SampleRateDidChange(ASIOSampleRate rate);

private:
    // One call through the callbacks: counted as under way while it lives; the
    // callbacks are null (and nothing counted) once taken away.
    class Call {
    public:
        explicit Call(HostCallbacks& owner) : m_Owner(owner), m_Callbacks(owner.Enter()) {}
        ~Call() {
            if (m_Callbacks != nullptr) {
                m_Owner.Leave();
            }
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        ASIOCallbacks* Callbacks() const { return m_Callbacks; }

    private:
        HostCallbacks& m_Owner;
        ASIOCallbacks* m_Callbacks;
    };

    ASIOCallbacks* Enter();
    void Leave();
    bool OthersEnded(DWORD self) const;

    std::mutex m_Lock;
    std::condition_variable m_CallEnded;
    std::atomic<ASIOCallbacks*> m_Callbacks;
    std::vector<DWORD> m_Callers;  // the thread of each call under way
};

}  // namespace sorrel
