#include "Client/DeviceHandle.h"

namespace sorrel {

void DeviceHandle::Open(IDeviceIo& io, HANDLE handle) {
    m_Io = &io;
    m_Handle = handle;
    m_State = handle == INVALID_HANDLE_VALUE ? kClosed : 0;
}

void DeviceHandle::Close() {
    // Open with no use under way: closed here; else by the last use.
    if (m_State.fetch_or(kClosed) == 0) {
        Finish();
    }
}

HANDLE DeviceHandle::Current() const {
    return (m_State.load() & kClosed) != 0 ? INVALID_HANDLE_VALUE : m_Handle.load();
}

void DeviceHandle::Finish() {
    const HANDLE handle = m_Handle.exchange(INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE && m_Io != nullptr) {
        m_Io->Close(handle);
    }
}

DeviceHandle::Use::Use(DeviceHandle& device) : m_Device(nullptr), m_Handle(INVALID_HANDLE_VALUE) {
    uint32_t state = device.m_State.load();
    do {
        if ((state & kClosed) != 0) {
            return;
        }
    } while (!device.m_State.compare_exchange_weak(state, state + kOneUse));
    m_Device = &device;
    m_Handle = device.m_Handle.load();
}

DeviceHandle::Use::~Use() {
    // The last use of a device closed meanwhile closes it.
    if (m_Device != nullptr && m_Device->m_State.fetch_sub(kOneUse) == kClosed + kOneUse) {
        m_Device->Finish();
    }
}

}  // namespace sorrel
