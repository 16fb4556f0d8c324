// Seams for tests that drive real threads through one interleaving without
// sleeping: a work item's thread coming back to PASSIVE_LEVEL, and a thread
// whose wait is not satisfied at once.
#include "MachineState.h"

#include <atomic>
#include <mutex>

namespace kernel::detail {
namespace {

struct Hooks {
    std::mutex lock;
    std::function<void()> workItemAtPassive;
    std::function<void()> waitBegins;
    std::atomic<bool> anyWorkItemAtPassive{false};
};

Hooks& TheHooks() {
    static auto* hooks = new Hooks;
    return *hooks;
}

}  // namespace

void WorkItemAtPassive() {
    Hooks& hooks = TheHooks();
    if (!hooks.anyWorkItemAtPassive.load(std::memory_order_acquire))
        return;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(hooks.lock);
        hook = hooks.workItemAtPassive;
    }
    if (hook)
        hook();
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
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.anyWorkItemAtPassive.store(static_cast<bool>(hook), std::memory_order_release);
    hooks.workItemAtPassive = std::move(hook);
}

void SetWaitHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.waitBegins = std::move(hook);
}

}  // namespace kernel
