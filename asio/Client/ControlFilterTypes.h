#pragma once
// The control filter's requests as the ASIO driver sends them: the layouts every
// client shares, with the names this driver uses. The I/O control code is the
// system's (ks.h, where the requests are sent).
#include <windows.h>

#include <cstdint>

#include "controlfilter/ControlRequests.h"

namespace sorrel {

constexpr ULONG kKsPropertyTypeGet = CTL_PROPERTY_GET;
constexpr ULONG kKsPropertyTypeSet = CTL_PROPERTY_SET;

constexpr CTL_SET_ID kCtlDeviceSet = CTLSET_DEVICE;
constexpr CTL_SET_ID kCtlStreamingSet = CTLSET_STREAMING;

typedef CTL_PROPERTY KsPropertyHeader;

// A device has at most this many channels per direction: the slots of a block.
constexpr uint32_t kDeviceChannels = kClientChannels;

}  // namespace sorrel
