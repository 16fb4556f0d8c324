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
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        m_Client.SetNotificationEvent(m_Records[slot].m_Handle, m_Notification.Event());
    }
    return m_Notification.Start(*this, this);
}

void TesselASIO::OnDeviceEvent() {
    ASIOCallbacks* callbacks = m_Callbacks;
    if (m_Initialised && callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        // A host that released the driver in its answer has no callbacks any more.
        callbacks = m_Callbacks;
        if (m_ExtendedMode && callbacks != nullptr && callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kMessageDeviceGone, 0, nullptr, nullptr);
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
        if (m_Callbacks != nullptr || m_CreatedInputs != 0 || m_CreatedOutputs != 0 || m_Stream.HasEvents()) {
            disposeBuffers();  // ends the streaming thread, or tells it to end
        } else if (m_Stream.HasThread()) {
            EndStreamingThread();
        }
    }
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        m_Client.ReleaseNotificationEvent(m_Records[slot].m_Handle);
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
// and one that comes last must not bring back an older value.
void TesselASIO::SetMonitorEnableDeferred(bool on) {
    if (m_Monitor.Want(MonitorSwitch::kEnable, on)) {
        m_Deferred.Enqueue(&TesselASIO::MonitorEnableWorker, this, on ? 1 : 0);
    }
}

intptr_t TesselASIO::MonitorEnableWorker(void* self, intptr_t, intptr_t, intptr_t) {
    static_cast<TesselASIO*>(self)->m_Monitor.SetWanted(MonitorSwitch::kEnable);
    return 0;
}

}  // namespace sorrel
