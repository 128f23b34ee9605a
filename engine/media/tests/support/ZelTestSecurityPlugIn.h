// A security plug-in for tests and fuzzing: it keeps RTP and RTCP headers
// clear, flips every byte behind them and appends a fixed 10-byte tag, so a
// packet "authenticates" when it ends with the tag and decrypts back to the
// sent bytes. Each operation can be told to fail, and the calls are counted.
//
// One factory serves any number of sessions; the counters are atomics, as
// sessions call from socket-engine and timer threads.
#ifndef ZEL_TEST_SECURITY_PLUG_IN_H
#define ZEL_TEST_SECURITY_PLUG_IN_H

#include <atomic>
#include <string>
#include <vector>

#include "ZelSecurityPlugIn.h"

namespace zeltest {

#define ZEL_TEST_SECURITY_TAG "ZelTestTag"
#define ZEL_TEST_SECURITY_TAG_LENGTH 10u

struct TestSecurityFactory
{
    ZelSecurityFactory base;
    std::atomic<bool> failCreate{false};
    std::atomic<bool> failSetLocal{false};
    std::atomic<bool> failSetRemote{false};
    std::atomic<bool> failEncrypt{false};
    std::atomic<int> sessionsMade{0};
    std::atomic<int> sessionsDestroyed{0};
    std::atomic<int> localCryptoCalls{0};
    std::atomic<int> remoteCryptoCalls{0};
    std::atomic<int> sourcesAdded{0};
    std::atomic<int> localSourcesRemoved{0};
    std::atomic<int> remoteSourcesRemoved{0};
    std::atomic<int> decryptFailures{0};
    // The master-key lengths the last local crypto data carried.
    std::atomic<unsigned> lastSaltLength{0};
    std::atomic<unsigned> lastKeyLength{0};

    TestSecurityFactory();
};

// The protected form of a plain packet (what the plug-in would send), and
// back; Unprotect is false when the tag is missing.
std::string TestSecurityProtect(const std::string &plain, bool rtcp);
bool TestSecurityUnprotect(const std::string &wire, bool rtcp, std::string *plain);

}  // namespace zeltest

#endif  // ZEL_TEST_SECURITY_PLUG_IN_H
