/*
 * Turns the stream status word into host message selectors, filtered by how much the mode allows.
 */
#include "Streaming/StatusMessages.h"

#include <asio/Asio.h>

#include "controlfilter/ControlRequests.h"

namespace sorrel {

StatusMessages MessagesForStatus(uint32_t status, bool extendedMode, uint32_t extendedStatus) {
    struct Rule {
        uint32_t m_Bit;
        int m_Needs;  // 0 always, 1 extended mode, 2 extended mode with an extended status value
        long m_Selector;
    };
    static const Rule kRules[] = {
        {CTLSTREAMING_STATUS_BUFFER_SIZE_CHANGED, 0, kAsioResetRequest},
        {CTLSTREAMING_STATUS_RESET, 0, kAsioResetRequest},
        {CTLSTREAMING_STATUS_RATE_MISMATCH, 1, kMessageRateMismatch},
        {CTLSTREAMING_STATUS_CLOCK_LOST, 1, kMessageClockLost},
        {CTLSTREAMING_STATUS_STREAM_ERROR, 2, kMessageStreamError},
        {CTLSTREAMING_STATUS_OVERRUN, 2, kMessageOverrun},
        {CTLSTREAMING_STATUS_RENDER_ERROR, 2, kMessageRenderError},
        {CTLSTREAMING_STATUS_CAPTURE_ERROR, 2, kMessageCaptureError},
    };
    // The level is 0 outside the extended mode, 1 in it, and 2 in it with a non-zero extended
    // status. A rule applies when its need is at most the level.
    const int level = !extendedMode ? 0 : extendedStatus == 0 ? 1 : 2;
    StatusMessages messages = {};
    for (const Rule& rule : kRules) {
        if ((status & rule.m_Bit) != 0 && rule.m_Needs <= level) {
            // Each of the eight rules adds at most one selector, so the count never exceeds the
            // eight slots, and the order is the table's.
            messages.m_Selectors[messages.m_Count++] = rule.m_Selector;
        }
    }
    return messages;
}

}  // namespace sorrel
