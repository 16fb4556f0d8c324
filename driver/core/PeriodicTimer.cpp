#include "core/PeriodicTimer.h"

#include "core/DeviceWorkItem.h"
#include "core/PoolTags.h"

struct PeriodicTimer::Tick {
    DeviceWorkItem Item;
    PeriodicTimer* Timer;
};

PeriodicTimer::PeriodicTimer(DeviceServices* device, ULONG periodMs, PeriodicTimerCallback callback, PVOID context)
    : m_Timer(device, TimerDpc, this),
      m_Period(periodMs),
      m_Callback(callback),
      m_CallbackContext(context),
      m_Outstanding(1) {
    KeInitializeEvent(&m_Idle, NotificationEvent, FALSE);
    KeInitializeEvent(&m_CallsDone, NotificationEvent, FALSE);
}

PeriodicTimer::~PeriodicTimer() {
    if (m_Released) {
        return;  // shut down and idle already
    }
    m_Timer.Shutdown();
    if (InterlockedDecrement(&m_Outstanding) > 0) {
        KeWaitForSingleObject(&m_Idle, Executive, KernelMode, FALSE, nullptr);
    }
}

void PeriodicTimer::SetCallback(PeriodicTimerCallback callback, PVOID context) {
    m_Callback = callback;
    m_CallbackContext = context;
}

BOOLEAN PeriodicTimer::Start(ULONG periodMs) {
    if (periodMs != 0) {
        m_Period = periodMs;
    }
    BOOLEAN wasQueued = FALSE;
    if (!m_Timer.Arm(m_Period, &wasQueued)) {
        return FALSE;
    }
    return wasQueued;
}

void PeriodicTimer::Stop() {
    m_Timer.Disarm();
}

// DISPATCH_LEVEL, at every expiry.
void PeriodicTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* timer = static_cast<PeriodicTimer*>(context);
    InterlockedIncrement(&timer->m_Outstanding);
    if (!timer->QueueTick()) {
        timer->TickDone();
    }
}

// Queues one tick holding its own remove-lock reference, only while the
// device is started; the queued tick then owns the outstanding count the DPC
// took.
bool PeriodicTimer::QueueTick() {
    DeviceServices* device = m_Timer.GetDevice();
    Tick* tick = nullptr;
    if (!device->IsPnpStarted() || !NT_SUCCESS(AllocateDeviceWork(device, kTimerTickPoolTag, &tick))) {
        return false;
    }
    tick->Timer = this;
    tick->Item.Queue(TickRoutine);
    return true;
}

// Passive level, in a system worker thread.
void PeriodicTimer::TickRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* tick = static_cast<Tick*>(context);
    PeriodicTimer* timer = tick->Timer;
    if (timer->EnterCallback()) {
        if (timer->m_Timer.IsArmed() && tick->Item.Device->IsPnpStarted()) {
            timer->m_Callback(timer->m_CallbackContext);
        }
        timer->LeaveCallback();
    }
    DeviceWorkItem::Finish(&tick->Item);
    timer->TickDone();  // the timer may be freed from here on
}

// A tick may call back only while it is counted in, and none is counted in
// once Release shut the callbacks out: Release then waits for those already in.
bool PeriodicTimer::EnterCallback() {
    LONG calls = ReadAcquire(&m_Calls);
    for (;;) {
        if (calls & kCallsClosed) {
            return false;
        }
        const LONG seen = InterlockedCompareExchange(&m_Calls, calls + kCallStep, calls);
        if (seen == calls) {
            return true;
        }
        calls = seen;
    }
}

void PeriodicTimer::LeaveCallback() {
    if (InterlockedExchangeAdd(&m_Calls, -kCallStep) - kCallStep == kCallsClosed) {
        KeSetEvent(&m_CallsDone, IO_NO_INCREMENT, FALSE);
    }
}

void PeriodicTimer::TickDone() {
    if (InterlockedDecrement(&m_Outstanding) == 0) {
        if (m_Released) {
            Free(this);
            return;
        }
        KeSetEvent(&m_Idle, IO_NO_INCREMENT, FALSE);
    }
}

void PeriodicTimer::Release(PeriodicTimer* timer, ULONG tag) {
    if (timer == nullptr) {
        return;
    }
    timer->m_Timer.Shutdown();
    if (InterlockedOr(&timer->m_Calls, kCallsClosed) != 0) {
        KeWaitForSingleObject(&timer->m_CallsDone, Executive, KernelMode, FALSE, nullptr);
    }
    timer->m_FreeTag = tag;
    InterlockedExchange(&timer->m_Released, 1);
    if (InterlockedDecrement(&timer->m_Outstanding) == 0) {
        Free(timer);
    }
}

void PeriodicTimer::Free(PeriodicTimer* timer) {
    const ULONG tag = timer->m_FreeTag;
    timer->~PeriodicTimer();
    ExFreePoolWithTag(timer, tag);
}
