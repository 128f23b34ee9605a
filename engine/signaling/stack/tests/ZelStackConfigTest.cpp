// The two transaction configurations.
#include <gtest/gtest.h>

#include "ZelStackConfig.h"

namespace {

TEST(ZelStackConfigTest, GivesTheDefaultsOfEachKindOfTransport)
{
    const ZelTime ms = 1000000, s = 1000 * ms;
    ZelStackConfig r, u;
    ASSERT_EQ(ZelStackConfigConstructReliable(&r), &r);
    ASSERT_EQ(ZelStackConfigConstructUnreliable(&u), &u);
    struct
    {
        const char *field;
        ZelInt64 reliable, unreliable, gotReliable, gotUnreliable;
    } rows[] = {
        {"retransmitWindow", 0, 20 * s, r.retransmitWindow, u.retransmitWindow},
        {"requestTimeout", 30 * s, 30 * s, r.requestTimeout, u.requestTimeout},
        {"slowResponseThreshold", 5 * s, 5 * s, r.slowResponseThreshold, u.slowResponseThreshold},
        {"initialRtt", 0, 2 * s, r.initialRtt, u.initialRtt},
        {"minRetransmitTimeout", 0, 20 * ms, r.minRetransmitTimeout, u.minRetransmitTimeout},
        {"maxRetransmitTimeout", 0, 5 * s, r.maxRetransmitTimeout, u.maxRetransmitTimeout},
        {"maxRetransmissions", 0, 3, r.maxRetransmissions, u.maxRetransmissions},
        {"applicationTimeout", 29 * s, 29 * s, r.applicationTimeout, u.applicationTimeout},
        {"responseRetention", 0, 30 * s, r.responseRetention, u.responseRetention},
        {"compact", 1, 1, r.compact, u.compact},
        {"sendDelay", 20 * ms, 20 * ms, r.sendDelay, u.sendDelay},
        {"maxPacketSize", 0xFFFFFFFFll, 65536, r.maxPacketSize, u.maxPacketSize},
        {"maxMessagesPerPacket", 16, 16, r.maxMessagesPerPacket, u.maxMessagesPerPacket},
    };
    for (const auto &row : rows)
    {
        EXPECT_EQ(row.gotReliable, row.reliable) << row.field;
        EXPECT_EQ(row.gotUnreliable, row.unreliable) << row.field;
    }
}

}  // namespace
