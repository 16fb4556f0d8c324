// Seams for tests that drive real threads through one interleaving without
// sleeping: a work item's thread coming back to PASSIVE_LEVEL or taking an
// item off the queue, a thread whose wait is not satisfied at once and its
// end, and a pool block's free.
#include "MachineState.h"

#include <kernel/Seam.h>

#include <mutex>

namespace kernel::detail {
namespace {

struct Hooks {
    Seam<> workItemAtPassive;
    Seam<> workItemTaken;
    Seam<> waitEnds;
    Seam<PVOID, ULONG, SIZE_T> poolFreed;
    // Called under the machine's lock: never blocks, so one lock serves.
    std::mutex lock;
    std::function<void()> waitBegins;
};

Hooks& TheHooks() {
    static auto* hooks = new Hooks;
    return *hooks;
}

}  // namespace

void WorkItemAtPassive() {
    TheHooks().workItemAtPassive.Call();
}

void WorkItemTaken() {
    TheHooks().workItemTaken.Call();
}

void WaitEnds() {
    TheHooks().waitEnds.Call();
}

void PoolBlockFreed(PVOID block, ULONG tag, SIZE_T bytes) {
    TheHooks().poolFreed.Call(block, tag, bytes);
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
    detail::TheHooks().workItemAtPassive.Set(std::move(hook));
}

void SetWorkItemTakenHook(std::function<void()> hook) {
    detail::TheHooks().workItemTaken.Set(std::move(hook));
}

void SetWaitEndHook(std::function<void()> hook) {
    detail::TheHooks().waitEnds.Set(std::move(hook));
}

void SetPoolFreeHook(std::function<void(PVOID block, ULONG tag, SIZE_T bytes)> hook) {
    detail::TheHooks().poolFreed.Set(std::move(hook));
}

void SetWaitHook(std::function<void()> hook) {
    detail::Hooks& hooks = detail::TheHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.waitBegins = std::move(hook);
}

}  // namespace kernel
