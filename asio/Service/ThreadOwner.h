#pragma once
// What a thread of the driver object tells the object it works for. The thread
// holds its owner from just before it is created until its very last call, so
// that an owner released on that very thread (a host that lets the driver go
// inside a callback), or one that stops waiting for a thread stuck in a host's
// callback, frees nothing under running code: the last holder frees it.
namespace sorrel {

class IThreadOwner {
public:
    // On the starting thread, before the thread is created.
    virtual void HoldForThread() = 0;
    // The thread's last call, or the starter's when the thread could not be
    // created. The owner, and with it the thread object, may be gone after it.
    virtual void ReleaseFromThread() = 0;

protected:
    ~IThreadOwner() = default;
};

}  // namespace sorrel
