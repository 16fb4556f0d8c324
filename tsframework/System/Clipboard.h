#pragma once
// The application's clipboard service. It turns the application-wide edit requests
// (cut, copy, paste, delete from menus and hot keys) into edit operations on the
// focused control's edit target, and exchanges text with the system clipboard: a
// text goes there as CF_UNICODETEXT and as CF_TEXT (holding UTF-8); any other object
// stays inside the program and is only announced by the private format 0x0200.
// User-interface thread only.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "Exceptions/ResultCodes.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationHandler.h"
#include "ObjectBase/RCPtr.h"
#include "System/ClipboardSystem.h"

namespace TS {

class LClipboard : public LNotificationClient {
public:
    // With no system given, the real clipboard.
    static RCPtr<LClipboard> Create(std::unique_ptr<IClipboardSystem> system = nullptr);

    // The application's clipboard, set by the application while it lives; null otherwise.
    static LClipboard* GetApplicationClipboard();
    static void SetApplicationClipboard(LClipboard* clipboard);

    // Registers the edit-request handlers with the "application" centre; a refused
    // registration throws the framework's failed-result exception.
    TSRESULT Initialize();

    // Whether the focused control's edit target can carry the command out
    // (0 delete, 1 cut, 2 copy, 3 paste).
    bool CanPerformEdit(int32_t command);
    // The target's result, or 1 when nothing was done.
    TSRESULT PerformEdit(int32_t command);

    // What this service put on the clipboard, or a new text read from it when
    // another program changed it; null when the clipboard holds no text.
    ConstRCPtr<LRefCountedObject> GetContents();
    // 0, 1 while a change is running already, E_FAIL for a failed clipboard call.
    // Null drops the object held (another owner took the clipboard).
    TSRESULT SetContents(const ConstRCPtr<LRefCountedObject>& object);

    // The window that owns the clipboard while this service writes or reads it.
    void SetOwnerWindowSource(std::function<HWND()> source) { m_OwnerWindow = std::move(source); }

    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;

    bool IsInitialized() const { return m_Initialized; }
    const ConstRCPtr<LRefCountedObject>& GetHeldContents() const { return m_Contents; }

protected:
    explicit LClipboard(std::unique_ptr<IClipboardSystem> system);
    ~LClipboard() override;

    using Handler = LNotificationHandler<LClipboard>::Handler;
    // One registration with the "application" centre: 0, or a failure code.
    virtual int AddRequestHandler(Handler handler, const wchar_t* name);

private:
    int OnCut(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&);
    int OnCopy(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&);
    int OnPaste(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&);
    int OnDelete(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&);
    HWND OwnerWindow() const { return m_OwnerWindow ? m_OwnerWindow() : nullptr; }
    // Fills a new movable block with bytes and hands it to the clipboard; a block
    // the system did not take is freed.
    bool PutBlock(UINT format, const void* bytes, size_t size);
    // The text of the block, read within its size whether terminated or not.
    ConstRCPtr<LRefCountedObject> ReadText(UINT format);

    RCPtr<LNotificationHandler<LClipboard>> m_Handlers;
    uint32_t m_SequenceNumber;
    ConstRCPtr<LRefCountedObject> m_Contents;
    bool m_Initialized;
    bool m_Busy;
    std::unique_ptr<IClipboardSystem> m_System;
    std::function<HWND()> m_OwnerWindow;
};

}  // namespace TS
