#pragma once
// Shared by the engine's tests: values as the panel builds them, the fake library's
// controls, the driver's registry key, and an announce callback that records.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Engine/DeviceConnection.h"
#include "Engine/testlib/FakeQuillon.h"
#include "TestSupport/VariantValues.h"
#include "Variant/Variant.h"

namespace TS {

// The folder of the test program, with its trailing backslash.
inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring s(path, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

// The test's own hold on a fake library beside the program, to steer it and read
// what it recorded. The hold keeps the library loaded while bindings come and go.
class FakeLibrary {
public:
    explicit FakeLibrary(const wchar_t* file) : m_Module(LoadLibraryW((ProgramFolder() + file).c_str())) {
        Resolve(m_Reset, "Fake_Reset");
        Resolve(m_SetValue, "Fake_SetValue");
        Resolve(m_GetValue, "Fake_GetValue");
        Resolve(m_Report, "Fake_Report");
        Resolve(m_ReportDuring, "Fake_ReportDuring");
        Resolve(m_StopStorm, "Fake_StopStorm");
        Resolve(m_CallCount, "Fake_CallCount");
        Resolve(m_GetCall, "Fake_GetCall");
        Resolve(m_CallbackCount, "Fake_CallbackCount");
        Resolve(m_ThreadRunning, "Fake_ThreadRunning");
    }
    ~FakeLibrary() {
        if (m_Module)
            FreeLibrary(m_Module);
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    bool IsLoaded() const { return m_Module && m_Reset && m_ReportDuring && m_ThreadRunning; }

    // One connected device, values 100 + id for parameters 0 to 10, 7 for -2 and
    // -248, sets accepted.
    static FakeSetup DefaultSetup() {
        FakeSetup setup = {};
        setup.m_DeviceCount = 1;
        setup.m_FindResult = 1;
        setup.m_ListType = Variant::kBytes;
        setup.m_Connects = 1;
        return setup;
    }

    void Reset(const FakeSetup& setup) {
        m_Reset(&setup);
        for (int32_t id = 0; id < 11; ++id)
            SetValue(id, Int32(100 + id));
        SetValue(-2, Bool(true));
        SetValue(-248, Int32(7));
    }
    void SetValue(int32_t id, const Variant& value) { m_SetValue(id, &value); }
    Variant GetValue(int32_t id) const {
        Variant value;
        m_GetValue(id, &value);
        return value;
    }
    // From the library's thread; returns once the report has run.
    int32_t Report(int32_t id, const Variant& value) { return m_Report(id, &value, 1); }
    // The next get or accepted set of parameter during reports (id, value) before it returns.
    void ReportDuring(int32_t during, int32_t id, const Variant& value) { m_ReportDuring(during, id, &value); }
    int32_t StopStorm() { return m_StopStorm(); }
    int32_t CallbackCount() const { return m_CallbackCount(); }
    bool ThreadRunning() const { return m_ThreadRunning() != 0; }

    std::vector<FakeCall> Calls() const {
        std::vector<FakeCall> calls(m_CallCount());
        for (size_t i = 0; i < calls.size(); ++i)
            m_GetCall(static_cast<int32_t>(i), &calls[i]);
        return calls;
    }
    // The export names called, in order, with the parameter of the gets and sets:
    // "QLN_GetParamValue(3)".
    std::vector<std::string> CallNames() const {
        std::vector<std::string> names;
        for (const FakeCall& call : Calls()) {
            std::string name = call.m_Name;
            if (name == "QLN_GetParamValue" || name == "QLN_SetParamValue")
                name += "(" + std::to_string(call.m_ParamId) + ")";
            names.push_back(name);
        }
        return names;
    }

private:
    template <class Fn>
    void Resolve(Fn& fn, const char* name) {
        fn = m_Module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_Module, name))) : nullptr;
    }

    HMODULE m_Module;
    Fake_ResetFn m_Reset;
    Fake_SetValueFn m_SetValue;
    Fake_GetValueFn m_GetValue;
    Fake_ReportFn m_Report;
    Fake_ReportDuringFn m_ReportDuring;
    Fake_StopStormFn m_StopStorm;
    Fake_CallCountFn m_CallCount;
    Fake_GetCallFn m_GetCall;
    Fake_CallbackCountFn m_CallbackCount;
    Fake_ThreadRunningFn m_ThreadRunning;
};

// The driver's key in the running program's own registry view (64-bit in win64),
// removed again at the end.
class DriverRegistry {
public:
    DriverRegistry() : m_Path(std::wstring(kDriverRegistryPath) + L"\\" + kDriverRegistryKey) {}
    ~DriverRegistry() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_Path.c_str()); }

    // Writes the values given (null: removed).
    void Set(const wchar_t* softwarePath, const wchar_t* deviceInterfaceLib) {
        HKEY key;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        Write(key, L"SoftwarePath", softwarePath);
        Write(key, L"DeviceInterfaceLib", deviceInterfaceLib);
        RegCloseKey(key);
    }
    // SoftwarePath the test program's folder (without its trailing backslash).
    void SetLibrary(const wchar_t* file) {
        std::wstring folder = ProgramFolder();
        folder.pop_back();
        Set(folder.c_str(), file);
    }
    void Remove() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_Path.c_str()); }

private:
    static void Write(HKEY key, const wchar_t* name, const wchar_t* text) {
        if (!text) {
            RegDeleteValueW(key, name);
            return;
        }
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }

    std::wstring m_Path;
};

// An announce callback that records (identifier, value) from any thread; the context
// is the recorder.
class AnnounceRecorder {
public:
    static int Announce(void* context, unsigned id, const Variant* value) {
        auto* self = static_cast<AnnounceRecorder*>(context);
        std::lock_guard<std::mutex> hold(self->m_Lock);
        self->m_Calls.emplace_back(static_cast<int32_t>(id), *value);
        return 0;
    }

    std::vector<std::pair<int32_t, Variant>> Take() {
        std::lock_guard<std::mutex> hold(m_Lock);
        std::vector<std::pair<int32_t, Variant>> calls;
        calls.swap(m_Calls);
        return calls;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<int32_t, Variant>> m_Calls;
};

}  // namespace TS
