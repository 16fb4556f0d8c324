/*
 * Checks which selectors, and in what order, each status word yields in each mode.
 */
#include "Streaming/StatusMessages.h"

#include <asio/Asio.h>
#include <gtest/gtest.h>

#include <vector>

namespace sorrel {
namespace {

std::vector<long> Messages(uint32_t status, bool extended, uint32_t extendedStatus) {
    const StatusMessages messages = MessagesForStatus(status, extended, extendedStatus);
    return std::vector<long>(messages.m_Selectors, messages.m_Selectors + messages.m_Count);
}

TEST(StatusMessages, BitsBecomeMessagesInOrderByMode) {
    struct Case {
        uint32_t m_Status;
        bool m_Extended;
        uint32_t m_ExtendedStatus;
        std::vector<long> m_Expected;
    };
    // With the extended mode, 0x0F gives nothing when the extended status is zero and all four
    // error selectors when it is not. 0x100 matches no rule. Without the extended mode, even 0xFF
    // gives only the two reset requests.
    const Case cases[] = {
        {0x30, false, 0, {kAsioResetRequest, kAsioResetRequest}},
        {0xFF, false, 1, {kAsioResetRequest, kAsioResetRequest}},
        {0xC0, true, 0, {208, 209}},
        {0x0F, true, 0, {}},
        {0x0F, true, 1, {201, 204, 205, 206}},
        {0xFF, true, 7, {kAsioResetRequest, kAsioResetRequest, 208, 209, 201, 204, 205, 206}},
        {0x100, true, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Messages(c.m_Status, c.m_Extended, c.m_ExtendedStatus), c.m_Expected) << std::hex << c.m_Status;
    }
}

}  // namespace
}  // namespace sorrel
