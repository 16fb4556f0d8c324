#include "Binding/QLN_DeviceInterface.h"

#include <cstring>
#include <new>
#include <vector>

#include "Binding/CriticalSectionLock.h"

namespace {

constexpr DWORD kModulePathChars = 260;

// The platform calls, one pair per path form.
DWORD ProgramFileName(wchar_t* path, DWORD size) {
    return GetModuleFileNameW(nullptr, path, size);
}

DWORD ProgramFileName(char* path, DWORD size) {
    return GetModuleFileNameA(nullptr, path, size);
}

HMODULE LoadModule(const wchar_t* path) {
    return LoadLibraryW(path);
}

HMODULE LoadModule(const char* path) {
    return LoadLibraryA(path);
}

template <class T>
T Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Quillon.dll in the folder of the running program; false when the program's
// own path does not fit or names no folder.
template <class PathChar>
bool DefaultLibraryPath(PathChar (&path)[kModulePathChars + 16]) {
    static const char kFileName[] = "Quillon.dll";
    const DWORD length = ProgramFileName(path, kModulePathChars);
    if (length == 0 || length >= kModulePathChars)
        return false;
    DWORD folder = length;
    while (folder > 0 && path[folder - 1] != '\\')
        --folder;
    if (folder == 0)
        return false;
    for (size_t i = 0; i < sizeof kFileName; ++i)
        path[folder + i] = static_cast<PathChar>(kFileName[i]);
    return true;
}

// The bindings of the process that hold each library loaded. QLN_ReleaseAll frees
// what the library holds for every binding at once, connections included, so only
// the last binding of a library calls it, before the library's last unload.
class LibraryBindings {
public:
    static LibraryBindings& Instance() {
        // Never destroyed: a binding may still go during the process's exit.
        static LibraryBindings* const bindings = new LibraryBindings;
        return *bindings;
    }

    // False when out of memory.
    bool Add(HMODULE module) {
        CriticalSectionLock hold(m_Lock);
        for (Entry& entry : m_Entries) {
            if (entry.m_Module == module) {
                ++entry.m_Bindings;
                return true;
            }
        }
        try {
            m_Entries.push_back({module, 1});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Counts off one binding, and runs release when it was the library's last, under
    // the lock, so that a binding made meanwhile waits until the library is released.
    template <class Release>
    void Remove(HMODULE module, Release release) {
        CriticalSectionLock hold(m_Lock);
        for (auto entry = m_Entries.begin(); entry != m_Entries.end(); ++entry) {
            if (entry->m_Module == module) {
                if (--entry->m_Bindings == 0) {
                    m_Entries.erase(entry);
                    release();
                }
                return;
            }
        }
    }

private:
    struct Entry {
        HMODULE m_Module;
        long m_Bindings;
    };

    LibraryBindings() { InitializeCriticalSection(&m_Lock); }

    CRITICAL_SECTION m_Lock;
    std::vector<Entry> m_Entries;
};

}  // namespace

template <class PathChar>
QLN_DeviceInterface<PathChar>::QLN_DeviceInterface(QLN_NoLibrary)
    : m_Module(nullptr),
      m_FindDevices(nullptr),
      m_ConnectDevice(nullptr),
      m_RequestParamValues(nullptr),
      m_GetParamValue(nullptr),
      m_SetParamValue(nullptr),
      m_DisconnectDevice(nullptr),
      m_IsDeviceConnected(nullptr),
      m_ReleaseAll(nullptr),
      m_DeviceId() {}

template <class PathChar>
QLN_DeviceInterface<PathChar>::QLN_DeviceInterface(const PathChar* libraryPath) : QLN_DeviceInterface(QLN_NoLibrary()) {
    PathChar defaultPath[kModulePathChars + 16];
    if (!libraryPath) {
        if (!DefaultLibraryPath(defaultPath))
            return;
        libraryPath = defaultPath;
    }
    m_Module = LoadModule(libraryPath);
    if (!m_Module)
        return;
    if (!LibraryBindings::Instance().Add(m_Module)) {
        FreeLibrary(m_Module);
        m_Module = nullptr;
        return;
    }
    m_FindDevices = Resolve<QLN_FindDevicesFn>(m_Module, "QLN_FindDevices");
    m_ConnectDevice = Resolve<QLN_ConnectDeviceFn>(m_Module, "QLN_ConnectDevice");
    m_RequestParamValues = Resolve<QLN_RequestParamValuesFn>(m_Module, "QLN_RequestParamValues");
    m_GetParamValue = Resolve<QLN_GetParamValueFn>(m_Module, "QLN_GetParamValue");
    m_SetParamValue = Resolve<QLN_SetParamValueFn>(m_Module, "QLN_SetParamValue");
    m_DisconnectDevice = Resolve<QLN_DisconnectDeviceFn>(m_Module, "QLN_DisconnectDevice");
    m_IsDeviceConnected = Resolve<QLN_IsDeviceConnectedFn>(m_Module, "QLN_IsDeviceConnected");
    m_ReleaseAll = Resolve<QLN_ReleaseAllFn>(m_Module, "QLN_ReleaseAll");
}

template <class PathChar>
QLN_DeviceInterface<PathChar>::~QLN_DeviceInterface() {
    if (!m_Module)
        return;
    LibraryBindings::Instance().Remove(m_Module, [this] {
        if (m_ReleaseAll)
            m_ReleaseAll();
    });
    FreeLibrary(m_Module);
    m_Module = nullptr;
}

template <class PathChar>
void* QLN_DeviceInterface<PathChar>::DeletingDestructor(unsigned int flags) {
    this->~QLN_DeviceInterface();
    if (flags & 1)
        ::operator delete(this);
    return this;
}

// A forwarder answers -1 without the library or without its export: an
// unresolved export is never called.
template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::FindDevices(Variant& list) {
    return m_Module && m_FindDevices ? m_FindDevices(&list) : -1;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::ConnectDevice(const DeviceId& id, DeviceParamCallback callback, void* context) {
    m_DeviceId = id;
    return m_Module && m_ConnectDevice ? m_ConnectDevice(&id, callback, context) : -1;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::RequestParamValues(int32_t first, int32_t count) {
    return m_Module && m_RequestParamValues ? m_RequestParamValues(&m_DeviceId, first, count) : -1;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::GetParamValue(int32_t paramId, Variant& value) {
    return m_Module && m_GetParamValue ? m_GetParamValue(&m_DeviceId, paramId, &value) : -1;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::SetParamValue(int32_t paramId, const Variant& value) {
    return m_Module && m_SetParamValue ? m_SetParamValue(&m_DeviceId, paramId, &value) : -1;
}

template <class PathChar>
bool QLN_DeviceInterface<PathChar>::IsDeviceConnected() {
    return m_Module && m_IsDeviceConnected && m_IsDeviceConnected(&m_DeviceId) == 0;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::GetConnectedDevice(DeviceId& id) {
    if (!m_Module)
        return -1;
    id = m_DeviceId;
    return IsDeviceConnected() ? 0 : -3;
}

template <class PathChar>
int32_t QLN_DeviceInterface<PathChar>::DisconnectDevice() {
    return m_Module && m_DisconnectDevice ? m_DisconnectDevice(&m_DeviceId) : -1;
}

template class QLN_DeviceInterface<wchar_t>;
template class QLN_DeviceInterface<char>;
