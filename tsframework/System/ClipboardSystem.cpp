/*
 * Implements IClipboardSystem by forwarding each member to the matching user32 or kernel32 call,
 * turning BOOL results into bool. The object keeps no state of its own. Opening and closing pairs
 * and block ownership follow the Windows rules, so a block that SetData accepted belongs to the
 * clipboard.
 */
#include "System/ClipboardSystem.h"

namespace TS {
namespace {

class WindowsClipboardSystem : public IClipboardSystem {
public:
    uint32_t GetSequenceNumber() override { return static_cast<uint32_t>(::GetClipboardSequenceNumber()); }
    bool IsFormatAvailable(UINT format) override { return ::IsClipboardFormatAvailable(format) != FALSE; }
    bool Open(HWND owner) override { return ::OpenClipboard(owner) != FALSE; }
    bool Empty() override { return ::EmptyClipboard() != FALSE; }
    void Close() override { ::CloseClipboard(); }
    HANDLE GetData(UINT format) override { return ::GetClipboardData(format); }
    bool SetData(UINT format, HANDLE block) override { return ::SetClipboardData(format, block) != nullptr; }
    // With a null handle, SetClipboardData's return cannot show success, so the last error is
    // cleared first and read afterwards.
    bool SetFormatOnly(UINT format) override {
        ::SetLastError(ERROR_SUCCESS);
        ::SetClipboardData(format, nullptr);
        return ::GetLastError() == ERROR_SUCCESS;
    }
    HGLOBAL Allocate(size_t bytes) override { return ::GlobalAlloc(GMEM_MOVEABLE, bytes); }
    void* Lock(HGLOBAL block) override { return ::GlobalLock(block); }
    void Unlock(HGLOBAL block) override { ::GlobalUnlock(block); }
    size_t Size(HGLOBAL block) override { return ::GlobalSize(block); }
    void Free(HGLOBAL block) override { ::GlobalFree(block); }
};

}  // namespace

std::unique_ptr<IClipboardSystem> CreateWindowsClipboardSystem() {
    return std::unique_ptr<IClipboardSystem>(new WindowsClipboardSystem());
}

}  // namespace TS
