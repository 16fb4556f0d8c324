#include "Streaming/StatusMessages.h"

#include <asio/Asio.h>

namespace sorrel {

StatusMessages MessagesForStatus(uint32_t status, bool extendedMode, uint32_t extendedStatus) {
    struct Rule {
        uint32_t m_Bit;
        int m_Needs;  // 0 always, 1 extended mode, 2 extended mode with an extended status value
        long m_Selector;
    };
    static const Rule kRules[] = {
        {kStatusBufferSizeChanged, 0, kAsioResetRequest}, {kStatusReset, 0, kAsioResetRequest},
        {kStatusRateMismatch, 1, kMessageRateMismatch},   {kStatusClockLost, 1, kMessageClockLost},
        {kStatusStreamError, 2, kMessageStreamError},     {kStatusOverrun, 2, kMessageOverrun},
        {kStatusRenderError, 2, kMessageRenderError},     {kStatusCaptureError, 2, kMessageCaptureError},
    };
    const int level = !extendedMode ? 0 : extendedStatus == 0 ? 1 : 2;
    StatusMessages messages = {};
    for (const Rule& rule : kRules) {
        if ((status & rule.m_Bit) != 0 && rule.m_Needs <= level) {
            messages.m_Selectors[messages.m_Count++] = rule.m_Selector;
        }
    }
    return messages;
}

}  // namespace sorrel
