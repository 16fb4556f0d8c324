#pragma once
// The driver's stream status word and the host messages it turns into.
// The word's bits are the control filter's (CTLSTREAMING_STATUS_*).
#include <cstdint>

namespace sorrel {

// Driver-specific asioMessage selectors of the extended mode.
enum : long {
    kMessageStreamError = 201,
    kMessageOverrun = 204,
    kMessageRenderError = 205,
    kMessageCaptureError = 206,
    kMessageDeviceGone = 207,
    kMessageRateMismatch = 208,
    kMessageClockLost = 209,
};

struct StatusMessages {
    long m_Selectors[8];
    uint32_t m_Count;
};

// The messages for a status word, in the order they go to the host. The
// extended mode adds the driver-specific ones; a non-zero extended status
// value adds those of stream errors too.
StatusMessages MessagesForStatus(uint32_t status, bool extendedMode, uint32_t extendedStatus);

}  // namespace sorrel
