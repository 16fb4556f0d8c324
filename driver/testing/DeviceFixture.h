// Test fixture: the driver loaded on a fresh machine, with helpers to plug
// in a Selkie and open control filters. Teardown removes what is left and
// fails on anything left behind (pool blocks, work items, devices, filters).
#pragma once

#include <kernel/Machine.h>
#include <ks/Client.h>
#include <ks/KsFixture.h>
#include <selkie/SelkieDevice.h>
#include <usbsim/Bus.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DriverSettings.h"
#include "device/DriverEntry.h"
#include "device/StreamingDevice.h"

constexpr char16_t kSelkieHardwareId[] = u"USB\\VID_2E9B&PID_0A47&MI_00";
constexpr char16_t kDelayKey[] =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Halvard\\Audio\\Drivers\\{5C1A7E20-93B4-4D6F-A2E8-0B7D4C9F1E36}";
constexpr char16_t kDelayValue[] = u"ExpectedCaptureCallbackDelay";

class DeviceFixture : public ks::KsFixture {
protected:
    DeviceFixture() {
        RequestedSampleRate = 44100;
        DefaultBufferSize = 512;
        m_Driver = kernel::CreateDriverObject(u"\\Driver\\Selkie");
        UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Selkie");
        EXPECT_EQ(DriverEntry(m_Driver, &path), STATUS_SUCCESS);
    }
    ~DeviceFixture() override {
        for (PKSFILTER filter : m_Filters) {
            ks::CloseFilter(filter);
        }
        if (m_KsDevice != nullptr) {
            kernel::RunUntilIdle();  // work the driver queued runs before the removal waits for it
            ks::RemoveDevice(m_KsDevice);
        }
        kernel::RunUntilIdle();
        ks::UnloadDriver(m_Driver);
    }

    // Plugs the simulated Selkie into a simulated bus of m_Speed and adds the
    // driver's device above the port's device object, named by `ids`.
    NTSTATUS Plug(std::initializer_list<std::u16string> ids = {kSelkieHardwareId}) {
        m_Bus = std::make_unique<usbsim::Bus>(m_Speed);
        m_Bus->Plug(m_Selkie);
        kernel::SetHardwareIds(m_Bus->pdo(), ids);
        return ks::AddDevice(m_Driver, m_Bus->pdo(), &m_KsDevice);
    }
    void PlugAndStart() {
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        ASSERT_EQ(ks::StartDevice(m_KsDevice), STATUS_SUCCESS);
    }
    void Unplug() {
        ks::RemoveDevice(m_KsDevice);
        m_KsDevice = nullptr;
    }
    StreamingDevice* Device() const { return StreamingDevice::FromKsDevice(m_KsDevice); }
    // Makes the USB engine's next starts fail as a device that cannot be set
    // up would: the Selkie leaves the bus, so its descriptors cannot be read
    // (the start fails with STATUS_DEVICE_DATA_ERROR). STATUS_SUCCESS plugs
    // it back in.
    void SetEngineStartStatus(NTSTATUS status) {
        if (NT_SUCCESS(status)) {
            m_Bus->Plug(m_Selkie);
        } else {
            m_Bus->Unplug();
        }
    }
    PKSFILTERFACTORY ControlFactory() const { return ks::FilterFactories(m_KsDevice).at(0); }
    PKSFILTER OpenControl() {
        PKSFILTER filter = nullptr;
        EXPECT_EQ(ks::OpenFilter(ControlFactory(), &filter), STATUS_SUCCESS);
        if (filter != nullptr) {
            m_Filters.push_back(filter);
        }
        return filter;
    }
    void CloseControl(PKSFILTER filter) {
        for (auto it = m_Filters.begin(); it != m_Filters.end(); ++it) {
            if (*it == filter) {
                m_Filters.erase(it);
                break;
            }
        }
        ks::CloseFilter(filter);
    }

    PDRIVER_OBJECT m_Driver = nullptr;
    usbsim::Speed m_Speed = usbsim::Speed::Full;
    selkie::SelkieDevice m_Selkie;
    std::unique_ptr<usbsim::Bus> m_Bus;  // destroyed before the device it carries
    PKSDEVICE m_KsDevice = nullptr;
    std::vector<PKSFILTER> m_Filters;
};
