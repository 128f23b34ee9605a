// farend: the far participant of a conference as the router test peer
// presents it (testpeers/router/router.py, step "farend"). One app
// participant of the engine's own framework (testpeers/appcall/) with ICE
// on: it calls the router, and once answered sends a moving 640x360 test
// pattern (its frame number in the top band) as H.264 SVC and a tone as
// PCMU, watches the video the router shows it and takes its audio.
//   farend --router URI [--name NAME] [--record FILE] [--audio PCMU|any]
//          [--tone-hz N] [--listen-hz N] [--watch WxH] [--media-host IP] [--secure]
//          [--log LEVEL] [--exact-sine HZ:PEAK:RATE] [--srtp-log FILE]
//   farend --write-camera FILE
// The second form writes the pattern's first 30 pictures as 640x360 YUY2
// frames back to back, for a synthetic camera to play
// (QUORVEL_SYNTHETIC_CAMERA_FRAMES): what this end decodes of such a camera
// is then matched to the pattern like its own.
// --secure: every component is described with SRTP crypto and the packets
// are protected and opened by stock libsrtp2 in srtppeer processes (FarSrtp.h;
// --srtp-log FILE: its line per packet); the summary then counts them
// ("srtp").
// The media bind to --media-host, by default the first IPv4 address of an
// interface that is up and not the loopback, as the engine's do.
// stdout: JSON lines, {"ready": {"uri": ...}} first, then {"event": ...}
// for each of the participant's callbacks, last {"summary": {...}}.
// stdin: a line "leave" (or the end of input) ends the call and the program;
// a line "recall" ends the call and calls the router again, for the
// router's next call from the engine: the new call draws fresh ICE
// credentials and takes the engine's new ones. {"called": 1} and
// {"recalled": N} say that a call is made and has taken its ICE role (the
// controlled one): its answer must not come earlier, or the call would
// keep the controlling role the offer took.
// --record FILE: one JSON line per decoded video frame (its number in the
// pattern's band, size, the MD5 of its I420 planes, PSNR against the pattern
// picture of that number) and per second of audio (level, tone power at
// --listen-hz, and how closely the samples follow one sine at that
// frequency: its power against what is left over once the best-fitting sine
// is taken out, in dB), then the counts sent. Each picture the encoder codes
// adds a line "recon" per spatial layer: the MD5 of the encoder's
// reconstruction (what a decoder of the sent stream shows) and the FNV-1a of
// libyuv's I420ToARGB of it.
// --exact-sine HZ:PEAK:RATE: the sender plays that sine (peak as a fraction
// of full scale, 16-bit samples at RATE) into its PCMU encoder untouched;
// each second of audio then also gives "exact_mismatch", the samples that
// differ from the engine's own 8000-Hz conversion and G.711 of that sine
// (at its best-fitting phase): 0 when PCMU carried the sine bit-exactly.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <libyuv/convert_argb.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FarSrtp.h"
#include "ZelAppCall.h"
#include "ZelAudioG711.h"
#include "ZelAudioResampler.h"
#include "ZelAppCapturer.h"
#include "ZelH264Encoder.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelLog.h"

namespace {

std::mutex g_outLock;

void Line(const std::string &json)
{
    std::lock_guard<std::mutex> lock(g_outLock);
    fputs(json.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if ((unsigned char)c < 0x20)
        {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\u%04x", (unsigned)(unsigned char)c);
            out += buffer;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Number(double value)
{
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// MD5 of the picture's I420 planes, rows without their padding.
std::string PlanesMd5(const appcall::Picture &p)
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (int row = 0; row < p.height; row++)
        EVP_DigestUpdate(context, p.y + (size_t)row * p.yPitch, (size_t)p.width);
    for (int row = 0; row < p.height / 2; row++)
        EVP_DigestUpdate(context, p.u + (size_t)row * p.uPitch, (size_t)(p.width / 2));
    for (int row = 0; row < p.height / 2; row++)
        EVP_DigestUpdate(context, p.v + (size_t)row * p.vPitch, (size_t)(p.width / 2));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    std::string hex;
    for (unsigned int i = 0; i < size; i++)
    {
        char two[3];
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The power of hz in samples as the peak level of a sine in dBFS.
double ToneDb(const int16_t *samples, size_t count, int rate, double hz)
{
    if (count == 0 || rate <= 0)
        return -120;
    const double power = appcall::Goertzel(samples, count, rate, hz);
    const double full = (double)count / 2 * 32768.0;
    return power <= 0 ? -120 : 10 * std::log10(power / (full * full));
}

// The best-fitting sine at hz (with a constant) against what is left of the
// samples once it is taken out, in dB: a pure tone that went through G.711
// keeps some 38 dB, anything mixed into it or a broken stream far less.
double ToneFitDb(const int16_t *samples, size_t count, int rate, double hz)
{
    if (count < 3 || rate <= 0)
        return -120;
    double c = 0, s = 0, mean = 0;
    for (size_t i = 0; i < count; i++)
        mean += samples[i];
    mean /= (double)count;
    for (size_t i = 0; i < count; i++)
    {
        const double w = 2 * M_PI * hz * (double)i / rate;
        c += (samples[i] - mean) * std::cos(w);
        s += (samples[i] - mean) * std::sin(w);
    }
    c *= 2.0 / (double)count;
    s *= 2.0 / (double)count;
    double fit = 0, rest = 0;
    for (size_t i = 0; i < count; i++)
    {
        const double w = 2 * M_PI * hz * (double)i / rate;
        const double f = c * std::cos(w) + s * std::sin(w);
        const double r = samples[i] - mean - f;
        fit += f * f;
        rest += r * r;
    }
    if (fit <= 0)
        return -120;
    return rest <= 0 ? 120 : 10 * std::log10(fit / rest);
}

// What PCMU carries of a sine played at rate as 16-bit samples
// (round(peak * 32768 * sin), the synthetic microphone's samples), once the
// engine's PCMU encoder has brought it to 8000 Hz with its own resampler
// (primed, 20-ms frames) and G.711 has coded it: a tone whose 8000-Hz period
// is whole repeats the same samples, and one period of them, decoded, is
// returned (empty when the period is not whole or the resampler fails).
std::vector<int16_t> PcmuCycleOfSine(double hz, double peak, int rate)
{
    std::vector<int16_t> cycle;
    const double period = 8000.0 / hz;
    if (hz <= 0 || rate <= 0 || std::fabs(period - std::lround(period)) > 1e-9 || rate % 50 != 0)
        return cycle;
    ZelAudioResampler resampler;
    if (ZelAudioResamplerConstructPrimed(&resampler, rate, 8000, 2, 1, ZelAllocatorGetDefault()) == nullptr)
        return cycle;
    const int frames = rate / 50;
    std::vector<int16_t> in((size_t)frames), out((size_t)frames + 64), all;
    uint64_t n = 0;
    bool ok = true;
    for (int f = 0; f < 100 && ok; f++)  // two seconds: the filter has long settled
    {
        for (int i = 0; i < frames; i++, n++)
            in[(size_t)i] = (int16_t)std::clamp<long long>(
                std::llround(peak * std::sin(2 * M_PI * hz * (double)(n % (uint64_t)rate) / rate) * 32768.0), -32768,
                32767);
        ZelUint32 size = 0;
        ok = ZelAudioResamplerResample(&resampler, in.data(), rate, out.data(), 8000, &size, (ZelUint32)frames, 2, 1,
                                       (ZelUint32)(out.size() * sizeof(int16_t))) != ZEL_FALSE;
        all.insert(all.end(), out.begin(), out.begin() + size / sizeof(int16_t));
    }
    ZelAudioResamplerDestruct(&resampler);
    const size_t length = (size_t)std::lround(period);
    if (!ok || all.size() < length)
        return cycle;
    for (size_t i = all.size() - length; i < all.size(); i++)
    {
        ZelUint8 code = 0;
        ZelG711EncodeMuLaw(&all[i], 1, &code);
        cycle.push_back(ZelAudioG711MulawToLinear(code));
    }
    return cycle;
}

// The samples that differ from the repeated cycle, at the cycle's phase
// that fits best.
size_t CycleMismatches(const int16_t *samples, size_t count, const std::vector<int16_t> &cycle)
{
    size_t best = count;
    for (size_t phase = 0; phase < cycle.size(); phase++)
    {
        size_t wrong = 0;
        for (size_t i = 0; i < count; i++)
            wrong += samples[i] != cycle[(i + phase) % cycle.size()];
        best = std::min(best, wrong);
    }
    return best;
}

// The first IPv4 address of an interface that is up and not the loopback
// (where the engine's media bind), else the loopback's.
std::string MediaHost()
{
    std::string found = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) != 0 &&
            (i->ifa_flags & IFF_LOOPBACK) == 0)
        {
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &((sockaddr_in *)i->ifa_addr)->sin_addr, text, sizeof text) != nullptr)
            {
                found = text;
                break;
            }
        }
    freeifaddrs(list);
    return found;
}

ZelLogLevel g_level = 0;

void PrintLog(ZelLogListener *, const ZelLogRecord *record)
{
    if (record->level <= g_level)
        fprintf(stderr, "%s [%s] %s\n", ZelLogLevelGetName(record->level),
                record->threadName != nullptr ? record->threadName : "", record->message != nullptr ? record->message : "");
}

struct Recorder
{
    FILE *file = nullptr;
    std::mutex lock;
    uint64_t videoCount = 0;
    int listenHz = 700;
    std::vector<int16_t> pcmuCycle;  // --exact-sine: what each period must hold
    std::vector<int16_t> second;  // audio of the second being gathered
    int rate = 0;
    uint64_t audioFrames = 0;

    void Write(const std::string &json)
    {
        if (file == nullptr)
            return;
        fputs(json.c_str(), file);
        fputc('\n', file);
        fflush(file);
    }
    void Video(const appcall::Picture &p)
    {
        std::lock_guard<std::mutex> guard(lock);
        videoCount++;
        Write("{\"video\": {\"n\": " + std::to_string(videoCount) + ", \"frame\": " + std::to_string(p.frameNumber) +
              ", \"w\": " + std::to_string(p.width) + ", \"h\": " + std::to_string(p.height) + ", \"md5\": \"" +
              PlanesMd5(p) + "\", \"psnr\": " + Number(p.psnr) + "}}");
    }
    void Audio(const int16_t *samples, size_t count, int sampleRate)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (sampleRate != rate)
        {
            second.clear();
            rate = sampleRate;
        }
        audioFrames++;
        second.insert(second.end(), samples, samples + count);
        if (rate > 0 && second.size() >= (size_t)rate)
        {
            Write("{\"audio\": {\"frames\": " + std::to_string(audioFrames) + ", \"rate\": " + std::to_string(rate) +
                  ", \"level_db\": " + Number(appcall::LevelDb(second.data(), second.size())) +
                  ", \"tone_db\": " + Number(ToneDb(second.data(), second.size(), rate, listenHz)) +
                  ", \"tone_fit_db\": " + Number(ToneFitDb(second.data(), second.size(), rate, listenHz)) +
                  (!pcmuCycle.empty() && rate == 8000
                       ? ", \"exact_mismatch\": " +
                             std::to_string(CycleMismatches(second.data(), second.size(), pcmuCycle))
                       : std::string()) +
                  "}}");
            second.clear();
        }
    }
};

// 32-bit FNV-1a of bytes, as eight hexadecimal digits: the page hashes a
// frame's ARGB bytes (its UTF-16 code units, low byte first) the same way.
std::string Fnv1a(const uint8_t *bytes, size_t size)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < size; i++)
    {
        h ^= bytes[i];
        h *= 0x01000193u;
    }
    char text[9];
    snprintf(text, sizeof text, "%08x", h);
    return text;
}

// The encoder's reconstruction of each picture it codes, per spatial layer.
// The capturer names its camera encoder once configured; the tap then sits
// in front of the capturer's own encoded-frame listener (which it still
// calls) and holds a reference on the encoder until the end.
struct ReconstructionTap
{
    Recorder *recorder = nullptr;
    std::mutex lock;
    ZelH264SvcEncoderPlugIn *plugIn = nullptr;  // referenced
    ZelH264EncodedFrameListener chained = nullptr;
    void *chainedData = nullptr;
    std::string last[ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS];  // MD5s of the last line, per layer
    uint64_t pictures = 0;

    static void OnConfigured(ZelAppCapturer *, void *encoder, ZelBool isApplication, void *);
    static void OnEncoded(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264EncodedFrameInfo *info, void *self);
    // Puts the tap in front of the encoder's listener when it is not there
    // (the capturer sets its own after naming the encoder).
    void Install();
    void Release();
    void Record(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 layers);
};

ReconstructionTap g_tap;

// Pictures nothing predicts from, which the encoder leaves unfiltered, are
// deblocked as a decoder does (upper layers come with the configuration).
void DeblockAsDecoded(ZelH264SvcEncoderPlugIn *p)
{
    ZelMutexLock(&p->encoder.lock);
    for (ZelUint32 l = 0; l < ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS; l++)
        if (ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&p->encoder, l))
            ZelH264EncoderSetDeblockNonReference(e, ZEL_TRUE);
    ZelMutexUnlock(&p->encoder.lock);
}

void ReconstructionTap::OnConfigured(ZelAppCapturer *, void *encoder, ZelBool isApplication, void *)
{
    ZelH264SvcEncoderPlugIn *p = isApplication ? nullptr : ZelAppCapturerSvcEncoder(encoder);
    if (p == nullptr)
        return;
    ZelH264SvcEncoderPlugIn *old = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_tap.lock);
        if (g_tap.plugIn == p)
            return;
        ZelCodecInstanceAddReference(&p->base);
        old = g_tap.plugIn;
        g_tap.plugIn = p;
        g_tap.chained = nullptr;
        g_tap.chainedData = nullptr;
    }
    if (old != nullptr)
        ZelCodecInstanceRemoveReference(&old->base);
}

void ReconstructionTap::Install()
{
    std::lock_guard<std::mutex> guard(lock);
    if (plugIn == nullptr)
        return;
    ZelMutexLock(&plugIn->lock);
    const bool put = plugIn->listener != &OnEncoded;
    if (put)
    {
        chained = plugIn->listener;
        chainedData = plugIn->listenerData;
        plugIn->listener = &OnEncoded;
        plugIn->listenerData = this;
    }
    ZelMutexUnlock(&plugIn->lock);
    if (put)
        DeblockAsDecoded(plugIn);
}

void ReconstructionTap::Release()
{
    ZelH264SvcEncoderPlugIn *p = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        p = plugIn;
        plugIn = nullptr;
    }
    if (p == nullptr)
        return;
    ZelMutexLock(&p->lock);
    if (p->listener == &OnEncoded)
    {
        p->listener = nullptr;
        p->listenerData = nullptr;
    }
    ZelMutexUnlock(&p->lock);
    ZelCodecInstanceRemoveReference(&p->base);
}

// On the encoder's thread after each coded picture, no encoder lock held.
void ReconstructionTap::OnEncoded(ZelH264SvcEncoderPlugIn *p, const ZelH264EncodedFrameInfo *info, void *self)
{
    ReconstructionTap *tap = static_cast<ReconstructionTap *>(self);
    ZelH264EncodedFrameListener next = nullptr;
    void *nextData = nullptr;
    bool ours = false;
    {
        std::lock_guard<std::mutex> guard(tap->lock);
        ours = tap->plugIn == p;
        if (ours)
        {
            next = tap->chained;
            nextData = tap->chainedData;
        }
    }
    if (next != nullptr)
        next(p, info, nextData);
    if (ours && (info->gdDropped & 0xFFFF) != 0x0101)
        tap->Record(p, info->numSpatialLayers);
}

void ReconstructionTap::Record(ZelH264SvcEncoderPlugIn *p, ZelUint32 layers)
{
    struct Layer
    {
        int w, h;
        std::string md5, fnv;
        int64_t frame;
    };
    std::vector<Layer> made;
    std::vector<uint8_t> argb;
    DeblockAsDecoded(p);
    ZelMutexLock(&p->encoder.lock);
    for (ZelUint32 l = 0; l < layers && l < ZEL_H264_ENCODER_MAX_SPATIAL_LAYERS; l++)
    {
        ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&p->encoder, l);
        const ZelH264Picture *picture = e != nullptr ? ZelH264EncoderGetReconstruction(e) : nullptr;
        if (picture == nullptr || picture->wide || e->codedWidth == 0 || e->codedHeight == 0)
            continue;
        appcall::Picture planes;
        planes.width = (int)e->codedWidth;
        planes.height = (int)e->codedHeight;
        planes.y = picture->y;
        planes.u = picture->u;
        planes.v = picture->v;
        planes.yPitch = picture->lumaPitch;
        planes.uPitch = planes.vPitch = picture->chromaPitch;
        const std::string md5 = PlanesMd5(planes);
        if (md5 == last[l])
            continue;  // the layer was not coded again
        last[l] = md5;
        argb.resize((size_t)planes.width * planes.height * 4);
        libyuv::I420ToARGB(planes.y, planes.yPitch, planes.u, planes.uPitch, planes.v, planes.vPitch, argb.data(),
                           planes.width * 4, planes.width, planes.height);
        made.push_back({planes.width, planes.height, md5, Fnv1a(argb.data(), argb.size()),
                        appcall::ReadFrameNumber(planes.y, planes.yPitch, planes.width, planes.height)});
    }
    ZelMutexUnlock(&p->encoder.lock);
    if (made.empty() || recorder == nullptr)
        return;
    std::lock_guard<std::mutex> guard(recorder->lock);
    for (const Layer &m : made)
        recorder->Write("{\"recon\": {\"n\": " + std::to_string(++pictures) + ", \"frame\": " +
                        std::to_string(m.frame) + ", \"w\": " + std::to_string(m.w) + ", \"h\": " +
                        std::to_string(m.h) + ", \"md5\": \"" + m.md5 + "\", \"argb_fnv\": \"" + m.fnv + "\"}}");
}

bool IsCallEnd(const std::string &e)
{
    return e == "leaveAck" || e == "joinNAck" || e == "remoteDisconnect 0" || e == "remoteDisconnect 1";
}

// True when the last call event is the answer: the call is up.
bool CallUp(const std::vector<std::string> &events)
{
    bool up = false;
    for (const std::string &e : events)
        if (e == "joinAck" || IsCallEnd(e))
            up = e == "joinAck";
    return up;
}

// Leaves a call that is up and waits until its end is reported.
void LeaveAndWait(appcall::Endpoint &endpoint, std::chrono::steady_clock::time_point end)
{
    const std::vector<std::string> before = endpoint.Snapshot().events;
    if (!CallUp(before))
        return;
    endpoint.LeaveCall();
    for (;;)
    {
        const std::vector<std::string> now = endpoint.Snapshot().events;
        for (size_t i = before.size(); i < now.size(); i++)
            if (IsCallEnd(now[i]))
                return;
        if (std::chrono::steady_clock::now() >= end)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Ends the call unless it has ended already and calls the router again
// once the participant is idle; false when it could not call within 20 s.
bool Recall(appcall::Endpoint &endpoint, const std::string &router)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    LeaveAndWait(endpoint, end);
    // The participant turns idle just after reporting the call's end.
    while (!endpoint.CallUri(router))
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int WriteCamera(const char *path)
{
    FILE *out = fopen(path, "wb");
    if (out == nullptr)
    {
        fprintf(stderr, "farend: cannot write %s\n", path);
        return 2;
    }
    std::vector<uint8_t> picture;
    bool ok = true;
    for (uint32_t n = 0; n < 30 && ok; n++)
    {
        appcall::MakeYuy2Picture(n, 640, 360, &picture);
        ok = fwrite(picture.data(), 1, picture.size(), out) == picture.size();
    }
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string router, name = "Far One", record, audio = "PCMU", logLevel;
    appcall::Options options;
    options.ice = true;
    // Its sources' identifiers (their SSRCs) stay apart from the engine's,
    // which number from 1: the router passes the media untouched.
    options.firstSourceId = 1001;
    // The engine's call to the router controls ICE; so does this end's call
    // unless it yields.
    options.iceControlled = true;
    int listenHz = 700;
    double exactHz = 0, exactPeak = 0;
    int exactRate = 0;
    std::string mediaHost, srtpLog;
    for (int i = 1; i < argc; i++)
    {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--router" && more)
            router = argv[++i];
        else if (a == "--name" && more)
            name = argv[++i];
        else if (a == "--record" && more)
            record = argv[++i];
        else if (a == "--audio" && more)
            audio = argv[++i];
        else if (a == "--tone-hz" && more)
            options.toneHz = atoi(argv[++i]);
        else if (a == "--listen-hz" && more)
            listenHz = atoi(argv[++i]);
        else if (a == "--watch" && more && sscanf(argv[i + 1], "%dx%d", &options.watchWidth, &options.watchHeight) == 2)
            i++;
        else if (a == "--media-host" && more)
            mediaHost = argv[++i];
        else if (a == "--secure")
            options.secureMedia = true;
        else if (a == "--srtp-log" && more)
            srtpLog = argv[++i];
        else if (a == "--log" && more)
            logLevel = argv[++i];
        else if (a == "--exact-sine" && more && sscanf(argv[i + 1], "%lf:%lf:%d", &exactHz, &exactPeak, &exactRate) == 3)
            i++;
        else if (a == "--write-camera" && more && argc == 3)
            return WriteCamera(argv[++i]);
        else
        {
            fprintf(stderr, "usage: farend --router URI [--name NAME] [--record FILE] [--audio PCMU|any] "
                            "[--tone-hz N] [--listen-hz N] [--watch WxH] [--media-host IP] [--secure] [--log LEVEL] "
                            "[--exact-sine HZ:PEAK:RATE] [--srtp-log FILE]\n");
            return 2;
        }
    }
    if (router.empty() || (audio != "PCMU" && audio != "any") || options.toneHz <= 0 || listenHz <= 0 ||
        options.watchWidth <= 0 || options.watchHeight <= 0)
    {
        fprintf(stderr, "farend: --router is needed; --audio is PCMU or any; sizes and rates are positive\n");
        return 2;
    }
    options.pcmuOnly = audio == "PCMU";
    options.mediaAddress = (mediaHost.empty() ? MediaHost() : mediaHost) + ":0";
    Recorder recorder;
    recorder.listenHz = listenHz;
    if (exactHz > 0 && (recorder.pcmuCycle = PcmuCycleOfSine(exactHz, exactPeak, exactRate)).empty())
    {
        fprintf(stderr, "farend: --exact-sine needs a tone whose 8000-Hz period is whole samples\n");
        return 2;
    }
    if (!record.empty() && (recorder.file = fopen(record.c_str(), "w")) == nullptr)
    {
        fprintf(stderr, "farend: cannot write %s\n", record.c_str());
        return 2;
    }
    options.onVideo = [&recorder](const appcall::Picture &p) { recorder.Video(p); };
    options.onAudio = [&recorder](const int16_t *s, size_t n, int rate) { recorder.Audio(s, n, rate); };

    FarSrtpFactory srtp;
    if (options.secureMedia)
    {
        if (!FarSrtpFactoryConstruct(&srtp, FAREND_SRTPPEER, srtpLog))
        {
            fprintf(stderr, "farend: cannot write %s\n", srtpLog.c_str());
            return 2;
        }
        options.securityFactory = &srtp.base;
    }
    appcall::StartModules();
    ZelLogListener listener;
    if (!logLevel.empty())
    {
        g_level = ZelLogLevelFromName(logLevel.c_str());
        ZelLogListenerConstruct(&listener, &PrintLog, nullptr, ZelAllocatorGetDefault());
        ZelLogCategorySet all;
        ZelLogCategorySetConstruct(&all, ZelAllocatorGetDefault());
        ZelLogGetAllCategories(&all);
        ZelLogLock();
        for (ZelUint32 level = 0; level < ZEL_LOG_LEVEL_COUNT; level++)
            ZelLogCategorySetAssign(&listener.levelCategories[level], &all);
        ZelLogCategorySetAssign(&listener.categories, &all);
        listener.levels = ZEL_LOG_LEVEL_SET_ALL_LEVELS;
        ZelLogUnlock();
        ZelLogCategorySetDestruct(&all);
        ZelLogAddListener(&listener);
    }

    int status = 0;
    {
        appcall::Endpoint endpoint(name, options);
        if (!endpoint.Made())
        {
            Line("{\"error\": \"the endpoint could not be built\"}");
            status = 1;
        }
        else
        {
            g_tap.recorder = &recorder;
            ZelAppCapturerSetEncoderConfiguredCallback(endpoint.Capturer(), &ReconstructionTap::OnConfigured);
            Line("{\"ready\": {\"uri\": " + Quoted(endpoint.Uri()) + "}}");
            Line(std::string("{\"codec\": {\"video\": \"H264-SVC\", \"audio\": ") +
                 (options.pcmuOnly ? "\"PCMU\"" : "\"PCMU RED SPEEX\"") + "}}");
            if (!endpoint.CallUri(router))
            {
                Line("{\"error\": \"the call to the router did not start\"}");
                status = 1;
            }
            else
                Line("{\"called\": 1}");
            // Reports the participant's callbacks as they come, and starts
            // sending once the call is answered.
            std::atomic<bool> stop{false};
            std::atomic<int> recalls{0};
            std::thread watcher([&] {
                size_t reported = 0;
                bool sending = false;
                int recalled = 0;
                uint64_t lastVideo = 0, lastAudio = 0;
                auto nextProgress = std::chrono::steady_clock::now();
                while (!stop.load())
                {
                    if (recalls.load() != recalled)
                    {
                        recalled = recalls.load();
                        endpoint.StopSending();
                        sending = false;
                        if (!Recall(endpoint, router))
                        {
                            Line("{\"error\": \"the call to the router did not start again\"}");
                            continue;
                        }
                        Line("{\"recalled\": " + std::to_string(recalled) + "}");
                    }
                    g_tap.Install();
                    const appcall::Received r = endpoint.Snapshot();
                    // What arrived so far, at most once a second and only
                    // when it changed.
                    if (std::chrono::steady_clock::now() >= nextProgress &&
                        (r.videoFrames != lastVideo || r.audioFrames != lastAudio))
                    {
                        lastVideo = r.videoFrames;
                        lastAudio = r.audioFrames;
                        nextProgress = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                        Line("{\"progress\": {\"video\": " + std::to_string(r.videoFrames) + ", \"matched\": " +
                             std::to_string(r.videoMatched) + ", \"audio\": " + std::to_string(r.audioFrames) + "}}");
                    }
                    for (; reported < r.events.size(); reported++)
                    {
                        Line("{\"event\": " + Quoted(r.events[reported]) + "}");
                        if (r.events[reported] == "joinAck" && !sending)
                        {
                            g_tap.Install();
                            endpoint.StartSending();
                            sending = true;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            std::string command;
            while (status == 0 && std::getline(std::cin, command) && command != "leave")
                if (command == "recall")
                    recalls++;
            stop.store(true);
            watcher.join();
            endpoint.StopSending();
            LeaveAndWait(endpoint, std::chrono::steady_clock::now() + std::chrono::seconds(10));
            const appcall::Received r = endpoint.Snapshot();
            const size_t tail = std::min<size_t>(r.audio.size(), (size_t)std::max(r.audioRate, 1));
            const int16_t *last = r.audio.data() + r.audio.size() - tail;
            {
                std::lock_guard<std::mutex> guard(recorder.lock);
                recorder.Write("{\"sent\": {\"video\": " + std::to_string(endpoint.VideoSent()) +
                               ", \"audio\": " + std::to_string(endpoint.AudioSent()) + "}}");
            }
            std::string events = "[";
            for (size_t i = 0; i < r.events.size(); i++)
                events += (i != 0 ? ", " : "") + Quoted(r.events[i]);
            events += "]";
            Line("{\"summary\": {\"sent\": {\"video\": " + std::to_string(endpoint.VideoSent()) +
                 ", \"audio\": " + std::to_string(endpoint.AudioSent()) + "}, \"received\": {\"video\": " +
                 std::to_string(r.videoFrames) + ", \"matched\": " + std::to_string(r.videoMatched) +
                 ", \"unmatched\": " + std::to_string(r.videoUnmatched) + ", \"min_psnr\": " + Number(r.minPsnr) +
                 ", \"width\": " + std::to_string(r.width) + ", \"height\": " + std::to_string(r.height) +
                 ", \"last_frame\": " + std::to_string(r.lastFrameNumber) + ", \"audio\": " +
                 std::to_string(r.audioFrames) + ", \"audio_rate\": " + std::to_string(r.audioRate) +
                 ", \"level_db\": " + Number(appcall::LevelDb(last, tail)) + ", \"tone_db\": " +
                 Number(ToneDb(last, tail, r.audioRate, listenHz)) + ", \"tone_fit_db\": " +
                 Number(ToneFitDb(last, tail, r.audioRate, listenHz)) +
                 (!recorder.pcmuCycle.empty() && r.audioRate == 8000
                      ? ", \"exact_mismatch\": " + std::to_string(CycleMismatches(last, tail, recorder.pcmuCycle))
                      : std::string()) +
                 "}, \"events\": " + events +
                 (options.secureMedia ? ", \"srtp\": " + FarSrtpCountsJson(&srtp) : std::string()) + "}}");
        }
    }
    g_tap.Release();
    appcall::StopModules();
    if (options.secureMedia)
        FarSrtpFactoryDestruct(&srtp);
    if (!logLevel.empty())
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    if (recorder.file != nullptr)
        fclose(recorder.file);
    return status;
}
