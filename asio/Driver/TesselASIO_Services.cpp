// The driver object's two service threads: the notification thread that turns
// a device event into a reset request, and the deferred-call worker.
#include "Driver/TesselASIO.h"
#include "Streaming/StatusMessages.h"

namespace sorrel {

namespace {

constexpr DWORD kNotificationEndMs = 1000;

}  // namespace

bool TesselASIO::StartNotificationThread() {
    if (!m_Notification.MakeEvent()) {
        return false;
    }
    // Before the thread starts: no other thread of the object uses the handles yet.
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        m_Client.SetNotificationEvent(m_Records[slot].m_Handle.Current(), m_Notification.Event());
    }
    return m_Notification.Start(*this, this);
}

// The host's disposeBuffers waits for these calls; a host that disposed of its
// buffers or released the driver in its answer is told nothing more.
void TesselASIO::OnDeviceEvent() {
    if (m_Initialised) {
        m_HostCalls.Message(kAsioResetRequest, 0, nullptr, nullptr);
        if (m_ExtendedMode) {
            m_HostCalls.Message(kMessageDeviceGone, 0, nullptr, nullptr);
        }
    }
    if (m_Running) {
        stop();
    }
    CloseDevices();
}

// Each wait is bounded and none is made on the thread itself: a thread that is
// still busy (in a host's callback, or the caller itself) ends by itself
// afterwards and holds the object until then.
void TesselASIO::EndThreads() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
        if (m_HostCalls.Current() != nullptr || m_CreatedInputs != 0 || m_CreatedOutputs != 0 || m_Stream.HasEvents()) {
            DisposeBuffers(kNotificationEndMs);  // ends the streaming thread, or tells it to end
        } else if (m_Stream.HasThread()) {
            EndStreamingThread();
        }
    }
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        const DeviceHandle::Use device(m_Records[slot].m_Handle);
        m_Client.ReleaseNotificationEvent(device.Get());
    }
    if (!m_Notification.Stop(kNotificationEndMs)) {
        OutputDebugStringA("Sorrel: the notification thread ends after its host call\n");
    }
    if (!m_Deferred.Stop()) {
        OutputDebugStringA("Sorrel: the deferred-call worker ends after its call\n");
    }
}

// Requests for the newest value asked for are dropped at once. The worker sends
// the newest value when it runs, not its own: pending calls run newest first,
// and one that comes last must not bring back an older value. Without a worker
// the send is made here, as the queue does when it is full: the value is
// already the one wanted, and a later request for it would be dropped unsent.
void TesselASIO::SetMonitorEnableDeferred(bool on) {
    if (m_Monitor.Want(MonitorSwitch::kEnable, on) &&
        m_Deferred.Enqueue(&TesselASIO::MonitorEnableWorker, this, on ? 1 : 0) == DeferredCallQueue::kNotRunning) {
        MonitorEnableWorker(this, on ? 1 : 0, 0, 0);
    }
}

intptr_t TesselASIO::MonitorEnableWorker(void* self, intptr_t, intptr_t, intptr_t) {
    static_cast<TesselASIO*>(self)->m_Monitor.SetWanted(MonitorSwitch::kEnable);
    return 0;
}

}  // namespace sorrel
