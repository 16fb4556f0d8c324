#pragma once
// The system clipboard's user32 and kernel32 calls, in one place so that tests can
// stand in for them. One object per clipboard service; user-interface thread only.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TS {

class IClipboardSystem {
public:
    virtual ~IClipboardSystem() = default;

    virtual uint32_t GetSequenceNumber() = 0;
    virtual bool IsFormatAvailable(UINT format) = 0;
    virtual bool Open(HWND owner) = 0;
    virtual bool Empty() = 0;
    virtual void Close() = 0;
    // The clipboard's block of the format, or null.
    virtual HANDLE GetData(UINT format) = 0;
    // true when the system took the block (it owns it from then on).
    virtual bool SetData(UINT format, HANDLE block) = 0;
    // Announces a format without data; true unless the system reports an error.
    virtual bool SetFormatOnly(UINT format) = 0;
    // Movable global memory.
    virtual HGLOBAL Allocate(size_t bytes) = 0;
    virtual void* Lock(HGLOBAL block) = 0;
    virtual void Unlock(HGLOBAL block) = 0;
    virtual size_t Size(HGLOBAL block) = 0;
    virtual void Free(HGLOBAL block) = 0;
};

// The real calls.
std::unique_ptr<IClipboardSystem> CreateWindowsClipboardSystem();

}  // namespace TS
