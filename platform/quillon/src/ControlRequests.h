#pragma once
// What the library sends the driver's control filter: the property and event
// sets it uses, in the layouts the filter takes from a process of this build's
// bitness. The request layouts are the control filter's own; the I/O control
// codes and the event data are the system's, from its kernel-streaming header.
#include <windows.h>
// ks.h takes CTL_CODE and the device types from here.
#include <winioctl.h>
#include <ks.h>

#include <cstddef>
#include <cstdint>

#include "controlfilter/ControlRequests.h"

namespace quillon {
namespace control {

constexpr uint32_t kGet = CTL_PROPERTY_GET;
constexpr uint32_t kSet = CTL_PROPERTY_SET;

// Event sets share their property sets' identifiers.
constexpr CTL_SET_ID kDeviceSet = CTLSET_DEVICE;
constexpr CTL_SET_ID kStreamingSet = CTLSET_STREAMING;
constexpr CTL_SET_ID kParameterSet = CTLSET_PARAMETER;

// Items of the device set.
constexpr uint32_t kVersions = KSPROPERTY_CTLDEVICE_VERSIONS;
constexpr uint32_t kSampleRate = KSPROPERTY_CTLDEVICE_SAMPLE_RATE;
constexpr uint32_t kBufferSize = KSPROPERTY_CTLDEVICE_BUFFER_SIZE;
constexpr uint32_t kNotificationEvent = KSPROPERTY_CTLDEVICE_NOTIFICATION_EVENT;
constexpr uint32_t kReleaseNotificationEvent = KSPROPERTY_CTLDEVICE_RELEASE_NOTIFICATION_EVENT;
constexpr uint32_t kStreamRunning = KSPROPERTY_CTLDEVICE_STREAM_RUNNING;
constexpr uint32_t kClockState = KSPROPERTY_CTLDEVICE_CLOCK_STATE;
constexpr uint32_t kClockSource = KSPROPERTY_CTLDEVICE_CLOCK_SOURCE;
constexpr uint32_t kClockDescriptor = KSPROPERTY_CTLDEVICE_CLOCK_DESCRIPTOR;
constexpr uint32_t kRateState = KSPROPERTY_CTLDEVICE_RATE_STATE;
constexpr uint32_t kRateEntry = KSPROPERTY_CTLDEVICE_RATE_ENTRY;
constexpr uint32_t kEngineFlag = KSPROPERTY_CTLDEVICE_ENGINE_FLAG;
// Items of the streaming set.
constexpr uint32_t kLatencies = KSPROPERTY_CTLSTREAMING_LATENCIES;
constexpr uint32_t kBufferSizes = KSPROPERTY_CTLSTREAMING_BUFFER_SIZES;
// The one event of the device set and of the parameter set.
constexpr uint32_t kChangedEvent = KSEVENT_CTLDEVICE_CHANGED;

typedef CTL_PROPERTY Property;
typedef KSP_CTLINDEX IndexedProperty;
typedef CTLDEVICE_VERSIONS Versions;
typedef CTLDEVICE_CLOCK_INFO ClockInfo;
typedef CTLDEVICE_RATE_STATE RateState;
typedef CTLDEVICE_RATE_ENTRY RateEntry;
typedef CTLSTREAMING_LATENCIES Latencies;
typedef CTLSTREAMING_BUFFER_SIZES BufferSizes;
typedef CTLDEVICE_CLOCK_DESCRIPTOR ClockDescriptor;

// What the filter takes as an event handle's data: 32 bytes with the handle at
// 8 from a 64-bit process, 16 bytes with the handle at 4 from a 32-bit one.
static_assert(sizeof(KSEVENTDATA) == 4 * sizeof(void*) && offsetof(KSEVENTDATA, EventHandle.Event) == sizeof(void*),
              "KSEVENTDATA");

}  // namespace control
}  // namespace quillon
