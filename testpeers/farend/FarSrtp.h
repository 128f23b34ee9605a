// The far end's SRTP: a security factory for its RTP sessions that does no
// cryptography in this process. The engine's SRTP plug-in, which this
// program's framework starts, puts its own cipher and authenticator into
// libsrtp2 for the whole process; so each security session hands every
// packet to two srtppeer processes of its own (testpeers/srtppeer: Debian's
// libsrtp2 untouched), one protecting with this end's master key and one
// unprotecting with the key the peer announced. What the engine sends is
// then opened by a stock libsrtp2, and what it receives was made by one.
//
// Every packet either way is written to the log, one line each:
//   out|in P|C SSRC NUMBER BYTES-IN BYTES-OUT|ERR<status> CLEAR-HEX
// "out" protects (BYTES-IN the clear packet, BYTES-OUT the protected one),
// "in" unprotects (BYTES-IN as on the wire, BYTES-OUT as opened); P is RTP
// (NUMBER its sequence number), C is RTCP (NUMBER the SRTCP index, -1 when
// the packet is too short to carry one); CLEAR-HEX is the first 32 bytes of
// the clear packet ("-" when it could not be opened).
#ifndef FAREND_FAR_SRTP_H
#define FAREND_FAR_SRTP_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "ZelSecurityPlugIn.h"

struct FarSrtpCounts
{
    std::atomic<uint64_t> protectedRtp{0}, protectedRtcp{0}, unprotectedRtp{0}, unprotectedRtcp{0};
    std::atomic<uint64_t> protectFailures{0}, unprotectFailures{0}, beforeKeys{0};
};

struct FarSrtpFactory
{
    ZelSecurityFactory base;
    std::string program;  // the srtppeer program
    std::mutex logLock;
    FILE *log = nullptr;  // null: no packet log
    FarSrtpCounts counts;
    std::atomic<int> sessions{0};
    std::string suite;  // the last suite a session was keyed with
};

// program: the srtppeer to start; logPath empty: no packet log. False when
// the log cannot be written.
bool FarSrtpFactoryConstruct(FarSrtpFactory *factory, const std::string &program, const std::string &logPath);
// After every RTP session made from it is gone.
void FarSrtpFactoryDestruct(FarSrtpFactory *factory);
// The counts as a JSON object.
std::string FarSrtpCountsJson(FarSrtpFactory *factory);

#endif  // FAREND_FAR_SRTP_H
