// A call between two app participants in one process, through the
// application framework alone: each endpoint is an app participant on its
// own 127.0.0.1 signalling port with explicit media addresses and ICE off,
// "RED" and "SPEEX" registered as the client logic registers them, a
// capturer sending external video (a moving 640x360 I420 pattern whose top
// band carries its frame number) and external audio (a 1 kHz tone, 32 kHz,
// 20 ms frames, one frame a second at 4 kHz for timing), and a renderer that watches the peer's video statically at
// 640x360 and 30 frame/s, plays the peer's audio on a synthetic speaker and
// reports every received audio frame through acquiredAudio. Endpoint A
// calls, B answers (the app participant answers every offer by itself).
//
// Use:
//   appcall::Call call(options);          // both endpoints built
//   call.Connect();                        // A calls B; both see joinAck
//   call.StartMedia();                     // pictures and tone, both ways
//   call.WaitUntil([&] { return call.B().Received().videoFrames > 30; });
//   call.StopMedia();
//   call.Leave(call.A());                  // leaveAck at A, remoteDisconnect at B
// or call.B().DropParticipant() to end B abruptly while media flows.
// Each endpoint's participant, capturer and renderer are open to the test
// (Participant(), Capturer(), Renderer()) for whatever it checks on top;
// Received() is a snapshot of what the endpoint got from its peer.
//
// The process sets up what the framework needs (ZelAppFrameworkInitialize,
// video and user-interface modules) itself, once, on the first Call.
// Media are paced on real time by one sender thread per endpoint; waits are
// on conditions with a generous bound. A Call is used from one thread.
#ifndef ZEL_APP_CALL_H
#define ZEL_APP_CALL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelTypes.h"

typedef struct ZelSecurityFactory ZelSecurityFactory;

typedef struct ZelAppParticipant ZelAppParticipant;
typedef struct ZelAppRenderer ZelAppRenderer;
typedef struct ZelAppCapturer ZelAppCapturer;

namespace appcall {

// One watched frame as onVideo sees it: the planes stay valid during the
// call only; frameNumber is the pattern's number (-1 unreadable) and psnr
// the lowest of the three planes' against that pattern picture (0 when
// unreadable).
struct Picture
{
    int width = 0, height = 0;
    const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    int yPitch = 0, uPitch = 0, vPitch = 0;
    int64_t frameNumber = -1;
    double psnr = 0;
};

struct Options
{
    bool secureMedia = false;  // SRTP on every component
    // With secureMedia: the SRTP plug-in the participant takes instead of
    // the engine's own (null: the engine's); the caller keeps it alive for
    // the endpoint's life.
    ZelSecurityFactory *securityFactory = nullptr;
    // With secureMedia, B alone asks for none: A's peer cannot secure the call.
    bool clearPeer = false;
    bool scene = false;        // renderers draw the tiles scene (else manual mode, no scene)
    bool speaker = true;       // each renderer plays on a synthetic speaker of its own
    int toneHz = 1000;
    int toneAmplitude = 8000;  // peak, 16-bit
    // Where the participants, capturers and renderers allocate (null: the
    // default allocator); the participants' through
    // ZelAppParticipantSetAllocatorForTest, for the Call's life.
    ZelAllocator *allocator = nullptr;
    // ICE on the media connections (a peer that speaks ICE, such as the
    // client logic's participant, needs it).
    bool ice = false;
    // With ICE, the controlled role even when this endpoint calls (a peer
    // that calls the same router controls).
    bool iceControlled = false;
    // Only the framework's own audio codec (PCMU): "RED" and "SPEEX" are not
    // registered, so no peer can choose them.
    bool pcmuOnly = false;
    // The first of the endpoint's source identifiers (0: the participant's
    // own numbering from 1). Two peers that meet through a router which
    // passes their media untouched need numbers apart, as their sources'
    // identifiers are their RTP SSRCs.
    uint32_t firstSourceId = 0;
    // Where the media connections bind (an address with port 0: any port).
    std::string mediaAddress = "127.0.0.1:0";
    // The peer's video is watched at this size.
    int watchWidth = 640, watchHeight = 360;
    // Called for every watched frame and every acquired audio frame, under
    // the endpoint's lock (the callee must not call back into the
    // endpoint); see Picture.
    std::function<void(const Picture &)> onVideo;
    std::function<void(const int16_t *samples, size_t count, int rate)> onAudio;
};

// Starts the framework's modules (once a process); every Call does.
void StartModules();
// Stops them again, when started, once no Call is left (the end of main).
void StopModules();

// The pattern's picture of frame number n (I420, width x height).
void MakePicture(uint32_t n, int width, int height, std::vector<uint8_t> *i420);
// The same picture as a camera's YUY2 frame (even width).
void MakeYuy2Picture(uint32_t n, int width, int height, std::vector<uint8_t> *yuy2);
// The frame number a picture carries, or -1 when its band is unreadable.
int64_t ReadFrameNumber(const uint8_t *y, int pitch, int width, int height);
// PSNR in dB of two 8-bit planes (99 when equal).
double Psnr(const uint8_t *a, int aPitch, const uint8_t *b, int bPitch, int width, int height);
// The lowest of the three planes' PSNR of an I420 picture against the
// pattern's picture of frame number n, as Psnr gives each, without making
// that picture whole.
double PatternPsnr(uint32_t n, const uint8_t *y, int yPitch, const uint8_t *u, int uPitch, const uint8_t *v,
                   int vPitch, int width, int height);
// The harness's own work (the pattern's pictures and tone, the checks of
// what arrives) is not the call's: each piece of it runs in a HarnessWork,
// which adds the processor time its thread spent in it, read on that
// thread's own clock, to HarnessSeconds, the total of the process so far.
class HarnessWork
{
public:
    HarnessWork();
    ~HarnessWork();
    HarnessWork(const HarnessWork &) = delete;
    HarnessWork &operator=(const HarnessWork &) = delete;

private:
    int64_t startNs_;
};
double HarnessSeconds();
// Power of frequency hz in samples at rate (Goertzel), and the RMS level in dBFS.
double Goertzel(const int16_t *samples, size_t count, int rate, double hz);
double LevelDb(const int16_t *samples, size_t count);

// What an endpoint received from its peer; a copy.
struct Received
{
    uint64_t videoFrames = 0;       // watchedFrame calls
    uint64_t videoMatched = 0;      // frames whose number was read and whose picture matched with PSNR >= 30 dB
    uint64_t videoUnmatched = 0;    // frames read after the first match whose PSNR was under 30 dB
    double minPsnr = 99;            // over matched frames after the first
    int width = 0, height = 0;      // of the last frame
    int64_t lastFrameNumber = -1;
    double videoDelayMs = 0;        // mean capture-to-watch delay of matched frames
    uint64_t audioFrames = 0;       // acquiredAudio calls
    uint32_t audioSourceId = 0;     // the remote audio source of the last acquired frame
    double audioDelayMs = 0;        // mean send-to-acquired delay of the peer's 4 kHz frames (one a second)
    int audioRate = 0;              // of the last acquired frame
    std::vector<int16_t> audio;     // the last 2 s of acquired audio (mono, audioRate)
    std::vector<std::string> events;  // the participant's callbacks in order
};

class Endpoint;

class Call
{
public:
    explicit Call(const Options &options = Options());
    ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // True when both endpoints were built.
    bool Made() const;
    // A calls B; true once both have seen joinAck. The external video and
    // audio sources start with the media.
    bool Connect();
    // A calls B without waiting; true when the call was placed.
    bool Place();
    // Starts (and stops) both endpoints' senders.
    void StartMedia();
    void StopMedia();
    // side leaves; true once it has seen leaveAck and its peer remoteDisconnect.
    bool Leave(Endpoint &side);
    // Waits for condition, checking every 10 ms, at most timeoutMs.
    bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 20000);
    // Runs the call for ms of real time (media flowing).
    void Run(int ms);

    Endpoint &A();
    Endpoint &B();

    // The whole default run: build, connect, media for durationMs, A leaves.
    // Prints a summary to out when given; true when every step worked.
    static bool RunOnce(const Options &options, int durationMs, FILE *out);

private:
    Options options_;
    std::unique_ptr<Endpoint> a_, b_;
};

class Endpoint
{
public:
    Endpoint(const std::string &name, const Options &options);
    ~Endpoint();

    bool Made() const { return made_; }
    const std::string &Uri() const { return uri_; }
    ZelAppParticipant **Participant() { return &participant_; }
    ZelAppCapturer *Capturer();
    ZelAppRenderer *Renderer();
    // The synthetic speaker's endpoint id ("" without a speaker).
    std::u16string SpeakerId() const { return speakerId_; }
    // The lip-sync delay window (ns) of the tile showing the peer's watched
    // video; false without a scene or such a tile.
    bool PeerVideoDelayWindow(int64_t *minNs, int64_t *maxNs);
    // What the speaker has played so far (mono 16-bit at 32 kHz).
    std::vector<int16_t> SpeakerPlayed() const;
    // The frames sent so far.
    uint64_t VideoSent() const;
    uint64_t AudioSent() const;

    Received Snapshot();
    bool HasEvent(const std::string &event);
    // A call of this endpoint alone to uri (a router, for example): the
    // external sources start first, then the participant calls; false when
    // the call could not start. The answer comes as the joinAck event.
    bool CallUri(const std::string &uri);
    // Starts and stops this endpoint's sender (pictures and tone) and ends
    // its call (leaveAck follows).
    void StartSending();
    void StopSending();
    void LeaveCall();
    // Takes the participant away while media may flow, as an application
    // closing abruptly: the renderer and the capturer are detached and the
    // participant destroyed without a leave.
    void DropParticipant();
    // Starts the external pattern and tone sources now (the call starts
    // them with its media otherwise): a call made after this offers them.
    void StartSources();

    struct State;

private:
    friend class Call;
    bool Join(Endpoint &peer);
    void Leave();
    void StartMedia();
    void StopMedia();

    std::string name_;
    std::string uri_;
    std::u16string speakerId_;
    ZelAppParticipant *participant_ = nullptr;
    std::unique_ptr<State> state_;
    bool made_ = false;
    bool comEntered_ = false;
};

}  // namespace appcall

#endif  // ZEL_APP_CALL_H
