#include "ZelLoopCall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "ZelAudioSamples.h"
#include "ZelClient.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelH264Encoder.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelSvcDecoder.h"
#include "ZelLog.h"
#include "ZelMediaFrame.h"
#include "ZelOs.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRedPlugIn.h"
#include "ZelMediaConnection.h"
#include "ZelRemoteParticipant.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelSpeexPlugIn.h"
#include "ZelTransportAddress.h"
#include "ZelTransportManager.h"
#include "ZelUi.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

// The media session reaches receivers weakly; a call uses the real ones.
__attribute__((used)) static void *const g_loopCallUsesReceivers = (void *)&ZelClientReceiverCreate;

namespace zelloopcall {

namespace {

Endpoint *Of(void *user) { return static_cast<Endpoint *>(user); }

void Incoming(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call, ZelBool, void *user)
{
    Of(user)->Add("incoming");
    if (Of(user)->answerInside)
        ZelLocalParticipantAnswer(lp, call);
}
void Connected(ZelLocalParticipant *, ZelBool focus, void *user) { Of(user)->Add(focus ? "connected 1" : "connected 0"); }
void Joined(ZelLocalParticipant *, void *user) { Of(user)->Add("joined"); }
void Ended(ZelLocalParticipant *, ZelInt32, ZelInt32 reason, void *user) { Of(user)->Add("ended " + std::to_string(reason)); }
void PeerAdded(ZelLocalParticipant *, ZelRemoteParticipant *p, void *user)
{
    Of(user)->Add(std::string("participant+ ") + ZelRemoteParticipantGetName(p));
}
void PeerRemoved(ZelLocalParticipant *, ZelRemoteParticipant *p, void *user)
{
    Of(user)->Add(std::string("participant- ") + ZelRemoteParticipantGetName(p));
}
void SourceAdded(ZelLocalParticipant *, ZelRemoteParticipant *, ZelRemoteSource *s, void *user)
{
    Of(user)->Add("source+ " + std::to_string(ZelRemoteSourceGetId(s)));
}
void SourceRemoved(ZelLocalParticipant *, ZelRemoteParticipant *, ZelRemoteSource *s, void *user)
{
    Of(user)->Add("source- " + std::to_string(ZelRemoteSourceGetId(s)));
}
void EncoderCreated(ZelLocalParticipant *, ZelLocalSource *s, ZelCodecInstanceHead *encoder, void *user)
{
    if (Of(user)->onEncoderCreated)
        Of(user)->onEncoderCreated(s, encoder);
}
void FrameReady(ZelLocalParticipant *, ZelRemoteSource *s, ZelMediaSample *frame, void *user)
{
    Endpoint *e = Of(user);
    if (frame != nullptr && frame->mediaType == ZEL_MEDIA_TYPE_AUDIO)
    {
        ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples(reinterpret_cast<ZelMediaFrame *>(frame));
        if (samples != nullptr)
        {
            const ZelInt16 *p = ZelAudioSamplesGetData(samples);
            const ZelUint32 n = ZelAudioSamplesGetNumSamples(samples);
            std::lock_guard<std::mutex> g(e->mutex);
            std::vector<ZelInt16> &kept = e->audio[ZelRemoteSourceGetId(s)];
            kept.insert(kept.end(), p, p + n);
            e->audioFrames[ZelRemoteSourceGetId(s)]++;
        }
    }
    if (frame != nullptr && frame->mediaType == ZEL_MEDIA_TYPE_VIDEO)
    {
        const ZelVideoFrame *video = reinterpret_cast<const ZelVideoFrame *>(frame);
        const ZelYuv420Image *image = static_cast<const ZelYuv420Image *>(ZelVideoFrameGetImage(video));
        if (image != nullptr)
        {
            const ZelUint32 w = ZelYuv420ImageGetWidth(image), h = ZelYuv420ImageGetHeight(image);
            std::vector<ZelUint8> planes =
                PackI420(ZelYuv420ImageGetY(image), ZelYuv420ImageGetYPitch(image), ZelYuv420ImageGetU(image),
                         ZelYuv420ImageGetV(image), ZelYuv420ImageGetUPitch(image), w, h);
            // The SVC decoder attaches its layer record to what it shows.
            const ZelSvcFrameLayerInfo *layers = static_cast<const ZelSvcFrameLayerInfo *>(video->extraInformation);
            Endpoint::Shown shown{w, h, Md5Hex(planes), layers != nullptr && layers->imageConcealed, video->elapsedTime};
            {
                std::lock_guard<std::mutex> g(e->mutex);
                if (e->keepShown)
                    e->shownPlanes.push_back(planes);
                e->lastShown.swap(planes);
            }
            // The picture goes through the window's queue and renderer
            // thread before it counts as shown.
            if (e->window != nullptr && ZelWindowRenderVideoFrameAndWait(e->window, video) != 0)
            {
                std::lock_guard<std::mutex> g(e->mutex);
                e->windowDraws++;
            }
            std::lock_guard<std::mutex> g(e->mutex);
            e->shown.push_back(shown);
        }
    }
    if (e->onFrame)
        e->onFrame(s, frame);
}

int FreeUdpPort()
{
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

// Every peer source of the participant, shown.
bool ShowAll(ZelLocalParticipant *lp)
{
    ZelVector_ZelRemoteParticipant peers;
    ZelVector_ZelRemoteParticipantConstructDefault(&peers, ZelAllocatorGetDefault());
    bool ok = ZelLocalParticipantGetRemoteParticipants(lp, &peers) && peers.end - peers.begin == 1;
    for (ZelRemoteParticipant *p = peers.begin; ok && p != peers.end; ++p)
    {
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstructDefault(&sources, ZelAllocatorGetDefault());
        ok = ZelRemoteParticipantGetRemoteSources(p->impl, &sources) && sources.end != sources.begin;
        for (ZelRemoteSource *s = sources.begin; ok && s != sources.end; ++s)
            ok = ZelRemoteSourceShow(s, nullptr);
        ZelVector_ZelRemoteSourceDestruct(&sources);
    }
    ZelVector_ZelRemoteParticipantDestruct(&peers);
    return ok;
}

// The connection offers the engine's one-byte header extensions, as a
// client's connections do: TFRC as 6, the session sequence as 7 and, on
// audio, the energy as 8.
bool OfferExtensions(ZelMediaConnection *mc, bool audio)
{
    if (mc == nullptr)
        return false;
    struct Offer
    {
        const char *uri;
        ZelUint32 id;
    } offers[] = {{ZelRtpExtensionHeaderTfrcUri(), 6}, {ZelRtpExtensionHeaderSessionSeqUri(), 7},
                  {ZelRtpExtensionHeaderEnergyUri(), 8}};
    ZelVector_ZelRtpExtensionHeader list;
    ZelVector_ZelRtpExtensionHeaderConstructDefault(&list, mc->allocator);
    bool ok = true;
    for (const Offer &o : offers)
    {
        if (o.id == 8 && !audio)
            continue;
        ZelRtpExtensionHeader h;
        ok = ok && ZelRtpExtensionHeaderConstructCStr(&h, o.uri, mc->allocator) != nullptr;
        if (!ok)
            break;
        h.id = o.id;
        ok = ZelVector_ZelRtpExtensionHeaderPushBack(&list, &h);
        ZelRtpExtensionHeaderDestruct(&h);
    }
    ZelMutexLock(&mc->lock);
    ok = ok && ZelConnectionSetRtpExtensionHeaders(&mc->description, &list);
    ZelMutexUnlock(&mc->lock);
    ZelVector_ZelRtpExtensionHeaderDestruct(&list);
    return ok;
}

bool SenderEnabled(ZelLocalSource *source)
{
    if (source->impl == nullptr || source->impl->sender == nullptr)
        return false;
    ZelClientSender *sender = source->impl->sender;
    ZelMutexLock(&sender->lock);
    bool enabled = sender->enabled != 0;
    ZelMutexUnlock(&sender->lock);
    return enabled;
}

}  // namespace

bool WaitUntil(const std::function<bool()> &done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Endpoint ----------------------------------------------------------------------------

void Endpoint::Add(const std::string &e)
{
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
}
std::vector<std::string> Endpoint::Events()
{
    std::lock_guard<std::mutex> g(mutex);
    return events;
}
bool Endpoint::Has(const std::string &e)
{
    std::vector<std::string> v = Events();
    return std::find(v.begin(), v.end(), e) != v.end();
}
void Endpoint::ClearEvents()
{
    std::lock_guard<std::mutex> g(mutex);
    events.clear();
}
void Endpoint::Clear()
{
    std::lock_guard<std::mutex> g(mutex);
    events.clear();
    audio.clear();
    audioFrames.clear();
    shown.clear();
    shownPlanes.clear();
    lastShown.clear();
}
std::vector<ZelInt16> Endpoint::Audio(ZelUint32 sourceId)
{
    std::lock_guard<std::mutex> g(mutex);
    auto it = audio.find(sourceId);
    return it == audio.end() ? std::vector<ZelInt16>() : it->second;
}
std::vector<Endpoint::Shown> Endpoint::ShownPictures()
{
    std::lock_guard<std::mutex> g(mutex);
    return shown;
}
size_t Endpoint::ShownCount()
{
    std::lock_guard<std::mutex> g(mutex);
    return shown.size();
}
ZelUint32 Endpoint::AudioFrames(ZelUint32 sourceId)
{
    std::lock_guard<std::mutex> g(mutex);
    auto it = audioFrames.find(sourceId);
    return it == audioFrames.end() ? 0 : it->second;
}

// WAV files ------------------------------------------------------------------------------

namespace {

void PutLe(std::vector<unsigned char> &out, unsigned value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back((unsigned char)(value >> (8 * i)));
}

}  // namespace

bool WriteWav(const std::string &path, const std::vector<ZelInt16> &pcm, ZelUint32 rate)
{
    std::vector<unsigned char> out;
    const unsigned data = (unsigned)pcm.size() * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutLe(out, 36 + data, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 1, 2);
    PutLe(out, rate, 4);
    PutLe(out, rate * 2, 4);
    PutLe(out, 2, 2);
    PutLe(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutLe(out, data, 4);
    for (ZelInt16 s : pcm)
        PutLe(out, (unsigned)(ZelUint16)s, 2);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

// Pictures ------------------------------------------------------------------------------

std::string Md5Hex(const std::vector<ZelUint8> &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; i++)
    {
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::vector<ZelUint8> PackI420(const ZelUint8 *y, ZelInt32 yPitch, const ZelUint8 *u, const ZelUint8 *v,
                               ZelInt32 chromaPitch, ZelUint32 width, ZelUint32 height)
{
    std::vector<ZelUint8> out;
    out.reserve((size_t)width * height * 3 / 2);
    auto plane = [&](const ZelUint8 *p, ZelInt32 pitch, ZelUint32 w, ZelUint32 rows) {
        for (ZelUint32 r = 0; r < rows; r++)
            out.insert(out.end(), p + (long)r * pitch, p + (long)r * pitch + w);
    };
    plane(y, yPitch, width, height);
    plane(u, chromaPitch, (width + 1) / 2, (height + 1) / 2);
    plane(v, chromaPitch, (width + 1) / 2, (height + 1) / 2);
    return out;
}

namespace {

// Row r of TestPattern's luma (y) or chroma planes into local memory, which
// ThreadSanitizer leaves unchecked; TestPattern copies each row in whole, one
// checked copy a row.
__attribute__((no_sanitize("thread"))) void PatternLumaRow(ZelUint32 n, ZelUint32 r, ZelUint32 width, ZelUint32 boxX,
                                                           ZelUint32 boxY, ZelUint32 side, ZelUint8 *row)
{
    for (ZelUint32 c = 0; c < width; c++)
    {
        const bool box = c >= boxX && c < boxX + side && r >= boxY && r < boxY + side;
        row[c] = box ? 235 : (ZelUint8)(16 + (c * 3 + r * 2 + 5 * n) % 200);
    }
}

__attribute__((no_sanitize("thread"))) void PatternChromaRows(ZelUint32 n, ZelUint32 r, ZelUint32 cw, ZelUint8 *u,
                                                              ZelUint8 *v)
{
    for (ZelUint32 c = 0; c < cw; c++)
    {
        u[c] = (ZelUint8)(100 + (c + n) % 40);
        v[c] = (ZelUint8)(140 - (r + 2 * n) % 30);
    }
}

}  // namespace

void TestPattern(ZelUint32 n, ZelUint32 width, ZelUint32 height, std::vector<ZelUint8> *i420)
{
    const ZelUint32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    i420->assign((size_t)width * height + 2 * (size_t)cw * ch, 0);
    ZelUint8 *y = i420->data(), *u = y + (size_t)width * height, *v = u + (size_t)cw * ch;
    const ZelUint32 side = height / 4, boxX = (n * 7) % (width - side), boxY = (n * 3) % (height - side);
    std::vector<ZelUint8> row(2 * (size_t)width);
    for (ZelUint32 r = 0; r < height; r++)
    {
        PatternLumaRow(n, r, width, boxX, boxY, side, row.data());
        memcpy(y + (size_t)r * width, row.data(), width);
    }
    for (ZelUint32 r = 0; r < ch; r++)
    {
        PatternChromaRows(n, r, cw, row.data(), row.data() + cw);
        memcpy(u + (size_t)r * cw, row.data(), cw);
        memcpy(v + (size_t)r * cw, row.data() + cw, cw);
    }
}

// Modules and signalling ------------------------------------------------------------------

bool InitializeModules()
{
    return ZelOsInitialize() && ZelLogInitialize() && ZelClientInitialize() && ZelScxpSignalingStackInitialize() &&
           ZelSpeexPlugInInitialize() && ZelRedPlugInInitialize() && ZelH264SvcPlugInInitialize() &&
           SrtpPlugInInitialize() && ZelUiInitialize();
}

void UninitializeModules()
{
    ZelUiUninitialize();
    SrtpPlugInUninitialize();
    ZelH264SvcPlugInUninitialize();
    ZelRedPlugInUninitialize();
    ZelSpeexPlugInUninitialize();
    ZelScxpSignalingStackUninitialize();
    ZelClientUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
}

Signalling::Signalling()
{
    if (ZelSocketTimerLoopConstruct(&loop_, "Sig loop", 0, ZelAllocatorGetDefault()) == nullptr)
        return;
    if (ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()) ==
        nullptr)
    {
        ZelSocketTimerLoopStop(&loop_);
        ZelSocketTimerLoopDestruct(&loop_);
        return;
    }
    ok_ = true;
    registered_ = ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Udp());
}

Signalling::~Signalling()
{
    if (!ok_)
        return;
    ZelSocketTimerLoopStop(&loop_);
    if (registered_)
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Udp());
    ZelUdpTransportDestruct(&udp_);
    ZelSocketTimerLoopDestruct(&loop_);
}

ZelTimerManager *Signalling::Timers() { return ZelSocketTimerLoopGetTimerManager(&loop_); }

bool BuildEndpoint(Endpoint *e, Signalling *signalling, const char *base, const char *name, ZelAllocator *allocator)
{
    const int port = FreeUdpPort();
    e->name = name;
    e->uri = std::string(base) + ":" + std::to_string(port) + ";transport=UDP";
    if (ZelScxpSignalingStackConstruct(&e->stack, signalling->Timers(), ZelAllocatorGetDefault()) == nullptr)
    {
        fprintf(stderr, "%s: no signalling stack\n", name);
        return false;
    }
    e->stackBuilt = true;
    ZelUri u;
    ZelUriConstructCStr(&u, e->uri.c_str(), ZelAllocatorGetDefault());
    const std::string text = "127.0.0.1:" + std::to_string(port);
    ZelTransportAddress local;
    bool ok = ZelTransportAddressConstructFromString(&local, signalling->Udp(), text.data(), (ZelUint32)text.size()) !=
              nullptr;
    if (ok)
    {
        ok = ZelScxpSignalingStackAddListener(&e->stack, &u, &local);
        ZelTransportAddressDestruct(&local);
    }
    ZelUriDestruct(&u);
    if (!ok || !ZelScxpSignalingStackStart(&e->stack))
    {
        fprintf(stderr, "%s: the stack does not listen on %s\n", name, e->uri.c_str());
        return false;
    }
    ZelInt32 status = 0;
    if (ZelLocalParticipantConstruct(&e->lp, name, ZelScxpSignalingStackGetInterface(&e->stack), nullptr, ZEL_FALSE,
                                     nullptr, signalling->Timers(), nullptr, e, allocator, &status) == nullptr)
    {
        fprintf(stderr, "%s: no participant (%d)\n", name, status);
        return false;
    }
    e->participantBuilt = true;
    e->lp.callbacks.incomingCall = Incoming;
    e->lp.callbacks.callConnected = Connected;
    e->lp.callbacks.callEnded = Ended;
    e->lp.callbacks.conferenceJoined = Joined;
    e->lp.callbacks.participantAdded = PeerAdded;
    e->lp.callbacks.participantRemoved = PeerRemoved;
    e->lp.callbacks.sourceAdded = SourceAdded;
    e->lp.callbacks.sourceRemoved = SourceRemoved;
    e->lp.callbacks.frameReady = FrameReady;
    e->lp.callbacks.encoderCreated = EncoderCreated;
    return true;
}

void DestroyParticipant(Endpoint *e)
{
    if (!e->participantBuilt)
        return;
    e->participantBuilt = false;
    ZelLocalParticipantDestruct(&e->lp);
}

void DestroyEndpoint(Endpoint *e)
{
    DestroyParticipant(e);
    if (!e->stackBuilt)
        return;
    e->stackBuilt = false;
    ZelScxpSignalingStackStop(&e->stack);
    // The stack's remote entities leave once their retention times pass.
    WaitUntil([&] {
        ZelMutexLock(&e->stack.protocolStack.lock);
        ZelUint32 left = ZelUnordered_ZelString__ZelVoidPtrSize(&e->stack.protocolStack.remotes);
        ZelMutexUnlock(&e->stack.protocolStack.lock);
        return left == 0;
    });
    ZelScxpSignalingStackDestruct(&e->stack);
}

// Formats ---------------------------------------------------------------------------------

std::vector<zeltest::TestFormat> VideoFormats() { return {{96, "H264-SVC"}, {97, "rtx", 96}}; }

std::vector<zeltest::TestFormat> AudioFormats(const AudioCodec &codec)
{
    if (codec.name == "PCMU")
        return {{0, "PCMU", -1, 8000}};
    zeltest::TestFormat speex{97, "SPEEX", -1, codec.rate};
    if (codec.name == "RED")
    {
        zeltest::TestFormat red{98, "RED", -1, codec.rate};
        red.bindings = {97, 97};
        return {red, speex};
    }
    return {speex};
}

void RegisterAudioPlugIns(Endpoint *e)
{
    ZelClientMediaSession *ms = &e->lp.mediaSession;
    ZelClientMediaSessionRegisterEncoderPlugIn(ms, "PCMU", ZelPcmuEncoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterDecoderPlugIn(ms, "PCMU", ZelPcmuDecoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterEncoderPlugIn(ms, "SPEEX", ZelSpeexEncoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterDecoderPlugIn(ms, "SPEEX", ZelSpeexDecoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterEncoderPlugIn(ms, "RED", ZelRedEncoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterDecoderPlugIn(ms, "RED", ZelRedDecoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterEncoderPlugIn(ms, "H264-SVC", ZelH264SvcEncoderPlugInGetOps(), 0);
    ZelClientMediaSessionRegisterDecoderPlugIn(ms, "H264-SVC", ZelH264SvcDecoderPlugInGetOps(), 0);
}

// The call --------------------------------------------------------------------------------

LoopCall::LoopCall(const CallOptions &options) : options_(options)
{
    if (options_.allocator == nullptr)
        options_.allocator = ZelAllocatorGetDefault();
    if (!signalling_.ok() || !media.ok)
        return;
    ok_ = BuildSide(&a, "scxp:alice@127.0.0.1", "Alice") && BuildSide(&b, "scxp:bob@127.0.0.1", "Bob");
    if (ok_)
    {
        ZelLocalSourceCreate(&audioA_, ZEL_SOURCE_TYPE_AUDIO, "mic", nullptr, &a.lp, options_.allocator);
        ZelLocalSourceCreate(&audioB_, ZEL_SOURCE_TYPE_AUDIO, "mic", nullptr, &b.lp, options_.allocator);
        ok_ = ZelLocalParticipantAddLocalSource(&a.lp, &audioA_) == 0 &&
              ZelLocalParticipantAddLocalSource(&b.lp, &audioB_) == 0;
    }
    if (ok_ && options_.video.on)
    {
        ZelLocalSourceCreate(&camera_, ZEL_SOURCE_TYPE_VIDEO, "cam", nullptr, &a.lp, options_.allocator);
        ok_ = ZelLocalParticipantAddLocalSource(&a.lp, &camera_) == 0;
        reconstructions.resize(options_.video.layers);
    }
    if (ok_ && options_.video.on && options_.video.bothWays)
    {
        ZelLocalSourceCreate(&cameraB_, ZEL_SOURCE_TYPE_VIDEO, "cam", nullptr, &b.lp, options_.allocator);
        ok_ = ZelLocalParticipantAddLocalSource(&b.lp, &cameraB_) == 0;
    }
    if (ok_ && options_.video.window)
    {
        windowBuilt_ = ZelWindowConstruct(&window_, "Bob's view of Alice", options_.video.width,
                                          options_.video.height, nullptr, nullptr, ZelAllocatorGetDefault()) != nullptr;
        ok_ = windowBuilt_;
        if (ok_)
        {
            ZelWindowSetClientSize(&window_, options_.video.width, options_.video.height);
            ZelWindowShow(&window_);
            b.window = &window_;
        }
    }
}

bool LoopCall::BuildSide(Endpoint *e, const char *base, const char *name)
{
    if (!BuildEndpoint(e, &signalling_, base, name, options_.allocator))
        return false;
    // A camera's encoder is set up as soon as it is made, before its first
    // picture.
    std::atomic<bool> *setUp = &encoderSetUp_[e == &a ? 0 : 1];
    e->onEncoderCreated = [this, setUp](ZelLocalSource *source, ZelCodecInstanceHead *head) {
        if (source == nullptr || source->impl == nullptr || source->impl->description.type != ZEL_SOURCE_TYPE_VIDEO)
            return;
        setUp->store(SetUpEncoder(head));
    };
    RegisterAudioPlugIns(e);
    zeltest::TestCrypto crypto;
    if (options_.srtp)
    {
        // The participant makes its media session without an SRTP factory;
        // the session's connections take the one its RTP settings hold when
        // they are added.
        const int i = e == &a ? 0 : 1;
        SrtpFactory *factory = i == 0 ? &srtpA_ : &srtpB_;
        if (SrtpFactoryConstruct(factory, ZelAllocatorGetDefault()) == nullptr)
        {
            fprintf(stderr, "%s: no SRTP factory\n", name);
            return false;
        }
        srtpBuilt_[i] = true;
        ZelClientMediaSessionState *state = e->lp.mediaSession.state;
        state->srtpFactory = reinterpret_cast<ZelSrtpSessionFactory *>(SrtpFactoryGetBase(factory));
        for (ZelRtpSessionParams &params : state->rtpConfig)
            params.securityFactory = SrtpFactoryGetBase(factory);
        crypto.tagBits = 80;
    }
    if (!OfferExtensions(zeltest::AddTestConnection(&e->lp.mediaSession, &media, ZEL_SOURCE_TYPE_AUDIO,
                                                    AudioFormats(options_.audio), ZEL_PROFILE_AVPF, crypto),
                         true))
    {
        fprintf(stderr, "%s: no audio connection\n", name);
        return false;
    }
    if (options_.video.on)
    {
        if (!OfferExtensions(zeltest::AddTestConnection(&e->lp.mediaSession, &media, ZEL_SOURCE_TYPE_VIDEO,
                                                        VideoFormats(), ZEL_PROFILE_AVPF, crypto),
                             false))
        {
            fprintf(stderr, "%s: no video connection\n", name);
            return false;
        }
        ZelLocalParticipantSetMaxSendBandwidth(&e->lp, options_.video.bandwidth + 64000);
    }
    return true;
}

LoopCall::~LoopCall()
{
    if (cameraB_.impl != nullptr)
    {
        if (b.participantBuilt)
            ZelLocalParticipantRemoveLocalSource(&b.lp, &cameraB_);
        ZelLocalSourceDestruct(&cameraB_);
    }
    if (windowBuilt_)
    {
        // No picture reaches the window once B's participant is gone.
        DestroyParticipantOf(&b);
        b.window = nullptr;
    }
    if (camera_.impl != nullptr)
    {
        if (a.participantBuilt)
            ZelLocalParticipantRemoveLocalSource(&a.lp, &camera_);
        ZelLocalSourceDestruct(&camera_);
    }
    struct Pair
    {
        Endpoint *side;
        ZelLocalSource *source;
    } pairs[] = {{&b, &audioB_}, {&a, &audioA_}};
    for (Pair &p : pairs)
    {
        if (p.source->impl != nullptr)
        {
            if (p.side->participantBuilt)
                ZelLocalParticipantRemoveLocalSource(&p.side->lp, p.source);
            ZelLocalSourceDestruct(p.source);
        }
        DestroyParticipant(p.side);
    }
    for (Pair &p : pairs)
        DestroyEndpoint(p.side);
    if (srtpBuilt_[0])
        SrtpFactoryDestruct(&srtpA_);
    if (srtpBuilt_[1])
        SrtpFactoryDestruct(&srtpB_);
    if (windowBuilt_)
        ZelWindowDestruct(&window_);
}

void LoopCall::DestroyParticipantOf(Endpoint *side)
{
    if (side == &b && cameraB_.impl != nullptr)
    {
        if (b.participantBuilt)
            ZelLocalParticipantRemoveLocalSource(&b.lp, &cameraB_);
        ZelLocalSourceDestruct(&cameraB_);
    }
    if (side == &a && camera_.impl != nullptr)
    {
        if (a.participantBuilt)
            ZelLocalParticipantRemoveLocalSource(&a.lp, &camera_);
        ZelLocalSourceDestruct(&camera_);
    }
    ZelLocalSource *source = side == &a ? &audioA_ : &audioB_;
    if (source->impl != nullptr)
    {
        if (side->participantBuilt)
            ZelLocalParticipantRemoveLocalSource(&side->lp, source);
        ZelLocalSourceDestruct(source);
    }
    DestroyParticipant(side);
}

bool LoopCall::Connect()
{
    b.answerInside = true;
    ZelUri callee;
    ZelUriConstructCStr(&callee, b.uri.c_str(), ZelAllocatorGetDefault());
    const ZelInt32 started = ZelLocalParticipantCall(&a.lp, &callee);
    ZelUriDestruct(&callee);
    if (started != 0)
        return false;
    const std::string fromA = "source+ " + std::to_string(AudioSourceId(&a));
    const std::string fromB = "source+ " + std::to_string(AudioSourceId(&b));
    return WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a.lp) == ZEL_LP_CONNECTED &&
               ZelLocalParticipantGetCallState(&b.lp) == ZEL_LP_CONNECTED && a.Has(fromB) && b.Has(fromA);
    });
}

bool LoopCall::ShowPeersSources()
{
    if (!ShowAll(&a.lp) || !ShowAll(&b.lp))
        return false;
    return WaitUntil([&] {
        return SenderEnabled(&audioA_) && SenderEnabled(&audioB_) && (!options_.video.on || SenderEnabled(&camera_)) &&
               (cameraB_.impl == nullptr || SenderEnabled(&cameraB_));
    });
}

bool LoopCall::SetUpEncoder(ZelCodecInstanceHead *head)
{
    // Frames are coded as they are given, in the layers asked for; every
    // picture is deblocked as the decoder deblocks it. Graceful degradation
    // is off: the call's checks follow every picture sent, and a pattern
    // over budget would have the ladder drop some (the ladder's own tests
    // cover that).
    const VideoOptions &v = options_.video;
    ZelH264SvcEncoderPlugIn *encoder = reinterpret_cast<ZelH264SvcEncoderPlugIn *>(head);
    ZelH264SvcEncoderPlugInSetDirectMode(encoder, ZEL_TRUE);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    ZelH264EncoderGetEncCfg(&encoder->encoder, &cfg);
    bool ready = ZelH264EncoderGetSLyrCfgs(&encoder->encoder, &layer, 1) == 1 &&
                 ZelH264EncCfgSetSize(&cfg, v.width, v.height) == ZEL_H264_CFG_OK;
    const ZelH264EncSLyrCfg *list[4] = {&layer, v.layers > 1 ? &layer : nullptr, v.layers > 2 ? &layer : nullptr,
                                        nullptr};
    ready = ready && v.layers >= 1 && v.layers <= 3 && ZelH264SvcEncoderPlugInSetParamsLayers(encoder, &cfg, list);
    ready = ready && ZelH264EncoderSetGdEnabled(&encoder->encoder, ZEL_FALSE) == 0;
    for (ZelUint32 l = 0; ready && l < v.layers; l++)
        ZelH264EncoderSetDeblockNonReference(ZelH264EncoderGetLayerEncoder(&encoder->encoder, l), ZEL_TRUE);
    return ready;
}

ZelUint16 LoopCall::Port(Endpoint *side, ZelUint32 sourceType, ZelUint32 channel)
{
    return side->participantBuilt ? zeltest::TestConnectionPort(&side->lp.mediaSession, sourceType, channel) : 0;
}

std::string LoopCall::KeyAndSalt(Endpoint *side, ZelUint32 sourceType)
{
    return side->participantBuilt ? zeltest::TestConnectionKeyAndSalt(&side->lp.mediaSession, sourceType) : "";
}

bool LoopCall::AimAt(Endpoint *side, ZelUint32 sourceType, ZelUint16 rtpPort, ZelUint16 rtcpPort)
{
    if (!side->participantBuilt || options_.srtp)
        return false;
    const std::vector<zeltest::TestFormat> formats =
        sourceType == ZEL_SOURCE_TYPE_AUDIO ? AudioFormats(options_.audio)
                                            : VideoFormats();
    return zeltest::AimTestConnection(&side->lp.mediaSession, &media, sourceType, rtpPort, rtcpPort, formats,
                                      ZEL_PROFILE_AVPF);
}

bool LoopCall::BAwaitsIntra()
{
    if (!b.participantBuilt)
        return false;
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&b.lp.mediaSession, ZEL_SOURCE_TYPE_VIDEO);
    return mc != nullptr && ZelMediaConnectionIsSendingFir(mc, CameraSourceId(&a));
}

ZelUint32 LoopCall::CameraSourceId(Endpoint *side)
{
    const ZelLocalSource *camera = side == &b ? &cameraB_ : &camera_;
    return camera->impl != nullptr ? camera->impl->description.id : 0;
}

long LoopCall::PictureAt(ZelTime elapsed) const
{
    if (captureTimes.empty() || captureTimes[0] == ZEL_TIME_INFINITE)
        return -1;
    long best = -1;
    ZelTime nearest = 2000000;
    for (size_t n = 0; n < captureTimes.size(); n++)
    {
        if (captureTimes[n] == ZEL_TIME_INFINITE)
            continue;
        const ZelTime off = captureTimes[n] - captureTimes[0] - elapsed;
        if ((off < 0 ? -off : off) <= nearest)
        {
            nearest = off < 0 ? -off : off;
            best = (long)n;
        }
    }
    return best;
}

ZelUint32 LoopCall::SendVideo(ZelUint32 n, Endpoint *from)
{
    const VideoOptions &v = options_.video;
    const bool fromA = from != &b;
    ZelLocalSource *camera = fromA ? &camera_ : &cameraB_;
    ZelClientSender *sender = camera->impl != nullptr ? camera->impl->sender : nullptr;
    ZelCodecInstanceHead *head = sender != nullptr ? ZelClientSenderGetEncoder(sender) : nullptr;
    if (head == nullptr)
        return ZEL_CLIENT_SEND_FRAME_NO_ENCODER;
    ZelH264SvcEncoderPlugIn *encoder = reinterpret_cast<ZelH264SvcEncoderPlugIn *>(head);
    ZelUint32 answer = ZEL_CLIENT_SEND_FRAME_REFUSED;
    const bool ready = encoderSetUp_[fromA ? 0 : 1].load();
    if (ready)
    {
        std::vector<ZelUint8> planes;
        TestPattern(n, v.width, v.height, &planes);
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, v.width, v.height, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        const ZelUint8 *at = planes.data();
        for (ZelUint32 r = 0; r < v.height; r++, at += v.width)
            memcpy(ZelYuv420ImageGetY(&image) + (long)r * ZelYuv420ImageGetYPitch(&image), at, v.width);
        for (ZelUint8 *plane : {ZelYuv420ImageGetU(&image), ZelYuv420ImageGetV(&image)})
            for (ZelUint32 r = 0; r < (v.height + 1) / 2; r++, at += (v.width + 1) / 2)
                memcpy(plane + (long)r * ZelYuv420ImageGetUPitch(&image), at, (v.width + 1) / 2);
        ZelVideoFrame frame;
        const ZelTime elapsed = ZelTimeGetCurrentMonotonicTime();
        ZelVideoFrameConstruct(&frame, &image, 1, 1, elapsed, ZelTimeGetCurrentWallClockTime(), ZelAllocatorGetDefault());
        answer = ZelClientMediaSessionSendFrame(fromA ? &a.lp.mediaSession : &b.lp.mediaSession,
                                                CameraSourceId(fromA ? &a : &b), &frame.sample);
        if (fromA && answer == ZEL_CLIENT_SEND_FRAME_OK)
        {
            if (captureTimes.size() <= n)
                captureTimes.resize(n + 1, ZEL_TIME_INFINITE);
            captureTimes[n] = elapsed;
        }
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        for (ZelUint32 l = 0; fromA && answer == ZEL_CLIENT_SEND_FRAME_OK && l < v.layers; l++)
        {
            const ZelH264Picture *p = ZelH264EncoderGetReconstruction(ZelH264EncoderGetLayerEncoder(&encoder->encoder, l));
            if (p == nullptr)
                continue;
            // The coded picture is whole macroblocks; the layer's picture
            // is its top left part.
            const ZelUint32 shift = v.layers - 1 - l;
            const std::vector<ZelUint8> coded =
                PackI420(p->y, p->lumaPitch, p->u, p->v, p->chromaPitch, v.width >> shift, v.height >> shift);
            reconstructions[l].push_back(Md5Hex(coded));
            if (shift == 0)
                reconstructionPsnr.push_back(Psnr(coded, planes));
        }
    }
    ZelClientSenderReleaseEncoder(sender, head);
    return answer;
}

bool LoopCall::CameraStatistics(ZelClientSenderStatistics *statistics)
{
    ZelClientSender *sender = camera_.impl != nullptr ? camera_.impl->sender : nullptr;
    return sender != nullptr && ZelClientSenderGetStatistics(sender, statistics);
}

ZelUint32 LoopCall::AudioSourceId(Endpoint *side)
{
    ZelLocalSource *source = side == &a ? &audioA_ : &audioB_;
    return source->impl != nullptr ? source->impl->description.id : 0;
}

ZelUint32 LoopCall::SendAudio(Endpoint *from, const std::vector<ZelInt16> &pcm)
{
    ZelAudioSamples samples;
    ZelAudioSamplesConstruct(&samples, 16, options_.audio.rate, 1, ZelAllocatorGetDefault());
    ZelAudioSamplesSetData(&samples, (ZelUint32)pcm.size(), pcm.data());
    ZelMediaFrame frame;
    ZelUint32 answer = ZEL_CLIENT_SEND_FRAME_REFUSED;
    if (ZelMediaFrameConstructFromAudioSamples(&frame, &samples, 0, 0, ZelAllocatorGetDefault()) != nullptr)
    {
        answer = ZelClientMediaSessionSendFrame(&from->lp.mediaSession, AudioSourceId(from), &frame.sample);
        ZelMediaFrameDestruct(&frame);
    }
    ZelAudioSamplesDestruct(&samples);
    return answer;
}

bool LoopCall::HangUp(Endpoint *side)
{
    if (!ZelLocalParticipantDisconnect(&side->lp))
        return false;
    return WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a.lp) == ZEL_LP_IDLE &&
               ZelLocalParticipantGetCallState(&b.lp) == ZEL_LP_IDLE;
    });
}

}  // namespace zelloopcall
