// The one product model of this driver: the Selkie, 4 line inputs and 4 line
// outputs at 48 kHz, one MIDI port each way, one (internal) clock source.
// The model embeds its USB engine by value after the base fields.
#pragma once

#include "model/DeviceModel.h"
#include "usb/UsbEngine.h"

class SelkieDeviceModel : public DeviceModel {
public:
    // Called by the device's Add at passive level.
    SelkieDeviceModel(DeviceContext deviceContext, ULONG captureCallbackDelay);
    ~SelkieDeviceModel() override;

    const WCHAR* GetHardwareId() override;                               // 10
    LONG GetClockSources(CTLSTREAMING_CLOCK_SOURCES* sources) override;  // 23
    NTSTATUS SelectClockSource(LONG index) override;                     // 24
    UsbEngine* GetEngine() override;                                     // 47
    UsbEngine* GetEngine() const override;                               // 48

private:
    // mutable: slot 48 hands out the same engine from a const model.
    mutable UsbEngine m_Engine;
};
