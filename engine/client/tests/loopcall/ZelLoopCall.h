// A call between two complete endpoints in one process: each has its own
// SCXP stack on its own 127.0.0.1 port over the UDP transport, its own local
// participant and media session with the audio plug-ins registered, and
// media connections on 127.0.0.1 with ICE off. One calls, the other answers
// inside its incoming-call callback; each shows the other's sources, sends
// deterministic frames and keeps what its sinks receive.
//
// The endpoint (its stack, participant and event list) is also what the
// participant's own loopback tests build their two sides from.
#ifndef ZEL_LOOP_CALL_H
#define ZEL_LOOP_CALL_H

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZelClientStatistics.h"
#include "ZelLocalParticipant.h"
#include "ZelPsnrTestSupport.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSocketTimerLoop.h"
#include "ZelSrtpPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelUdpTransport.h"
#include "ZelWindow.h"

namespace zelloopcall {

// Waits until done answers true, 20 s at most; false on time-out.
bool WaitUntil(const std::function<bool()> &done);

// One endpoint: its signalling stack, its participant and what its
// participant's callbacks reported, in order ("connected 0",
// "participant+ Bob", "source+ 1", "ended 5", ...).
struct Endpoint
{
    ZelScxpSignalingStack stack;
    ZelLocalParticipant lp;
    bool stackBuilt = false;
    bool participantBuilt = false;
    bool answerInside = false;
    std::string uri;
    std::string name;

    std::mutex mutex;
    std::vector<std::string> events;
    // Decoded audio per remote source identifier, in the order the decoder
    // delivered it, with the count of frames.
    std::map<ZelUint32, std::vector<ZelInt16>> audio;
    std::map<ZelUint32, ZelUint32> audioFrames;
    // Every picture shown, in order: its size and the MD5 of its planes
    // without row padding (Y, U, V), and the planes of the last one.
    struct Shown
    {
        ZelUint32 width, height;
        std::string md5;
        bool concealed;  // the decoder says so
        ZelTime elapsed;  // the frame's media time from its RTP timestamp
    };
    std::vector<Shown> shown;
    std::vector<ZelUint8> lastShown;
    // When set, the planes of every picture shown, in order.
    bool keepShown = false;
    std::vector<std::vector<ZelUint8>> shownPlanes;
    // When set, every picture shown is handed to this window and waited for;
    // windowDraws counts the draws the window's renderer thread reported.
    ZelWindow *window = nullptr;
    ZelUint32 windowDraws = 0;
    // Called when the participant has made an encoder for a local source,
    // before the encoder is used.
    std::function<void(ZelLocalSource *, ZelCodecInstanceHead *)> onEncoderCreated;
    // Called on the decoder's thread for every decoded frame, after the
    // frame was kept.
    std::function<void(ZelRemoteSource *, ZelMediaSample *)> onFrame;

    void Add(const std::string &e);
    std::vector<std::string> Events();
    bool Has(const std::string &e);
    void ClearEvents();
    // Forgets the events and everything received, for the next call.
    void Clear();
    std::vector<ZelInt16> Audio(ZelUint32 sourceId);
    ZelUint32 AudioFrames(ZelUint32 sourceId);
    std::vector<Shown> ShownPictures();
    size_t ShownCount();
};

// Writes samples as a 16-bit mono WAV file at the rate; false on failure.
bool WriteWav(const std::string &path, const std::vector<ZelInt16> &pcm, ZelUint32 rate);
// The MD5 of bytes, as 32 hexadecimal digits.
std::string Md5Hex(const std::vector<ZelUint8> &bytes);
// PSNR in dB of a picture's packed planes against another's of the same
// size, over all their samples (99 when equal, 0 when the sizes differ).
using zeltest::Psnr;
// The planes of an I420 picture without row padding.
std::vector<ZelUint8> PackI420(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, const ZelUint8 *v,
                               ZelInt32 chromaPitch, ZelUint32 width, ZelUint32 height);

// The engine modules a call needs, started once per process.
bool InitializeModules();
void UninitializeModules();

// The signalling loop and its UDP transport (registered with the default
// transport manager while it lives), shared by the endpoints' stacks.
class Signalling
{
public:
    Signalling();
    ~Signalling();
    bool ok() const { return ok_; }
    ZelTimerManager *Timers();
    ZelTransport *Udp() { return ZelUdpTransportGetTransport(&udp_); }

private:
    ZelSocketTimerLoop loop_;
    ZelUdpTransport udp_;
    bool ok_ = false;
    bool registered_ = false;
};

// Builds the endpoint: a stack listening on a free 127.0.0.1 port as
// "<base>:<port>;transport=UDP", started, and a participant named name on
// it whose callbacks fill the endpoint's lists. False (logged to stderr)
// when any step fails.
bool BuildEndpoint(Endpoint *e, Signalling *signalling, const char *base, const char *name, ZelAllocator *allocator);
// Destructs the participant, stops the stack, waits for its remote
// entities to leave and destructs it.
void DestroyEndpoint(Endpoint *e);
// Destructs the participant only (the stack stays).
void DestroyParticipant(Endpoint *e);

// The audio codec of a call: "PCMU" 8 kHz, "SPEEX" at 8, 16 or 32 kHz, or
// "RED" around "SPEEX" at the rate.
struct AudioCodec
{
    std::string name;  // "PCMU", "SPEEX" or "RED"
    ZelUint32 rate;
};

// The receive list of the codec's audio connection.
std::vector<zeltest::TestFormat> AudioFormats(const AudioCodec &codec);
// The receive list of a video connection: "H264-SVC" as 96 and its "rtx"
// as 97.
std::vector<zeltest::TestFormat> VideoFormats();
// Registers the audio plug-ins on the endpoint's media session.
void RegisterAudioPlugIns(Endpoint *e);

// Video of a call: A's camera in "H264-SVC" with spatial layers (each
// half the size of the next), the top one width x height.
struct VideoOptions
{
    bool on = false;
    ZelUint32 width = 640;
    ZelUint32 height = 360;
    ZelUint32 frameRate = 15;
    ZelUint32 layers = 2;
    ZelUint32 bandwidth = 600000;  // each side's maximum send bandwidth for video
    bool window = false;           // B shows A's camera in a video window
    bool bothWays = false;         // B has a camera too
};

// A call's two endpoints with an audio source each, and A with a camera.
struct CallOptions
{
    AudioCodec audio{"PCMU", 8000};
    VideoOptions video;
    // Every connection protected with AES_CM_128_HMAC_SHA1_80; each side's
    // connections make their own master keys.
    bool srtp = false;
    ZelAllocator *allocator = nullptr;  // null: the default allocator
};

// A moving test pattern: diagonal ramps with a bright square crossing the
// picture, picture n of a sequence.
void TestPattern(ZelUint32 n, ZelUint32 width, ZelUint32 height, std::vector<ZelUint8> *i420);

class LoopCall
{
public:
    explicit LoopCall(const CallOptions &options);
    ~LoopCall();
    bool ok() const { return ok_; }

    // A calls B, B answers inside its callback; true once both are
    // connected and each has seen the other's audio source.
    bool Connect();
    // Each side shows the peer's sources; true once both audio senders are
    // enabled.
    bool ShowPeersSources();
    // One frame of samples at the call's rate from the side's audio source;
    // what ZelClientMediaSessionSendFrame answered.
    ZelUint32 SendAudio(Endpoint *from, const std::vector<ZelInt16> &samples);
    // The identifier of the side's own audio source.
    ZelUint32 AudioSourceId(Endpoint *side);
    // A side's camera: its identifier, and picture n of the pattern sent
    // through its encoder (set up in the layers asked for as it was made);
    // what ZelClientMediaSessionSendFrame answered. After an answer of 0
    // for A's camera, reconstructions[layer] ends with the MD5 of the
    // encoder's picture of that layer.
    ZelUint32 CameraSourceId(Endpoint *side = nullptr);
    ZelUint32 SendVideo(ZelUint32 n, Endpoint *from = nullptr);
    // Whether B has asked for an intra picture of A's camera that has not
    // come yet (its FIR is outstanding).
    bool BAwaitsIntra();
    // What A's camera sender counted (NACKs and FIRs received, packets
    // retransmitted); false before it sends.
    bool CameraStatistics(ZelClientSenderStatistics *statistics);
    std::vector<std::vector<std::string>> reconstructions;
    // When each picture of A's camera was captured (monotonic), by picture
    // number; the RTP timestamps follow these times.
    std::vector<ZelTime> captureTimes;
    // The picture of A's camera a picture B shows stands for, by RTP
    // timestamp: elapsed is its media time (the time since the first picture
    // B showed, which is picture 0), matched to the nearest capture time
    // within 2 ms; -1 when none is that close.
    long PictureAt(ZelTime elapsed) const;
    // The PSNR of each of those pictures of the top layer against the
    // pattern it was coded from.
    std::vector<double> reconstructionPsnr;
    // The local port of a side's connection of the source type (channel 0
    // RTP, 1 RTCP), and, for outside tools, the 30 bytes of master key and
    // salt it protects what it sends with (empty without SRTP).
    ZelUint16 Port(Endpoint *side, ZelUint32 sourceType, ZelUint32 channel);
    std::string KeyAndSalt(Endpoint *side, ZelUint32 sourceType);
    // Aims the side's connection of the source type at other ports of
    // 127.0.0.1 (a relay on the way to the peer), as a peer's new answer
    // would; false when the connection does not take it. Without SRTP.
    bool AimAt(Endpoint *side, ZelUint32 sourceType, ZelUint16 rtpPort, ZelUint16 rtcpPort);
    // The window B shows A's camera in (with VideoOptions::window).
    ZelWindow *Window() { return windowBuilt_ ? &window_ : nullptr; }
    // The side hangs up; true once both are idle again.
    bool HangUp(Endpoint *side);
    // Destroys the side's participant now (mid-call or not); the
    // destructor then leaves it alone.
    void DestroyParticipantOf(Endpoint *side);

    Endpoint a, b;
    zeltest::TestTransport media;

private:
    bool BuildSide(Endpoint *e, const char *base, const char *name);
    bool SetUpEncoder(ZelCodecInstanceHead *head);
    CallOptions options_;
    Signalling signalling_;
    ZelLocalSource audioA_{nullptr}, audioB_{nullptr}, camera_{nullptr}, cameraB_{nullptr};
    std::atomic<bool> encoderSetUp_[2] = {false, false};
    SrtpFactory srtpA_, srtpB_;
    bool srtpBuilt_[2] = {false, false};
    ZelWindow window_;
    bool windowBuilt_ = false;
    bool ok_ = false;
};

}  // namespace zelloopcall

#endif  // ZEL_LOOP_CALL_H
