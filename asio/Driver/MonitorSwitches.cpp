/*
 * Keeps the two monitor switches in step with the device-parameter library, with at most one send
 * outstanding. Every path that sends first waits on m_SendEnded until m_Sending is clear. Send
 * then marks the send, drops the lock for the library call, and on return records the value as
 * sent and wakes the waiters. Close sets m_Closed, which stops SetWanted and SendBothOff from
 * sending. If a send is under way, Close instead leaves m_OffOwed for the sending thread.
 */
#include "Driver/MonitorSwitches.h"

#include <initializer_list>

namespace sorrel {

void MonitorSwitches::Send(std::unique_lock<std::mutex>& hold, MonitorSwitch which, bool on) {
    m_Sending = true;
    hold.unlock();
    m_Sender.SendMonitorSwitch(which, on);
    hold.lock();
    m_Sending = false;
    m_On[Index(which)] = on;
    // A close that came meanwhile left the turning off to this thread.
    if (m_OffOwed) {
        m_OffOwed = false;
        TurnOffLocked(hold, false);
    }
    m_SendEnded.notify_all();
}

void MonitorSwitches::TurnOffLocked(std::unique_lock<std::mutex>& hold, bool always) {
    // With always false, only switches recorded as on are sent off; SendBothOff passes true, so
    // both go out as off whatever m_On holds.
    for (MonitorSwitch which : {MonitorSwitch::kEnable, MonitorSwitch::kControl}) {
        if (always || m_On[Index(which)]) {
            Send(hold, which, false);
        }
    }
}

void MonitorSwitches::SendBothOff() {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_SendEnded.wait(hold, [this] { return !m_Sending; });
    if (!m_Closed) {
        m_Wanted[0] = m_Wanted[1] = false;
        TurnOffLocked(hold, true);
    }
}

void MonitorSwitches::Set(MonitorSwitch which, bool on) {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Wanted[Index(which)] = on;
    }
    SetWanted(which);
}

bool MonitorSwitches::Want(MonitorSwitch which, bool on) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Wanted[Index(which)] == on) {
        return false;
    }
    m_Wanted[Index(which)] = on;
    return true;
}

void MonitorSwitches::SetWanted(MonitorSwitch which) {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_SendEnded.wait(hold, [this] { return !m_Sending; });
    const bool on = m_Wanted[Index(which)];
    if (!m_Closed && m_On[Index(which)] != on) {
        Send(hold, which, on);
    }
}

void MonitorSwitches::Close() {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Closed = true;
    if (m_Sending) {
        m_OffOwed = true;
        return;
    }
    TurnOffLocked(hold, false);
}

}  // namespace sorrel
