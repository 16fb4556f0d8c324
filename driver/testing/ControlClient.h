// Test fixture: a client of the control filter as a user-mode program is one,
// through the machine's C interface, on a fresh machine with the driver
// loaded and one Selkie plugged in. Requests and data travel in user memory
// that the fixture registers with the machine (what a process's committed
// pages are in win64), in the 64-bit or the 32-bit form.
#pragma once

#include <kernel/Machine.h>
#include <ks/Client.h>
#include <ks/KsFixture.h>
#include <ks/UserIo.h>
#include <machine/SelkieMachine.h>

#include <cstring>
#include <string>
#include <vector>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "control/ControlFilter.h"
#include "core/DriverSettings.h"
#include "model/DeviceModel.h"

class ControlClientFixture : public ks::KsFixture {
protected:
    static constexpr size_t kArenaBytes = 1 << 20;
    static constexpr size_t kRequestSlot = 0;
    static constexpr size_t kDataSlot = 4096;
    static constexpr size_t kFreeSpace = 65536;  // the rest is handed out by UserBlock

    ControlClientFixture() {
        RequestedSampleRate = 44100;
        DefaultBufferSize = 512;
#ifdef __linux__
        // Below 4 GB, where a 32-bit process's buffers lie.
        void* low = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        m_Arena = low != MAP_FAILED ? static_cast<UCHAR*>(low) : nullptr;
#else
        m_Owned.resize(kArenaBytes);
        m_Arena = m_Owned.data();
#endif
        kernel::RegisterUserBuffer(m_Arena, kArenaBytes, true);
        EXPECT_EQ(SelkieMachine_Start(0), 0);
        EXPECT_EQ(SelkieMachine_PlugSelkie(&m_Device), 0);
        char path[260] = {};
        EXPECT_EQ(SelkieMachine_GetDevicePath(m_Device, path, sizeof(path)), 0);
        m_Path = path;
        kernel::RunUntilIdle();
    }
    ~ControlClientFixture() override {
        for (SelkieMachineHandle handle : m_Handles) {
            SelkieMachine_CloseHandle(handle);
        }
        kernel::RunUntilIdle();
        EXPECT_EQ(SelkieMachine_Stop(), 0);
        EXPECT_EQ(MachineProblems(), "");
#ifdef __linux__
        munmap(m_Arena, kArenaBytes);
#endif
    }

    // Whether user memory can stand for a 32-bit process's memory here.
    bool ArenaBelow4GB() const {
        return reinterpret_cast<ULONG_PTR>(m_Arena) + kArenaBytes <= 0xFFFFFFFFull;
    }

    static std::string MachineProblems() {
        std::string text(SelkieMachine_Problems(nullptr, 0), '\0');
        SelkieMachine_Problems(&text[0], static_cast<uint32_t>(text.size()));
        text.resize(text.size() - 1);
        return text;
    }

    SelkieMachineHandle Open() {
        SelkieMachineHandle handle = nullptr;
        EXPECT_EQ(SelkieMachine_OpenDevice(m_Path.c_str(), &handle), 0);
        if (handle != nullptr) {
            m_Handles.push_back(handle);
        }
        return handle;
    }
    void Close(SelkieMachineHandle handle) {
        for (auto it = m_Handles.begin(); it != m_Handles.end(); ++it) {
            if (*it == handle) {
                m_Handles.erase(it);
                break;
            }
        }
        EXPECT_EQ(SelkieMachine_CloseHandle(handle), 0);
    }
    // The instance behind a handle, for what only the driver can tell.
    static ControlFilter* Instance(SelkieMachineHandle handle) {
        return ControlFilter::FromKsFilter(ks::FilterOfHandle(reinterpret_cast<ks::UserHandle>(handle)));
    }
    static PKSFILTER Filter(SelkieMachineHandle handle) {
        return ks::FilterOfHandle(reinterpret_cast<ks::UserHandle>(handle));
    }
    ULONG DeviceChanges(SelkieMachineHandle handle) {
        return ks::GeneratedEvents(Filter(handle), KSPROPSETID_CtlDevice, KSEVENT_CTLDEVICE_CHANGED);
    }

    // Zeroed user memory beyond the request and data slots.
    UCHAR* UserBlock(size_t bytes) {
        bytes = (bytes + 15) & ~size_t(15);
        if (m_Used + bytes > kArenaBytes - kFreeSpace) {
            ADD_FAILURE() << "the fixture's user memory is used up";
            return nullptr;
        }
        UCHAR* block = m_Arena + kFreeSpace + m_Used;
        m_Used += bytes;
        std::memset(block, 0, bytes);
        return block;
    }

    // One IOCTL_KS_PROPERTY with the request and data copied through user memory.
    NTSTATUS Request(SelkieMachineHandle handle, const void* request, ULONG requestLength, void* data, ULONG dataLength,
                     ULONG bits = 64, ULONG* returned = nullptr) {
        UCHAR* userRequest = m_Arena + kRequestSlot;
        UCHAR* userData = m_Arena + kDataSlot;
        std::memcpy(userRequest, request, requestLength);
        if (dataLength != 0) {
            std::memcpy(userData, data, dataLength);
        }
        uint32_t bytes = 0;
        const NTSTATUS status =
            SelkieMachine_DeviceIoControl(handle, IOCTL_KS_PROPERTY, userRequest, requestLength,
                                          dataLength != 0 ? userData : nullptr, dataLength, &bytes, bits);
        if (dataLength != 0) {
            std::memcpy(data, userData, dataLength);
        }
        if (returned != nullptr) {
            *returned = bytes;
        }
        return status;
    }
    template <class T>
    NTSTATUS Get(SelkieMachineHandle handle, const GUID& set, ULONG id, T* value, ULONG bits = 64) {
        KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
        return Request(handle, &property, sizeof(property), value, sizeof(T), bits);
    }
    template <class T>
    NTSTATUS GetIndexed(SelkieMachineHandle handle, const GUID& set, ULONG id, ULONG index, T* value, ULONG bits = 64) {
        KSP_CTLINDEX property{{CtlSetId(set), id, KSPROPERTY_TYPE_GET}, index, 0};
        return Request(handle, &property, sizeof(property), value, sizeof(T), bits);
    }
    template <class T>
    NTSTATUS Set(SelkieMachineHandle handle, const GUID& set, ULONG id, T value, ULONG bits = 64) {
        KSPROPERTY property{set, id, KSPROPERTY_TYPE_SET};
        return Request(handle, &property, sizeof(property), &value, sizeof(T), bits);
    }
    NTSTATUS Streaming(SelkieMachineHandle handle, ULONG id, ULONG value = 1, ULONG bits = 64) {
        return Set(handle, KSPROPSETID_CtlStreaming, id, value, bits);
    }

    uint32_t m_Device = 0;
    std::string m_Path;
    std::vector<SelkieMachineHandle> m_Handles;
    UCHAR* m_Arena = nullptr;
    std::vector<UCHAR> m_Owned;
    size_t m_Used = 0;
};
