#pragma once
// The device's two monitor switches (monitor control and monitor enable) as last
// sent to the device-parameter library, changed from the host's threads and the
// deferred-call worker. One lock holds their state; one send goes out at a time
// (outside the lock), so what is kept is always what the library took last.
//
// The driver's release closes them: from then on nothing switches on, and both
// end off. The release does not wait for a send under way (a worker stuck in
// the library must not hang the host): the thread of that send turns both off
// as it finishes. That thread holds the driver object, so what it sends through
// is still there.
#include <condition_variable>
#include <mutex>

namespace sorrel {

enum class MonitorSwitch { kControl, kEnable };

class IMonitorSender {
public:
    // Tells every found device; called outside the lock, one call at a time.
    virtual void SendMonitorSwitch(MonitorSwitch which, bool on) = 0;

protected:
    ~IMonitorSender() = default;
};

class MonitorSwitches {
public:
    explicit MonitorSwitches(IMonitorSender& sender) : m_Sender(sender) {}
    MonitorSwitches(const MonitorSwitches&) = delete;
    MonitorSwitches& operator=(const MonitorSwitches&) = delete;

    // At opening: enable, then control, go out as off whatever was sent before.
    void SendBothOff();
    // Asks for the value and sends it when it is not the one last sent; waits
    // for a send under way first. Nothing at all once closed.
    void Set(MonitorSwitch which, bool on);
    // For a change that another thread makes later (SetWanted): false when `on`
    // is already the newest value asked for, else it becomes that value.
    bool Want(MonitorSwitch which, bool on);
    // Sends the newest value asked for, as Set: of changes asked for one after
    // the other, the last is what the device ends with, whichever runs last.
    void SetWanted(MonitorSwitch which);
    // Nothing switches on from now on. Enable, then control, are turned off:
    // here when no send is under way, else by that send's thread as it ends.
    void Close();

private:
    static int Index(MonitorSwitch which) { return which == MonitorSwitch::kEnable ? 1 : 0; }
    // With the lock held and no send under way: one send, outside the lock.
    void Send(std::unique_lock<std::mutex>& hold, MonitorSwitch which, bool on);
    void TurnOffLocked(std::unique_lock<std::mutex>& hold, bool always);

    IMonitorSender& m_Sender;
    std::mutex m_Lock;
    std::condition_variable m_SendEnded;
    bool m_On[2] = {};      // as last sent
    bool m_Wanted[2] = {};  // as last asked for
    bool m_Sending = false;
    bool m_Closed = false;
    bool m_OffOwed = false;  // closed during a send: its thread turns both off
};

}  // namespace sorrel
