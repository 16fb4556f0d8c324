// Test fixture: a started Selkie whose MIDI configuration has client ports
// (output and input identifiers -1, 0, -1: client port 0 is router port 0,
// the device's cable, and client port 1 is router port 2, which the device
// lacks), and clients of the control filter that reach it through
// user handles as a process does, with requests and buffers in registered
// user memory. Reads may be left pending.
#pragma once

#include <kernel/Machine.h>
#include <ks/UserIo.h>

#include <cstring>
#include <vector>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "control/ClientMidi.h"
#include "control/ControlFilter.h"
#include "control/ControlTypes.h"
#include "testing/AudioEndpointFixture.h"

class MidiClientFixture : public AudioEndpointFixture {
protected:
    static constexpr size_t kArenaBytes = 1 << 20;

    MidiClientFixture() {
#ifdef __linux__
        // Below 4 GB, where a 32-bit process's buffers lie.
        void* low = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        m_Arena = low != MAP_FAILED ? static_cast<UCHAR*>(low) : nullptr;
#else
        m_Owned.resize(kArenaBytes);
        m_Arena = m_Owned.data();
#endif
        kernel::RegisterUserBuffer(m_Arena, kArenaBytes, true);
    }
    ~MidiClientFixture() override {
#ifdef __linux__
        munmap(m_Arena, kArenaBytes);
#endif
    }

    void SetUp() override {
        PlugAndStart();
        if (m_ClientPorts) {
            static const WCHAR* const names[] = {u"Selkie", u"Client A", u"Client B"};
            static const LONG ids[] = {-1, 0, -1};
            static const ULONG values[] = {0, 0, 0};
            const MidiConfiguration configuration = {2, 3, names, ids, 3, names, ids, values};
            ASSERT_EQ(Device()->GetModel()->SetMidiConfiguration(configuration), S_OK);
        }
    }
    void TearDown() override {
        for (ks::UserHandle handle : m_Handles) {
            ks::CloseHandle(handle);
        }
        m_Handles.clear();
        kernel::RunUntilIdle();
    }

    ks::UserHandle OpenClient() {
        ks::UserHandle handle = nullptr;
        EXPECT_EQ(ks::OpenPath(ks::FactoryInterfacePaths(ControlFactory()).at(0), &handle), STATUS_SUCCESS);
        if (handle != nullptr) {
            m_Handles.push_back(handle);
        }
        return handle;
    }
    void CloseClient(ks::UserHandle handle) {
        for (auto it = m_Handles.begin(); it != m_Handles.end(); ++it) {
            if (*it == handle) {
                m_Handles.erase(it);
                break;
            }
        }
        ks::CloseHandle(handle);
    }
    static ClientMidi& Midi(ks::UserHandle handle) {
        return ControlFilter::FromKsFilter(ks::FilterOfHandle(handle))->Midi();
    }

    // Zeroed user memory that stays valid for the test.
    UCHAR* UserBlock(size_t bytes) {
        bytes = (bytes + 15) & ~size_t(15);
        if (m_Used + bytes > kArenaBytes) {
            m_Used = 0;  // reused from the start: the fuzz test's blocks are short-lived
        }
        UCHAR* block = m_Arena + m_Used;
        m_Used += bytes;
        std::memset(block, 0, bytes);
        return block;
    }

    // One IOCTL_KS_PROPERTY through user memory; `data` is the caller's
    // user block (it receives a pending read's result later).
    NTSTATUS Request(ks::UserHandle handle, const void* request, ULONG requestLength, UCHAR* data, ULONG dataLength,
                     ULONG bits = 64, ULONG* returned = nullptr) {
        UCHAR* userRequest = UserBlock(requestLength);
        std::memcpy(userRequest, request, requestLength);
        ULONG bytes = 0;
        const NTSTATUS status = ks::DeviceIoControl(handle, IOCTL_KS_PROPERTY, userRequest, requestLength, data,
                                                    dataLength, &bytes, bits == 32, false);
        if (returned != nullptr) {
            *returned = bytes;
        }
        return status;
    }
    NTSTATUS Set(ks::UserHandle handle, ULONG id, ULONG value, ULONG bits = 64) {
        KSPROPERTY property{KSPROPSETID_CtlMidi, id, KSPROPERTY_TYPE_SET};
        UCHAR* data = UserBlock(sizeof(value));
        std::memcpy(data, &value, sizeof(value));
        return Request(handle, &property, sizeof(property), data, sizeof(value), bits);
    }
    ULONG Get(ks::UserHandle handle, ULONG id, NTSTATUS* status = nullptr) {
        KSPROPERTY property{KSPROPSETID_CtlMidi, id, KSPROPERTY_TYPE_GET};
        UCHAR* data = UserBlock(sizeof(ULONG));
        const NTSTATUS result = Request(handle, &property, sizeof(property), data, sizeof(ULONG));
        if (status != nullptr) {
            *status = result;
        }
        ULONG value;
        std::memcpy(&value, data, sizeof(value));
        return value;
    }
    NTSTATUS Write(ks::UserHandle handle, ULONG slot, const UCHAR* buffer, ULONG length, ULONG bits = 64) {
        CTLMIDI_WRITE write{};
        write.Slot = slot;
        write.Buffer = reinterpret_cast<ULONG_PTR>(buffer);
        write.Length = length;
        KSPROPERTY property{KSPROPSETID_CtlMidi, KSPROPERTY_CTLMIDI_WRITE, KSPROPERTY_TYPE_SET};
        UCHAR* data = UserBlock(sizeof(write));
        std::memcpy(data, &write, sizeof(write));
        return Request(handle, &property, sizeof(property), data, sizeof(write), bits);
    }
    // A read whose result lands in `result` (a user block) when it completes.
    NTSTATUS Read(ks::UserHandle handle, ULONG slot, UCHAR* buffer, ULONG length, UCHAR* result, ULONG bits = 64) {
        KSP_CTLMIDI_READ read{};
        read.Property = {CTLSET_MIDI, KSPROPERTY_CTLMIDI_READ, KSPROPERTY_TYPE_GET};
        read.Slot = slot;
        read.Buffer = reinterpret_cast<ULONG_PTR>(buffer);
        read.Length = length;
        return Request(handle, &read, sizeof(read), result, sizeof(CTLMIDI_READ_RESULT), bits);
    }
    static CTLMIDI_READ_RESULT ResultOf(const UCHAR* block) {
        CTLMIDI_READ_RESULT result;
        std::memcpy(&result, block, sizeof(result));
        return result;
    }

    bool m_ClientPorts = true;
    std::vector<ks::UserHandle> m_Handles;
    UCHAR* m_Arena = nullptr;
    std::vector<UCHAR> m_Owned;
    size_t m_Used = 0;
};
