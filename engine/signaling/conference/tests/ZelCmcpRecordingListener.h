// A membership listener for tests that writes one line per call (the slot
// and a short text of its payload) and notes whether two calls overlapped.
#ifndef ZEL_CMCP_RECORDING_LISTENER_H
#define ZEL_CMCP_RECORDING_LISTENER_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCmcpMembership.h"

namespace zelcmcptest {

struct Heard
{
    ZelCmcpMembershipListener base;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::atomic<int> inCall{0};
    std::atomic<bool> overlapped{false};

    Heard();
    void Add(const std::string &line);
    std::vector<std::string> Lines();
    void Clear();
};

}  // namespace zelcmcptest

#endif  // ZEL_CMCP_RECORDING_LISTENER_H
