// ZelAba: the automatic bandwidth adjustment of one client media session,
// at both ends of its RTP streams.
//
// Receiver side: every received packet with a TFRC element feeds the
// loss-event tracker (session sequence numbers) and the delay-difference
// tracker; at most once per round-trip time (at most every 0.5 s apart from
// that cap), or at once when a new loss event begins, the receiver estimator
// computes the rate the sender should use and the feedback callback hands
// it to the owner, who sends it over RTCP. Nothing is fed back during the
// first second after construction or reset.
//
// Sender side: a received feedback gives the round-trip time from its
// echoed send time, and a second estimator, fed with the receiver's
// measurements, gives the local send rate.
//
// Also numbers the session's outgoing packets (24-bit session sequence) and
// gives the RTT that every sent TFRC element carries.
//
// Embedded in its owner. Any thread may call: one lock guards every member
// (the trackers and estimators inside have none); the feedback callback runs
// after it is released, so the owner may call the accessors from it.
#ifndef ZEL_ABA_H
#define ZEL_ABA_H

#include "ZelAbaAlgorithm.h"
#include "ZelAllocator.h"
#include "ZelDelayDiffTracker.h"
#include "ZelLossEventTracker.h"
#include "ZelMutex.h"
#include "ZelRtcpPacket.h"
#include "ZelString.h"
#include "ZelTransportPlugIn.h"
#include "ZelTypes.h"

// The kind of feedback the receiver side asks its owner to send.
typedef enum ZelAbaFeedbackType
{
    ZEL_ABA_FEEDBACK_OLD = 0,   // old format: echoed time, delay, receive rate, loss, ABA rate
    ZEL_ABA_FEEDBACK_ABAFB = 1, // all seven values
    ZEL_ABA_FEEDBACK_ALBR = 2,  // the ABA rate only
} ZelAbaFeedbackType;

#define ZEL_ABA_RATE_NONE 0xFFFFFFFFu

// (user data, echoed send time us, delay us (0), receive rate, loss event
// rate, ABA rate, average delay difference us, average arrival difference
// us, feedback type); the result is ignored.
typedef ZelBool (*ZelAbaFeedbackCallback)(void *userData, ZelUint32 echoedSendTime, ZelUint32 delay,
                                          ZelUint32 receiveRate, ZelUint32 lossEventRate, ZelUint32 abaRate,
                                          ZelInt32 averageDelayDifference, ZelUint32 averageArrivalDifference,
                                          ZelAbaFeedbackType feedbackType);

typedef struct ZelAba
{
    ZelAllocator *allocator;
    ZelMutex lock;
    ZelUint32 localRate;    // sender side; ZEL_ABA_RATE_NONE until set
    ZelUint32 receiveRate;  // receiver side: the rate of the last feedback
    ZelTime lastFeedbackTime;
    ZelDelayDiffTracker delayDiffTracker;
    ZelAbaAlgorithm receiverEstimator;
    ZelAbaAlgorithm senderEstimator;
    ZelUint32 rtt;  // microseconds, 0 = unknown
    ZelUint32 sessionSequence;
    ZelUint8 hasEstimate;
    ZelLossEventTracker lossEventTracker;
    ZelTime firstPacketTime;  // 0 = none
    ZelUint8 inStartup;
    ZelAbaFeedbackType feedbackType;
    ZelString name;
    ZelAbaFeedbackCallback feedbackCallback;
    void *userData;
} ZelAba;

// Rates none, RTT 0, counter 0, in start-up, ABAFB feedback; the name is
// copied. Null, with nothing left built, on failure.
ZelAba *ZelAbaConstruct(ZelAba *aba, ZelAbaFeedbackCallback callback, const ZelString *name, void *userData,
                        ZelAllocator *allocator);
void ZelAbaDestruct(ZelAba *aba);
// Back to the state after construction; thresholds and feedback type stay.
// True.
ZelBool ZelAbaReset(ZelAba *aba);

// Receiver side, for each received packet with a TFRC element: tfrc is the
// "#TFR" description (RTT us, send time us), sessionSequence the "#SSQ" one
// or null, receiveRate the owner's measured receive rate, record the
// transport's receive record or null.
void ZelAbaRtpPacketReceived(ZelAba *aba, const ZelUint32 tfrc[2], const ZelUint32 *sessionSequence,
                             ZelTime arrivalTime, ZelUint32 receiveRate, const ZelTransportReceiveRecord *record);
// Sender side; true.
ZelBool ZelAbaFeedbackReceived(ZelAba *aba, const ZelRtcpPsfbAfbAbafb *feedback);
ZelBool ZelAbaOldFeedbackReceived(ZelAba *aba, const ZelRtcpRtpfbOldAbafb *feedback);

ZelUint32 ZelAbaGetSendRate(ZelAba *aba);
ZelUint32 ZelAbaGetReceiveRate(ZelAba *aba);
ZelUint32 ZelAbaGetRtt(ZelAba *aba);
ZelBool ZelAbaSetFeedbackType(ZelAba *aba, ZelAbaFeedbackType type);
void ZelAbaSetSendRate(ZelAba *aba, ZelUint32 rate);
// The next 24-bit session sequence number; the first is 1.
ZelUint32 ZelAbaGetNextSessionSequenceNumber(ZelAba *aba);
// Applies threshold level 0, 1 or 2 to both estimators and the delay tracker.
void ZelAbaSetThresholds(ZelAba *aba, ZelUint32 level);

#endif  // ZEL_ABA_H
