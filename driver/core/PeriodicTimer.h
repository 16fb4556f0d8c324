// Periodic work at passive level from a kernel timer: each expiry's DPC
// queues a work item, and the work item calls the callback. The device model's
// clock poll and every capture pin use one.
//
// While armed the timer holds one reference on the device's remove lock, and
// every queued tick one more, so the device's Remove waits for all of them.
// Start and Stop may race (a capture pin's processing, its state change and
// the engine's tick all start or stop its timer): the DeviceTimer keeps
// each arming's reference single.
#pragma once

#include "core/DeviceTimer.h"

class PeriodicTimer final {
public:
    // Nothing is armed until Start.
    PeriodicTimer(DeviceServices* device, ULONG periodMs, PeriodicTimerCallback callback, PVOID context);
    // Passive level. Stops the timer and returns only once no DPC or tick of
    // it is queued or running, so the memory can go right after.
    ~PeriodicTimer();
    // Passive level, never from the timer's own callback. Stops the timer for
    // good and returns once no callback runs, so that what the callback
    // reaches may go; it does not wait for ticks still queued (the caller may
    // be the thread that has to run them): they skip the callback, and the
    // last of them destroys and frees the object (pool tag `tag`), or this
    // call does when none is left. For owners that go away where waiting for
    // a work item is not allowed (a pin's close).
    static void Release(PeriodicTimer* timer, ULONG tag);
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    virtual void SetCallback(PeriodicTimerCallback callback, PVOID context);  // 0
    // A non-zero period replaces the stored one. The first Start takes the
    // remove lock (false and nothing armed when it cannot); a second re-arms.
    // Answers KeSetTimerEx: whether the timer was already queued.
    virtual BOOLEAN Start(ULONG periodMs);  // 1
    // Disarms and drops the timer's own remove-lock reference. Ticks already
    // queued still run, skip the callback, and drop theirs.
    virtual void Stop();  // 2

    bool IsActive() const { return m_Timer.IsArmed(); }

private:
    struct Tick;  // a queued tick, pool tag kTimerTickPoolTag

    static KDEFERRED_ROUTINE TimerDpc;
    static IO_WORKITEM_ROUTINE TickRoutine;
    bool QueueTick();
    bool EnterCallback();
    void LeaveCallback();
    void TickDone();
    static void Free(PeriodicTimer* timer);

    DeviceTimer m_Timer;
    ULONG m_Period;
    PeriodicTimerCallback m_Callback;
    PVOID m_CallbackContext;
    // Ticks under way (DPCs running, work items queued or running) plus one
    // bias that the destructor drops; m_Idle is set when the count reaches 0.
    volatile LONG m_Outstanding;
    KEVENT m_Idle;
    // Callbacks under way in steps of kCallStep, and kCallsClosed once Release
    // shut them out; m_CallsDone is set when the last of them leaves after.
    static constexpr LONG kCallsClosed = 1;
    static constexpr LONG kCallStep = 2;
    volatile LONG m_Calls = 0;
    KEVENT m_CallsDone;
    // Set by Release before it drops the bias: the last tick frees the object.
    volatile LONG m_Released = 0;
    ULONG m_FreeTag = 0;
};
