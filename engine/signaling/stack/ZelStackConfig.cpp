#include "ZelStackConfig.h"

namespace {

const ZelTime kMillisecond = 1000000;
const ZelTime kSecond = 1000 * kMillisecond;

// The application may take one second less than the requester waits, so that
// its answer still arrives in time.
const ZelStackConfig kDefaults[2] = {
    // Stream transports: nothing is lost, so nothing is retransmitted,
    // acknowledged or retained.
    {0, 30 * kSecond, 5 * kSecond, 0, 0, 0, 0, 29 * kSecond, 0, 1, 20 * kMillisecond,
     ZEL_STACK_CONFIG_UNLIMITED_PACKET_SIZE, 16},
    // Datagram transports.
    {20 * kSecond, 30 * kSecond, 5 * kSecond, 2 * kSecond, 20 * kMillisecond, 5 * kSecond, 3, 29 * kSecond,
     30 * kSecond, 1, 20 * kMillisecond, 65536, 16},
};

}  // namespace

ZelStackConfig *ZelStackConfigConstructReliable(ZelStackConfig *config)
{
    *config = kDefaults[0];
    return config;
}

ZelStackConfig *ZelStackConfigConstructUnreliable(ZelStackConfig *config)
{
    *config = kDefaults[1];
    return config;
}
