/*
 * Root of the module tree. It owns the binding to the device library, the cache of stored values
 * and the report counters. Create builds the root and then its sub-modules. ConnectDevice fills
 * the cache. Sets leave through the binding and come back as stores, and library reports enter
 * through ReceiveDeviceParam, where they store and announce while holding the same critical
 * section.
 */
#include "Engine/RootModule.h"

#include <cstring>

#include "Binding/CriticalSectionLock.h"
#include "Binding/DeviceParams.h"
#include "Exceptions/Exception.h"

namespace TS {

namespace {

std::unique_ptr<QLN_DeviceInterface<wchar_t>> MakeBinding(bool offline, const StringT<wchar_t, char>& libraryPath) {
    if (offline)
        return std::make_unique<QLN_DeviceInterface<wchar_t>>(QLN_NoLibrary());
    // An empty path is passed as nullptr, so the binding chooses its own file.
    return std::make_unique<QLN_DeviceInterface<wchar_t>>(libraryPath.IsEmpty() ? nullptr : libraryPath.GetData());
}

}  // namespace

LRootModule::LRootModule(bool offline, const StringT<wchar_t, char>& libraryPath)
    : IRootModule(offline),
      m_AnnounceCallback(nullptr),
      m_AnnounceContext(nullptr),
      m_Binding(MakeBinding(offline, libraryPath)),
      m_DeviceId(),
      m_ConnectCalled(false) {
    // The section exists before any connect, so the first report can already take it.
    InitializeCriticalSection(&m_Lock);
}

LRootModule::~LRootModule() {
    DisconnectDevice();
    m_Binding.reset();
    DeleteCriticalSection(&m_Lock);
}

RCPtr<LRootModule> LRootModule::Create(bool offline, const StringT<wchar_t, char>& libraryPath) {
    RCPtr<LRootModule> root(new LRootModule(offline, libraryPath));
    // CreateSubModules is virtual, and is called only after construction so that a subclass
    // override runs; inside the constructor it would resolve to this class.
    root->CreateSubModules();
    return root;
}

void LRootModule::CreateSubModules() {
    m_Device = LDevice::Create();
}

uint32_t LRootModule::ReportsOf(int32_t offset) const {
    CriticalSectionLock hold(m_Lock);
    return m_Reports.Of(offset);
}

int LRootModule::SetParamValue(int32_t id, const Variant& value) {
    if (m_Offline)
        return IRootModule::SetParamValue(id, value);
    // The unsigned offset is cast back to signed, so an id just below the range gives a small
    // negative offset such as the attached one, -2.
    const int32_t offset = static_cast<int32_t>(OffsetOf(id));
    // The count is taken under the section, which is released before the send, so the library's
    // thread can deliver a report meanwhile.
    const uint32_t reports = ReportsOf(offset);
    const int result = SendParamValue(id, value);
    if (result < 0)
        return result;
    CriticalSectionLock hold(m_Lock);
    // Suppose the count was 3 and a report arrived during the send, making it 4: the store is
    // skipped and 0 is returned, leaving the report's value.
    return m_Reports.Of(offset) == reports ? StoreParamValue(id, value) : 0;
}

int LRootModule::SetParamValueLocal(int32_t, const Variant&) {
    // ThrowLogicError never returns, so no return value is needed.
    ThrowLogicError(TS_EXCEPTION_TEXT("Logic Error", "LRootModule::SetParamValueLocal", "Engine\\RootModule", 25));
}

Variant LRootModule::GetParamValueLocal(int32_t) const {
    ThrowLogicError(TS_EXCEPTION_TEXT("Logic Error", "LRootModule::GetParamValueLocal", "Engine\\RootModule", 31));
}

int LRootModule::SetParamValueChild(int32_t id, const Variant& value) {
    return m_Binding->SetParamValue(id, value);
}

Variant LRootModule::GetParamValueChild(int32_t id) const {
    return GetStoredParamValue(id);
}

int LRootModule::StoreParamValue(int32_t id, const Variant& value) {
    CriticalSectionLock hold(m_Lock);
    const uint32_t offset = OffsetOf(id);
    // Offsets are unsigned, so a negative offset such as -2 becomes huge and is rejected. Only
    // offsets 0 through kCachedParamCount - 1 are cached.
    if (offset >= kCachedParamCount)
        return -1;
    // Storing an equal value neither assigns nor announces.
    if (!m_ParamCache[offset].Equals(value)) {
        m_ParamCache[offset].Assign(value);
        OnParamValueChanged(id, value);
    }
    return 0;
}

Variant LRootModule::GetStoredParamValue(int32_t id) const {
    CriticalSectionLock hold(m_Lock);
    const uint32_t offset = OffsetOf(id);
    return offset < kCachedParamCount ? m_ParamCache[offset] : Variant();
}

int LRootModule::OnParamValueChanged(int32_t id, const Variant& value) {
    return m_AnnounceCallback ? m_AnnounceCallback(m_AnnounceContext, static_cast<unsigned>(id), &value) : 1;
}

Variant LRootModule::GetParamValue(int32_t id) {
    const int32_t offset = static_cast<int32_t>(OffsetOf(id));
    // The binding fills the value itself, and its result is ignored.
    if (offset == kParamLatencies || (offset == kParamAttached && !m_Offline)) {
        Variant value;
        m_Binding->GetParamValue(id, value);
        return value;
    }
    if (offset == kParamAttached) {
        // A zero byte stored as a bool gives false.
        const char attached = 0;
        Variant value;
        value.Set(Variant::kBool, &attached, sizeof attached);
        return value;
    }
    return IRootModule::GetParamValue(id);
}

int LRootModule::AnnounceParamValues(int32_t firstId, int32_t count) {
    // The 64-bit counter keeps firstId + count from overflowing. With firstId at INT32_MAX and
    // count 1 the loop runs once; a count of zero or less runs it none.
    for (int64_t wide = firstId; wide < int64_t(firstId) + count; ++wide) {
        const int32_t id = static_cast<int32_t>(wide);
        const int32_t offset = static_cast<int32_t>(OffsetOf(id));
        const uint32_t reports = ReportsOf(offset);
        Variant value;
        // The attached state is read straight from the library, bypassing GetParamValue's offline
        // false.
        if (offset == kParamAttached)
            m_Binding->GetParamValue(id, value);
        else
            value = GetParamValue(id);
        // Under the section, where reports announce: a report either comes after this
        // announcement or has been counted.
        CriticalSectionLock hold(m_Lock);
        // A changed count means a report arrived after the read, so it is newer than the value
        // held here.
        if (m_Reports.Of(offset) != reports) {
            if (offset == kParamAttached)
                continue;
            // The cache is reread under the section, so the announcement carries what the report
            // stored.
            value = GetStoredParamValue(id);
        }
        OnParamValueChanged(id, value);
    }
    return 0;
}

void LRootModule::SetAnnounceCallback(AnnounceCallback callback, void* context) {
    CriticalSectionLock hold(m_Lock);
    m_AnnounceCallback = callback;
    m_AnnounceContext = context;
}

void LRootModule::ConnectDevice() {
    if (m_Offline)
        return;
    Variant list;
    // Only the first listed device is used: its leading bytes are copied as the identifier.
    const int32_t found = m_Binding->FindDevices(list);
    const int32_t type = list.GetType();
    size_t size = 0;
    const void* devices = list.GetElements(&size);
    // The list must be a success, of a byte-like type, non-null, and at least one identifier long.
    if (found >= 0 && (type == Variant::kExternal || type == Variant::kBytes) && devices && size >= sizeof m_DeviceId) {
        std::memcpy(&m_DeviceId, devices, sizeof m_DeviceId);
        // This is set before the connect, so a connect that fails is still disconnected later.
        m_ConnectCalled = true;
        m_Binding->ConnectDevice(m_DeviceId, &LRootModule::ReceiveDeviceParam, this);
    }
    if (!m_Binding->IsDeviceConnected())
        m_Offline = true;
    if (m_Offline)
        return;
    // Reports may arrive meanwhile; they wait for the section and then find the
    // values read here.
    CriticalSectionLock hold(m_Lock);
    for (int32_t offset = 0; offset < kCachedParamCount; ++offset)
        m_Binding->GetParamValue(GetFirstParamID() + offset, m_ParamCache[offset]);
}

void LRootModule::DisconnectDevice() {
    // The flag is cleared afterwards, so a second call, or the destructor after one, does not
    // disconnect twice.
    if (m_ConnectCalled)
        m_Binding->DisconnectDevice();
    m_ConnectCalled = false;
}

void __cdecl LRootModule::ReceiveDeviceParam(void* context, int32_t, int32_t id, Variant* value) {
    auto* root = static_cast<LRootModule*>(context);
    if (!root || !value)
        return;
    // Nothing thrown may travel back into the library.
    try {
        CriticalSectionLock hold(root->m_Lock);
        // The attached state is counted and announced but never cached.
        if (id == kParamAttached) {
            root->m_Reports.Add(kParamAttached);
            root->OnParamValueChanged(id, *value);
        } else if (static_cast<uint32_t>(id) < kCachedParamCount) {
            root->m_Reports.Add(static_cast<int32_t>(root->OffsetOf(id)));
            // A report equal to the cached value is counted but not announced.
            if (!root->GetStoredParamValue(id).Equals(*value)) {
                // Announced twice: once as the store's change, once more here.
                root->StoreParamValue(id, *value);
                root->OnParamValueChanged(id, *value);
            }
        }
    } catch (...) {
    }
}

}  // namespace TS
