/*
 * Connects the application's edit requests to the focused control and keeps one object on the
 * system clipboard. Initialize registers four handlers with the "application" notification centre,
 * and Receive dispatches to them only after that succeeded. Each handler runs PerformEdit on the
 * edit target of the layout root window's focused control. SetContents writes through the
 * IClipboardSystem and records the system's sequence number afterwards. GetContents then hands
 * back the held object without opening the clipboard until that number changes, and reads text
 * only when another program wrote. m_Busy makes a SetContents arriving while one runs return 1, as
 * when emptying the clipboard notifies its owner window.
 */
#include "System/Clipboard.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "ControlBase/Control.h"
#include "ControlBase/ControlServices.h"
#include "Exceptions/Exception.h"
#include "Notification/NotificationCenter.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

constexpr UINT kPrivateFormat = 0x0200;  // CF_PRIVATEFIRST

// Set by SetApplicationClipboard; the destructor clears it only when it still points at the
// clipboard being destroyed.
LClipboard* g_ApplicationClipboard = nullptr;

// The edit target of the focused control of the active root window, or null.
RCPtr<LControl> FocusedEditTarget() {
    // Null at the first missing link: no control services, no layout root window, or no control
    // holding the focus.
    IControlServices* services = GetControlServices();
    IRootWindowServices* window = services != nullptr ? services->GetLayoutRootWindow() : nullptr;
    if (window == nullptr)
        return RCPtr<LControl>();
    const RCPtr<LControl> focused = window->GetFocusHolder();
    return focused ? focused->GetEditTarget() : RCPtr<LControl>();
}

}  // namespace

RCPtr<LClipboard> LClipboard::Create(std::unique_ptr<IClipboardSystem> system) {
    if (!system)
        system = CreateWindowsClipboardSystem();
    return RCPtr<LClipboard>(new LClipboard(std::move(system)));
}

LClipboard* LClipboard::GetApplicationClipboard() {
    return g_ApplicationClipboard;
}

void LClipboard::SetApplicationClipboard(LClipboard* clipboard) {
    g_ApplicationClipboard = clipboard;
}

LClipboard::LClipboard(std::unique_ptr<IClipboardSystem> system)
    : m_SequenceNumber(0), m_Initialized(false), m_Busy(false), m_System(std::move(system)) {}

LClipboard::~LClipboard() {
    if (g_ApplicationClipboard == this)
        g_ApplicationClipboard = nullptr;
}

int LClipboard::AddRequestHandler(Handler handler, const wchar_t* name) {
    // Every request handler goes to the same centre; Initialize treats a negative result as a
    // refused registration.
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    return m_Handlers->AddHandler(handler, RCPtr<LNotificationDistributor>(center), name, 0);
}

TSRESULT LClipboard::Initialize() {
    static const struct {
        Handler handler;
        const wchar_t* name;
        int line;
    } kRequests[] = {
        {&LClipboard::OnCut, L"NID_EDIT_CUT_REQ", 40},
        {&LClipboard::OnCopy, L"NID_EDIT_COPY_REQ", 41},
        {&LClipboard::OnPaste, L"NID_EDIT_PASTE_REQ", 42},
        {&LClipboard::OnDelete, L"NID_EDIT_DELETE_REQ", 43},
    };
    try {
        // The handler set has to exist before any registration; Receive and Unregister check it
        // for null because they can be called when Initialize has not run.
        m_Handlers = LNotificationHandler<LClipboard>::Create(this);
        for (const auto& request : kRequests) {
            const int result = AddRequestHandler(request.handler, request.name);
            if (result < 0)
                throw FailedResultException(ExceptionText("Failed Result", {ResultCodeToString(result)},
                                                          "TS::LClipboard::Initialize", "System\\ClipBoard",
                                                          request.line));
        }
    } catch (const std::runtime_error&) {
        return E_FAIL;
    }
    // Reached only when all four requests were registered.
    m_Initialized = true;
    return S_OK;
}

int LClipboard::Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) {
    // Before Initialize has succeeded, every notification goes straight to the base class;
    // afterwards a non-zero result from the handler set ends the handling.
    if (m_Initialized && m_Handlers) {
        const int result = m_Handlers->Dispatch(sender, notification);
        if (result != 0)
            return result;
    }
    return LNotificationClient::Receive(sender, notification);
}

int LClipboard::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    // Drops the handler set's entry for the distributor and name as well as the base registration.
    if (m_Handlers)
        m_Handlers->RemoveHandler(distributor, name);
    return LNotificationClient::Unregister(distributor, name);
}

bool LClipboard::CanPerformEdit(int32_t command) {
    const RCPtr<LControl> target = FocusedEditTarget();
    return target && target->IsEditTarget() && target->CanPerformEdit(command);
}

TSRESULT LClipboard::PerformEdit(int32_t command) {
    const RCPtr<LControl> target = FocusedEditTarget();
    // Returns 1 rather than an error code when there is no target or the target refuses the
    // command, as with a paste while no edit control is focused.
    if (!target || !target->IsEditTarget() || !target->CanPerformEdit(command))
        return 1;
    return target->PerformEdit(command);
}

int LClipboard::OnCut(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    // Each handler reports 1 whatever PerformEdit returned.
    PerformEdit(1);
    return 1;
}

int LClipboard::OnCopy(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    PerformEdit(2);
    return 1;
}

int LClipboard::OnPaste(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    PerformEdit(3);
    return 1;
}

int LClipboard::OnDelete(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    PerformEdit(0);
    return 1;
}

ConstRCPtr<LRefCountedObject> LClipboard::ReadText(UINT format) {
    // The block belongs to the clipboard, so it is locked and unlocked here but never freed.
    HANDLE block = m_System->GetData(format);
    if (block == nullptr)
        return ConstRCPtr<LRefCountedObject>();
    HGLOBAL global = static_cast<HGLOBAL>(block);
    const size_t size = m_System->Size(global);
    const void* data = m_System->Lock(global);
    // A failed lock yields no object, which the caller then stores as the contents.
    if (data == nullptr)
        return ConstRCPtr<LRefCountedObject>();
    W text;
    if (format == CF_UNICODETEXT) {
        const wchar_t* chars = static_cast<const wchar_t*>(data);
        // The scan stays inside the block's size. A 3-byte UTF-16 block has a capacity of 1
        // character, so its odd byte is dropped, and a text without a terminating zero ends at the
        // block's end.
        const size_t capacity = size / sizeof(wchar_t);
        size_t length = 0;
        while (length < capacity && chars[length] != 0)
            ++length;
        text.AssignChars(chars, static_cast<uint32_t>(length));
    } else {
        const char* bytes = static_cast<const char*>(data);
        size_t length = 0;
        while (length < size && bytes[length] != 0)
            ++length;
        // CF_TEXT bytes are read as UTF-8, the encoding SetContents writes there.
        text.AssignUtf8(bytes, static_cast<uint32_t>(length));
    }
    m_System->Unlock(global);
    return ConstRCPtr<LRefCountedObject>(LStringWrapper::Create(text));
}

ConstRCPtr<LRefCountedObject> LClipboard::GetContents() {
    // Two cases return the held object unread: the sequence number still equals the one recorded
    // at this service's last write or read, or the clipboard still carries the private format
    // written for a non-text object.
    if (m_System->GetSequenceNumber() == m_SequenceNumber || m_System->IsFormatAvailable(kPrivateFormat))
        return m_Contents;
    const bool unicode = m_System->IsFormatAvailable(CF_UNICODETEXT);
    // With neither text format present the held object is dropped, e.g. when only an image is on
    // the clipboard.
    if (!unicode && !m_System->IsFormatAvailable(CF_TEXT)) {
        m_Contents = ConstRCPtr<LRefCountedObject>();
        return m_Contents;
    }
    // If the clipboard cannot be opened, the held object is returned and no sequence number is
    // recorded, so the next call tries again.
    if (!m_System->Open(OwnerWindow()))
        return m_Contents;
    // UTF-16 is preferred when both text formats are present.
    m_Contents = ReadText(unicode ? CF_UNICODETEXT : CF_TEXT);
    m_System->Close();
    // Recording the number makes later calls return this object until the clipboard changes.
    m_SequenceNumber = m_System->GetSequenceNumber();
    return m_Contents;
}

bool LClipboard::PutBlock(UINT format, const void* bytes, size_t size) {
    HGLOBAL block = m_System->Allocate(size);
    if (block == nullptr)
        return false;
    void* target = m_System->Lock(block);
    if (target == nullptr) {
        m_System->Free(block);
        return false;
    }
    // Copies exactly size bytes; the callers include the terminating zero in size.
    std::memcpy(target, bytes, size);
    m_System->Unlock(block);
    if (!m_System->SetData(format, block)) {
        m_System->Free(block);
        return false;
    }
    return true;
}

TSRESULT LClipboard::SetContents(const ConstRCPtr<LRefCountedObject>& object) {
    // A nested call returns 1 and touches nothing.
    if (m_Busy)
        return 1;
    // Clears m_Busy again on every return path below. Emptying the clipboard notifies its current
    // owner window, which may call back here while this call runs.
    struct BusyScope {
        explicit BusyScope(bool& busy) : m_Busy(busy) { m_Busy = true; }
        ~BusyScope() { m_Busy = false; }
        bool& m_Busy;
    } busy(m_Busy);
    // The held object is replaced before any clipboard call, so it stays replaced even when a
    // later call fails.
    m_Contents = object;
    // Null only drops the held object; the system clipboard is left alone.
    if (!object)
        return S_OK;
    if (!m_System->Open(OwnerWindow()))
        return E_FAIL;
    // Emptying makes the window given to Open the owner; on failure the clipboard that was opened
    // is still closed.
    if (!m_System->Empty()) {
        m_System->Close();
        return E_FAIL;
    }
    TSRESULT result = S_OK;
    if (const LStringWrapper* text = dynamic_cast<const LStringWrapper*>(object.Get())) {
        const size_t n = text->GetLength();
        if (!PutBlock(CF_UNICODETEXT, text->GetData(), 2 * n + 2))
            result = E_FAIL;
        const StringT<char, wchar_t> utf8 = text->ToUtf8();
        if (!PutBlock(CF_TEXT, utf8.GetData(), std::strlen(utf8.GetData()) + 1))
            result = E_FAIL;
    } else if (!m_System->SetFormatOnly(kPrivateFormat)) {
        result = E_FAIL;
    }
    m_System->Close();
    // Recorded so that the next GetContents returns this object without opening the clipboard.
    m_SequenceNumber = m_System->GetSequenceNumber();
    return result;
}

}  // namespace TS
