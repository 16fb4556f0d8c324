// Seams for tests that drive real threads through one interleaving without
// sleeping: a work item's thread coming back to PASSIVE_LEVEL or taking an
// item off the queue, a thread whose wait is not satisfied at once and its
// end, and a pool block's free.
#include "MachineState.h"

#include <atomic>
#include <mutex>

namespace kernel::detail {
namespace {

// One seam: a hook, and whether there is one, read without the lock on the
// paths that run with none set.
template <class... Args>
struct Seam {
    std::function<void(Args...)> hook;
    std::atomic<bool> set{false};

    void Set(std::mutex& lock, std::function<void(Args...)> next) {
        std::lock_guard<std::mutex> guard(lock);
        set.store(static_cast<bool>(next), std::memory_order_release);
        hook = std::move(next);
    }
    // The hook runs without the lock, so that it may block and set hooks.
    void Call(std::mutex& lock, Args... args) {
        if (!set.load(std::memory_order_acquire))
            return;
        std::function<void(Args...)> copy;
        {
            std::lock_guard<std::mutex> guard(lock);
            copy = hook;
        }
        if (copy)
            copy(args...);
    }
};

struct Hooks {
    std::mutex lock;
    Seam<> workItemAtPassive;
    Seam<> workItemTaken;
    Seam<> waitEnds;
    Seam<PVOID, ULONG, SIZE_T> poolFreed;
    std::function<void()> waitBegins;
};

Hooks& TheHooks() {
    static auto* hooks = new Hooks;
    return *hooks;
}

}  // namespace

void WorkItemAtPassive() {
    Hooks& hooks = TheHooks();
    hooks.workItemAtPassive.Call(hooks.lock);
}

void WorkItemTaken() {
    Hooks& hooks = TheHooks();
    hooks.workItemTaken.Call(hooks.lock);
}

void WaitEnds() {
    Hooks& hooks = TheHooks();
    hooks.waitEnds.Call(hooks.lock);
}

void PoolBlockFreed(PVOID block, ULONG tag, SIZE_T bytes) {
    Hooks& hooks = TheHooks();
    hooks.poolFreed.Call(hooks.lock, block, tag, bytes);
}

void WaitBegins() {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    if (hooks.waitBegins)
        hooks.waitBegins();
}

}  // namespace kernel::detail

namespace kernel {

void SetWorkItemPassiveHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    hooks.workItemAtPassive.Set(hooks.lock, std::move(hook));
}

void SetWorkItemTakenHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    hooks.workItemTaken.Set(hooks.lock, std::move(hook));
}

void SetWaitEndHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    hooks.waitEnds.Set(hooks.lock, std::move(hook));
}

void SetPoolFreeHook(std::function<void(PVOID block, ULONG tag, SIZE_T bytes)> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    hooks.poolFreed.Set(hooks.lock, std::move(hook));
}

void SetWaitHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.waitBegins = std::move(hook);
}

}  // namespace kernel
