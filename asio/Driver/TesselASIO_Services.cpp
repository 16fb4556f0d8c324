// The driver object's two service threads: the notification thread that turns
// a device event into a reset request, and the deferred-call worker.
#include "Driver/TesselASIO.h"
#include "Streaming/StatusMessages.h"

namespace sorrel {

namespace {

constexpr DWORD kNotificationEndMs = 1000;

// A thread that will not end after its bounded wait is waited for until it
// does: the object it uses is not freed under it.
template <class Stop>
void EndForCertain(Stop stop, const char* what) {
    if (stop()) {
        return;
    }
    OutputDebugStringA(what);
    while (!stop()) {
    }
}

}  // namespace

bool TesselASIO::StartNotificationThread() {
    if (!m_Notification.MakeEvent()) {
        return false;
    }
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        m_Client.SetNotificationEvent(m_Records[slot].m_Handle, m_Notification.Event());
    }
    return m_Notification.Start(*this);
}

void TesselASIO::OnDeviceEvent() {
    ASIOCallbacks* callbacks = m_Callbacks;
    if (m_Initialised && callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        if (m_ExtendedMode) {
            callbacks->asioMessage(kMessageDeviceGone, 0, nullptr, nullptr);
        }
    }
    if (m_Running) {
        stop();
    }
    CloseDevices();
}

void TesselASIO::EndThreads() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_StreamLock);
        if (m_Callbacks != nullptr || m_CreatedInputs != 0 || m_CreatedOutputs != 0 || m_Stream.HasEvents()) {
            disposeBuffers();
        }
        if (m_Stream.HasThread()) {
            EndForCertain([this] { return m_Stream.Stop(1000); }, "Sorrel: waiting for the streaming thread to end\n");
        }
    }
    for (uint32_t slot = 0; slot < m_FoundDevices; ++slot) {
        m_Client.ReleaseNotificationEvent(m_Records[slot].m_Handle);
    }
    EndForCertain([this] { return m_Notification.Stop(kNotificationEndMs); },
                  "Sorrel: waiting for the notification thread to end\n");
    EndForCertain([this] { return m_Deferred.Stop(); }, "Sorrel: waiting for the deferred-call worker to end\n");
}

void TesselASIO::SetMonitorEnableDeferred(bool on) {
    if (on == m_MonitorEnable) {
        return;
    }
    m_Deferred.Enqueue(&TesselASIO::MonitorEnableWorker, this, on ? 1 : 0);
}

intptr_t TesselASIO::MonitorEnableWorker(void* self, intptr_t on, intptr_t, intptr_t) {
    static_cast<TesselASIO*>(self)->SetMonitorEnable(on != 0);
    return 0;
}

}  // namespace sorrel
