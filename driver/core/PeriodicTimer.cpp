#include "core/PeriodicTimer.h"

namespace {

constexpr ULONG kTimerWorkItemTag = 0x6B775450;  // 'PTwk'
constexpr LONGLONG kHundredNsPerMs = 10000;

}  // namespace

struct PeriodicTimer::TimerWorkItem {
    PIO_WORKITEM WorkItem;
    PeriodicTimer* Timer;
};

PeriodicTimer::PeriodicTimer(TimerDevice* device, ULONG periodMs, PeriodicTimerCallback callback, PVOID context)
    : m_Device(device),
      m_Active(0),
      m_Period(periodMs),
      m_Callback(callback),
      m_CallbackContext(context),
      m_Outstanding(1) {
    KeInitializeDpc(&m_Dpc, TimerDpc, this);
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeEvent(&m_Idle, NotificationEvent, FALSE);
}

PeriodicTimer::~PeriodicTimer() {
    Stop();
    // An expiry just before the cancel may have its DPC queued or running.
    KeRemoveQueueDpc(&m_Dpc);
    KeFlushQueuedDpcs();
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
    if (!m_Active) {
        if (!m_Device->AcquireRemoveLock()) {
            return FALSE;
        }
        m_Active = 1;
    }
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(m_Period) * kHundredNsPerMs;
    return KeSetTimerEx(&m_Timer, due, LONG(m_Period), &m_Dpc);
}

void PeriodicTimer::Stop() {
    if (!m_Active) {
        return;
    }
    m_Active = 0;
    KeCancelTimer(&m_Timer);
    m_Device->ReleaseRemoveLock();
}

// DISPATCH_LEVEL, at every expiry.
void PeriodicTimer::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* timer = static_cast<PeriodicTimer*>(context);
    InterlockedIncrement(&timer->m_Outstanding);
    if (!timer->QueueTick()) {
        timer->TickDone();
    }
}

// Queues one tick holding its own remove-lock reference; the queued tick
// then owns the outstanding count the DPC took.
bool PeriodicTimer::QueueTick() {
    if (!m_Device->IsPnpStarted() || !m_Device->AcquireRemoveLock()) {
        return false;
    }
    auto* tick =
        static_cast<TimerWorkItem*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(TimerWorkItem), kTimerWorkItemTag));
    if (tick == nullptr) {
        m_Device->ReleaseRemoveLock();
        return false;
    }
    tick->WorkItem = IoAllocateWorkItem(m_Device->GetFunctionalDeviceObject());
    if (tick->WorkItem == nullptr) {
        ExFreePoolWithTag(tick, kTimerWorkItemTag);
        m_Device->ReleaseRemoveLock();
        return false;
    }
    tick->Timer = this;
    IoQueueWorkItem(tick->WorkItem, TickRoutine, DelayedWorkQueue, tick);
    return true;
}

// Passive level, in a system worker thread.
void PeriodicTimer::TickRoutine(PDEVICE_OBJECT, PVOID context) {
    auto* tick = static_cast<TimerWorkItem*>(context);
    PeriodicTimer* timer = tick->Timer;
    timer->RunTick();
    IoFreeWorkItem(tick->WorkItem);
    ExFreePoolWithTag(tick, kTimerWorkItemTag);
    timer->TickDone();  // the timer may be freed from here on
}

void PeriodicTimer::RunTick() {
    if (m_Active && m_Device->IsPnpStarted()) {
        m_Callback(m_CallbackContext);
    }
    m_Device->ReleaseRemoveLock();
}

void PeriodicTimer::TickDone() {
    if (InterlockedDecrement(&m_Outstanding) == 0) {
        KeSetEvent(&m_Idle, IO_NO_INCREMENT, FALSE);
    }
}
