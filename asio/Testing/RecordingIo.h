#pragma once
// Device I/O for tests: forwards to the system's (the simulated machine) and
// notes every request; chosen requests can be refused before they reach the
// device, and opens of chosen paths can fail.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Client/ControlFilterClient.h"

namespace sorrel {
namespace testing {

struct SentRequest {
    HANDLE m_Device;
    CTL_SET_ID m_Set;
    ULONG m_Id;
    ULONG m_Flags;
    DWORD m_InputLength;
    DWORD m_OutputLength;
    unsigned m_CallerBits;
};

class RecordingIo final : public IDeviceIo {
public:
    HANDLE Open(const char* path) override {
        if (m_FailOpen.count(path) != 0) {
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE handle = SystemDeviceIo().Open(path);
        if (handle != INVALID_HANDLE_VALUE) {
            m_Paths[handle] = path;
        }
        return handle;
    }
    bool Control(HANDLE handle, DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                 unsigned callerBits) override {
        SentRequest sent = {handle, {}, 0, 0, inputLength, outputLength, callerBits};
        if (inputLength >= sizeof(KsPropertyHeader)) {
            const auto* header = static_cast<const KsPropertyHeader*>(input);
            sent.m_Set = header->Set;
            sent.m_Id = header->Id;
            sent.m_Flags = header->Flags;
        }
        m_Sent.push_back(sent);
        if (m_Refused.count({m_Paths[handle], {sent.m_Set == kCtlDeviceSet ? 0 : 1, sent.m_Id}}) != 0) {
            return false;
        }
        return SystemDeviceIo().Control(handle, code, input, inputLength, output, outputLength, callerBits);
    }
    void Close(HANDLE handle) override {
        m_Paths.erase(handle);
        SystemDeviceIo().Close(handle);
    }

    // Requests of the device set (or the streaming set) with this id on this
    // path fail without reaching the device.
    void RefuseDevice(const std::string& path, ULONG id) { m_Refused.insert({path, {0, id}}); }
    void RefuseStreaming(const std::string& path, ULONG id) { m_Refused.insert({path, {1, id}}); }
    void FailOpen(const std::string& path) { m_FailOpen.insert(path); }

    std::vector<SentRequest> m_Sent;

private:
    std::map<HANDLE, std::string> m_Paths;
    std::set<std::pair<std::string, std::pair<int, ULONG>>> m_Refused;
    std::set<std::string> m_FailOpen;
};

}  // namespace testing
}  // namespace sorrel
