// The device as the run-time audio filters and their pins see it. The class
// driver hands a filter or pin only its KSDEVICE; the device object in the
// KSDEVICE's Context implements this (it is the device's FilterHost and
// ControlHost too).
#pragma once

#include <ks.h>

#include "audio/StreamManager.h"
#include "filters/FilterHost.h"
#include "model/DeviceModel.h"

class AudioHost : public FilterHost {
public:
    // Null while the device has none.
    virtual DeviceModel* GetModel() const = 0;
    virtual StreamManager* GetStreamManager() const = 0;
    // NTDDI form of the running system's version.
    virtual ULONG GetOsVersion() = 0;
    // A rebuild of the audio endpoints is queued or running: audio pins are
    // refused meanwhile.
    virtual bool IsEndpointRebuildPending() const = 0;
    // Set by the rebuild from the moment it is queued until it has run.
    virtual void SetEndpointRebuildPending(bool pending) = 0;
    // The device's plug-and-play state lies past Started: a stop or removal
    // is pending or done, or the device is halted or powered down.
    virtual bool IsPastStarted() = 0;
    virtual bool IsClientStreamRunning() = 0;
    virtual bool IsAnyAudioPinActive() = 0;
    // A client stream or audio pin runs, or an external clock is selected.
    virtual bool IsDeviceBusy() = 0;

protected:
    ~AudioHost() = default;
};

// The audio filters' host; null before the device's Add has set it.
inline AudioHost* AudioHostOf(PKSDEVICE device) {
    return static_cast<AudioHost*>(FilterHostOf(device));
}
