// Helpers of the RTP session and media connection tests: a transport named
// "UDP" whose sockets and connections only record what they are asked to do
// (so addresses outside loopback can be used without a datagram leaving),
// description builders, and a receiver of one session's callbacks.
#ifndef ZEL_RTP_SESSION_TEST_SUPPORT_H
#define ZEL_RTP_SESSION_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ZelConnection.h"
#include "ZelRtpSession.h"
#include "ZelTransportAddress.h"

namespace zelsessiontest {

struct RecordedSend
{
    std::string destination;  // socket-address text
    std::string bytes;
    bool rtcpSocket;
};

struct RecordingTransport;

struct RecordingSocket
{
    ZelTransportSocket base;
    RecordingTransport *transport;
    std::string local;
    bool rtcp;
    bool started = false;
    ZelTransportReceiver *receiver = nullptr;
};

struct RecordingConnection
{
    ZelTransportConnection base;
    RecordingSocket *socket;
    ZelSocketAddress remote;
};

// Everything is recorded under one mutex; failures are switched on by the
// test.
struct RecordingTransport
{
    ZelTransport base;
    std::mutex mutex;
    std::vector<std::string> socketsOpened;  // local address texts, in order
    std::vector<RecordedSend> sends;
    std::vector<std::string> connectionsMade;  // remote address texts
    int connectionsDestroyed = 0;
    int precedenceCalls = 0;
    std::atomic<bool> failSends{false};

    RecordingTransport();
    std::vector<RecordedSend> Sends()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sends;
    }
};

// One transport address on transport from "a.b.c.d:port" (marked default
// when asked).
void PushAddress(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const char *text,
                 bool isDefault = false);
std::string AddressText(const ZelSocketAddress *address);

// A description of one source type and profile with an RTP and an RTCP
// component on the given address lists (null: empty); with authentication
// (80-bit tag) on both components when protect is set.
void MakeDescription(ZelConnection *c, ZelUint32 sourceType, ZelUint32 profile,
                     const ZelVector_ZelTransportAddress *rtp, const ZelVector_ZelTransportAddress *rtcp,
                     bool protect);

// What one session reported.
struct Reports
{
    std::mutex mutex;
    std::vector<std::string> payloads;
    std::vector<ZelUint16> sequences;
    std::vector<ZelInt32> rtcpTypes;
    std::vector<std::string> byeReasons;
    std::atomic<int> errors{0};
    std::atomic<ZelUint32> lastErrorChannel{99};
    std::atomic<int> connectivity{0};
    std::atomic<int> connectivitySuccess{0};
    std::atomic<int> gathering{0};
    size_t RtpCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads.size();
    }
    size_t RtcpCount(ZelInt32 type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (ZelInt32 t : rtcpTypes)
            n += t == type;
        return n;
    }
};

// Callbacks that record into the Reports the session's owner points to.
void OnRtp(ZelRtpSession *session, const ZelRtpHeader *header, ZelDataBuffer *payload, ZelBool accepted,
           const ZelTransportPacketInfo *info);
void OnRtcp(ZelRtpSession *session, const ZelRtcpSubpacket *subpacket);
void OnError(ZelRtpSession *session, ZelUint32 status, ZelUint32 channel, ZelBool fatal);
void OnGathering(ZelRtpSession *session, ZelBool result);
void OnConnectivity(ZelRtpSession *session, ZelBool success);

// A plain RTP packet: version 2, the payload type, sequence number,
// timestamp and SSRC, then the payload.
std::string RtpPacket(ZelUint8 payloadType, ZelUint16 sequence, ZelUint32 timestamp, ZelUint32 ssrc,
                      const std::string &payload);

// Waits (yielding, up to 60 s on a loaded machine) for a state another
// thread reaches; whether it came.
template <class Predicate>
bool Eventually(Predicate predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A short yield first; then a poll that leaves the processor to the
    // threads being waited for, which matters on a small, busy machine.
    for (int polls = 0; !predicate(); polls++)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (polls < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

}  // namespace zelsessiontest

#endif  // ZEL_RTP_SESSION_TEST_SUPPORT_H
