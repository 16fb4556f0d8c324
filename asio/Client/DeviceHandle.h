#pragma once
// A device's control-filter handle, shared by the threads that send requests on
// it and the one that closes it (a device event closes every device while the
// host's and the streaming thread's requests go on). A request holds a use from
// reading the handle until its answer; a close takes the handle from every new
// use at once, and the handle is closed by whichever ends last: the close, or
// the last use that was under way. No request reaches a closed handle (whose
// value the system may already have given to another object of the process),
// and a close waits for nothing.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "Client/DeviceIo.h"

namespace sorrel {

class DeviceHandle {
public:
    DeviceHandle() = default;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Before any other thread uses it. INVALID_HANDLE_VALUE leaves it closed.
    void Open(IDeviceIo& io, HANDLE handle);
    // Any thread, any number of times.
    void Close();
    // The handle as a new request finds it: INVALID_HANDLE_VALUE once closed.
    HANDLE Current() const;

    // One request's hold on the handle: it stays open while the use lives.
    class Use {
    public:
        explicit Use(DeviceHandle& device);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // INVALID_HANDLE_VALUE when the device was closed already.
        HANDLE Get() const { return m_Handle; }
        bool IsClosed() const { return m_Handle == INVALID_HANDLE_VALUE; }

    private:
        DeviceHandle* m_Device;  // null when no use was taken
        HANDLE m_Handle;
    };

private:
    // The state word: closed in the low bit, the uses under way above it.
    static constexpr uint32_t kClosed = 1;
    static constexpr uint32_t kOneUse = 2;

    void Finish();

    IDeviceIo* m_Io = nullptr;
    std::atomic<HANDLE> m_Handle{INVALID_HANDLE_VALUE};
    std::atomic<uint32_t> m_State{kClosed};
};

}  // namespace sorrel
