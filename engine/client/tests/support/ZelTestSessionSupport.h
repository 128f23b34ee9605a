// Media connections for tests and the fuzz target: a connection of one
// source type on an ephemeral UDP port of 127.0.0.1, whose receive list
// (and, set on the connection as a peer's answer would, the peer's list)
// names the formats the session resolves payload types against.
#ifndef ZEL_TEST_SESSION_SUPPORT_H
#define ZEL_TEST_SESSION_SUPPORT_H

#include <string>
#include <vector>

#include "ZelClientMediaSession.h"
#include "ZelSocketTimerLoop.h"
#include "ZelUdpTransport.h"

namespace zeltest {

// One payload format; apt >= 0 makes it the "rtx" of that type.
struct TestFormat
{
    ZelUint32 payloadType;
    std::string name;
    int apt = -1;
    ZelUint32 clockRate = 90000;
    // The payload types a RED format holds, oldest first.
    std::vector<ZelUint32> bindings = {};
};

// SRTP on both components of a description: AES-CM-128 with HMAC-SHA1 and
// a tag of tagBits (0: none), and, when given, the 30 bytes of master key
// and salt (a local connection makes its own).
struct TestCrypto
{
    ZelUint32 tagBits = 0;
    std::string keyAndSalt;
};

// The formats the receiver, sender and fuzz tests negotiate: 96 and 97
// "TEST" with "rtx" 98 and 99, and "ulpfec" 100.
std::vector<TestFormat> StandardTestFormats();

// The UDP transport the connections' sockets live on, with the socket
// engine's thread. Outlives the sessions that use it.
struct TestTransport
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    bool ok = false;
    TestTransport();
    ~TestTransport();
    TestTransport(const TestTransport &) = delete;
    TestTransport &operator=(const TestTransport &) = delete;
    ZelTransport *Get() { return ZelUdpTransportGetTransport(&udp); }
};

// Adds the type's connection receiving formats; null when it cannot be made.
// Under ZEL_PROFILE_AVPF its RTCP session sends NACKs and FIRs.
ZelMediaConnection *AddTestConnection(ZelClientMediaSession *session, TestTransport *transport, ZelUint32 sourceType,
                                      const std::vector<TestFormat> &formats, ZelUint32 profile = ZEL_PROFILE_AVP,
                                      const TestCrypto &crypto = {});
// The local port of the type's connection, channel 0 RTP and 1 RTCP; 0
// when there is none.
ZelUint16 TestConnectionPort(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 channel);
// Gives the type's connection a peer on 127.0.0.1 at the two ports that
// receives formats, as a peer's answer in a session update would.
bool AimTestConnection(ZelClientMediaSession *session, TestTransport *transport, ZelUint32 sourceType,
                       ZelUint16 rtpPort, ZelUint16 rtcpPort, const std::vector<TestFormat> &formats,
                       ZelUint32 profile = ZEL_PROFILE_AVP, const TestCrypto &crypto = {});
// The master key and salt the type's connection protects with, as the 30
// bytes an SDP crypto attribute carries; empty without SRTP.
std::string TestConnectionKeyAndSalt(ZelClientMediaSession *session, ZelUint32 sourceType);
// Stores formats as the peer's receive list of the type's connection, as the
// connection keeps a peer's description once its transport runs.
bool SetPeerFormats(ZelClientMediaSession *session, ZelUint32 sourceType, const std::vector<TestFormat> &formats);

}  // namespace zeltest

#endif  // ZEL_TEST_SESSION_SUPPORT_H
