// The framework end to end: two app participants of this process call each
// other on loopback (testpeers/appcall/) for 10 s of media. B's watch gets
// A's pattern picture for picture, its acquiredAudio and its speaker get A's
// tone; the same holds with secure media, whose RTP and RTCP as captured on
// the loopback interface open only with the keys each side announced and
// share no payload with the clear call's. The binary
// runs in a network namespace of its own (see main), so the capture holds
// these calls only.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZelAppCall.h"
#include "ZelAppParticipant.h"
#include "ZelClientMediaSession.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelMedia.h"
#include "ZelMediaConnection.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelSecurityPlugIn.h"
#include "ZelSrtpPlugIn.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kRate = 32000;
// Under ThreadSanitizer the endpoints run many times slower than real
// time: the encoders drop most pictures by age and the speakers run dry now
// and then, so counts and the played level are checked only in the other
// builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif

// One UDP datagram as tshark printed it: "srcport<TAB>dstport<TAB>hex".
struct Datagram
{
    unsigned srcPort = 0, dstPort = 0;
    std::string bytes;
    bool Rtp() const { return Shaped() && !Rtcp(); }
    bool Rtcp() const { return Shaped() && (unsigned char)bytes[1] >= 200 && (unsigned char)bytes[1] <= 206; }
    bool Shaped() const { return bytes.size() >= 12 && ((unsigned char)bytes[0] >> 6) == 2; }
};

std::vector<Datagram> Datagrams(const std::string &lines)
{
    std::vector<Datagram> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
    {
        Datagram d;
        std::istringstream fields(line);
        std::string hex;
        if (!(fields >> d.srcPort >> d.dstPort >> hex) || hex.size() % 2 != 0 ||
            hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        for (size_t i = 0; i < hex.size(); i += 2)
            d.bytes.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
        out.push_back(d);
    }
    return out;
}

// The payload of an RTP packet (after the fixed header, CSRCs and
// extension), less tail bytes; empty when too short.
std::string RtpPayload(const std::string &bytes, size_t tail)
{
    const unsigned char b0 = (unsigned char)bytes[0];
    size_t at = 12 + 4 * (b0 & 0x0F);
    if ((b0 & 0x10) != 0 && bytes.size() >= at + 4)
        at += 4 + 4 * (((unsigned char)bytes[at + 2] << 8) | (unsigned char)bytes[at + 3]);
    if (bytes.size() < at + tail + 8)
        return std::string();
    return bytes.substr(at, bytes.size() - at - tail);
}

// What each endpoint protects with, as its own descriptions tell the peer:
// one receiving SRTP session per connection, set with that connection's
// local crypto data, so it unprotects what the endpoint sent; and the
// connection's local ports.
class Keys
{
public:
    Keys() { SrtpFactoryConstruct(&factory_, ZelAllocatorGetDefault()); }
    ~Keys()
    {
        ZelSecurityFactory *f = SrtpFactoryGetBase(&factory_);
        for (ZelSecuritySession *s : sessions_)
            f->plugIn->DestroySession(f, s);
        SrtpFactoryDestruct(&factory_);
    }
    // The endpoint's connections; false when one has no usable crypto data.
    bool Learn(appcall::Endpoint &e)
    {
        ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(e.Participant());
        bool all = true;
        for (ZelUint32 type : {ZEL_SOURCE_TYPE_VIDEO, ZEL_SOURCE_TYPE_AUDIO, ZEL_SOURCE_TYPE_APPLICATION})
        {
            ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(&lp->mediaSession, type);
            if (mc == nullptr)
                return false;
            ZelSecurityFactory *f = SrtpFactoryGetBase(&factory_);
            ZelSecuritySession *s = f->plugIn->CreateSession(f);
            if (s == nullptr)
                return false;
            sessions_.push_back(s);
            ZelMutexLock(&mc->lock);
            const ZelComponent *rtp = ZelConnectionFindComponent(&mc->description, 0);
            const ZelComponent *rtcp = ZelConnectionFindComponent(&mc->description, 1);
            all = rtp != nullptr && rtcp != nullptr &&
                  s->plugIn->SetRemoteCryptoData(s, ZelConnectionGetSrtp(&mc->description),
                                                 ZelComponentGetEncryption(rtp), ZelComponentGetAuthentication(rtp),
                                                 ZelComponentGetEncryption(rtcp),
                                                 ZelComponentGetAuthentication(rtcp)) &&
                  all;
            for (const ZelComponent *k : {rtp, rtcp})
                for (ZelUint32 i = 0; k != nullptr && i < ZelVector_ZelTransportAddressSize(&k->addresses); i++)
                {
                    ZelUint16 port = 0;
                    if (ZelTransportAddressGetMinPort(ZelVector_ZelTransportAddressAt(&k->addresses, i), &port))
                        ports_.insert(port);
                }
            ZelMutexUnlock(&mc->lock);
        }
        return all;
    }
    bool Sent(const Datagram &d) const { return ports_.count(d.srcPort) != 0; }
    // The clear packet, when one of the sessions authenticates and
    // decrypts the datagram.
    bool Unprotect(const Datagram &d, std::string *plain)
    {
        for (ZelSecuritySession *s : sessions_)
        {
            ZelDataBuffer in, out;
            ZelDataBufferConstructWithBytes(&in, d.bytes.data(), (ZelUint32)d.bytes.size(), ZelAllocatorGetDefault());
            const bool ok = d.Rtcp() ? s->plugIn->DecryptRtcp(s, &in, &out, ZelAllocatorGetDefault())
                                     : s->plugIn->DecryptRtp(s, &in, &out, ZelAllocatorGetDefault());
            ZelDataBufferDestruct(&in);
            if (!ok)
                continue;
            plain->assign((const char *)ZelDataBufferGetDataConst(&out), ZelDataBufferGetLength(&out));
            ZelDataBufferDestruct(&out);
            return true;
        }
        return false;
    }

private:
    SrtpFactory factory_;
    std::vector<ZelSecuritySession *> sessions_;
    std::set<unsigned> ports_;
};

// What a capture of one call showed about its media.
struct Wire
{
    std::set<std::string> payloads;  // RTP payloads as on the wire
    std::set<std::string> plain;     // secure calls: the decrypted RTP payloads
    size_t rtp = 0, rtcp = 0;        // datagrams of each kind
    size_t undecrypted = 0;          // secure calls: RTP or RTCP the keys did not open
    size_t wrongLength = 0;          // secure calls: not the clear length plus index and tag
    size_t unchanged = 0;            // secure calls: payloads the protection left as they were
};

// A call's datagrams; with keys, each RTP and RTCP one an endpoint sent
// must open with the keys it announced and be longer than its clear packet
// by the 80-bit tag (and SRTCP's 4-byte index).
Wire Inspect(const std::vector<Datagram> &datagrams, Keys *keys)
{
    Wire w;
    for (const Datagram &d : datagrams)
    {
        if (!d.Shaped())
            continue;
        (d.Rtcp() ? w.rtcp : w.rtp)++;
        if (d.Rtp())
            w.payloads.insert(RtpPayload(d.bytes, 0));
        if (keys == nullptr)
            continue;
        std::string plain;
        if (!keys->Unprotect(d, &plain))
        {
            w.undecrypted++;
            continue;
        }
        if (d.bytes.size() != plain.size() + (d.Rtcp() ? 14 : 10))
            w.wrongLength++;
        if (d.Rtp())
        {
            const std::string clear = RtpPayload(plain, 0);
            w.plain.insert(clear);
            if (!clear.empty() && RtpPayload(d.bytes, 10) == clear)
                w.unchanged++;
        }
    }
    return w;
}

zeltlstest::ChildProcess Capture()
{
    return zeltlstest::ChildProcess({"tshark", "-i", "lo", "-l", "-n", "-B", "64", "-f", "udp", "-T", "fields", "-e",
                                     "udp.srcport", "-e", "udp.dstport", "-e", "udp.payload"});
}

// What one 10 s call showed, checked on the way; its capture, opened with
// the endpoints' keys when secure.
Wire RunCall(bool secure)
{
    Wire wire;
    zeltlstest::ChildProcess tshark = Capture();
    struct Interrupt
    {
        zeltlstest::ChildProcess &process;
        ~Interrupt() { process.Stop(SIGINT); }
    } interrupt{tshark};
    EXPECT_TRUE(tshark.WaitFor("Capturing on")) << tshark.Output();

    appcall::Options options;
    options.secureMedia = secure;
    appcall::Call call(options);
    EXPECT_TRUE(call.Made());
    if (!call.Made())
        return wire;
    EXPECT_TRUE(call.Connect()) << ::testing::PrintToString(call.A().Snapshot().events) << " "
                                << ::testing::PrintToString(call.B().Snapshot().events);
    // The keys of this call, as each side's descriptions carry them.
    Keys keys;
    if (secure)
    {
        EXPECT_TRUE(keys.Learn(call.A()));
        EXPECT_TRUE(keys.Learn(call.B()));
    }
    call.StartMedia();
    // 10 s of media, as A's sender counts it, and on until B has matched
    // the pictures of 10 s at the floor of 3 a second: a loaded machine
    // makes A's encoder drop pictures that waited too long, so the media
    // run longer rather than the floor dropping.
    const uint64_t matchedFloor = kRealTime ? 3u * kSeconds : 2u;
    EXPECT_TRUE(call.WaitUntil([&] { return call.A().VideoSent() >= 30 * kSeconds; }, 60000));
    EXPECT_TRUE(call.WaitUntil([&] { return call.B().Snapshot().videoMatched >= matchedFloor; }, 120000))
        << call.B().Snapshot().videoMatched;
    // The format A chose for its audio, as B's receiver decodes it while
    // the source is there.
    ZelMedia format;
    ZelMediaConstruct(&format, 0, "", ZelAllocatorGetDefault());
    ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(call.B().Participant());
    EXPECT_TRUE(ZelClientMediaSessionGetReceiverMedia(&lp->mediaSession, call.B().Snapshot().audioSourceId, &format));
    EXPECT_STREQ(ZelStringCStr(&format.name), "RED");
    EXPECT_EQ(format.clockRate, (ZelUint32)kRate);
    ZelMediaDestruct(&format);
    call.StopMedia();

    const appcall::Received b = call.B().Snapshot();
    // Pictures: matched by frame number, and after the first none under 30 dB.
    EXPECT_EQ(b.width, 640);
    EXPECT_EQ(b.height, 360);
    EXPECT_GE(b.videoMatched, matchedFloor) << b.videoFrames;
    EXPECT_EQ(b.videoUnmatched, 0u) << "lowest " << b.minPsnr;
    EXPECT_GE(b.minPsnr, 30.0);
    EXPECT_GT(b.lastFrameNumber, kRealTime ? 30 * kSeconds / 2 : 0);

    // Audio: acquiredAudio holds A's tone at A's level, and so does B's
    // speaker; the format chosen is RED at 32000 Hz.
    const double sentDb = 20 * std::log10(8000 / std::sqrt(2.0) / 32768.0);
    EXPECT_GE(b.audioFrames, 50u * kSeconds / 2);
    EXPECT_EQ(b.audioRate, kRate);
    // strict: a 0.5 s stretch at A's level (for the speaker the loudest of
    // the last 5 s: a busy machine lets it run dry now and then, which plays
    // silence); else all of it, the tone first.
    auto checkTone = [&](const std::vector<int16_t> &pcm, const char *where, bool strict, bool loudest) {
        SCOPED_TRACE(where);
        ASSERT_GE(pcm.size(), (size_t)kRate / 2);
        const size_t count = strict ? kRate / 2 : pcm.size();
        const int16_t *last = pcm.data() + pcm.size() - count;
        for (size_t back = 0; strict && loudest && back + count <= pcm.size() && back <= 5u * kRate;
             back += kRate / 10)
        {
            const int16_t *at = pcm.data() + pcm.size() - count - back;
            if (appcall::LevelDb(at, count) > appcall::LevelDb(last, count))
                last = at;
        }
        const double peak = appcall::Goertzel(last, count, kRate, 1000);
        for (double other : {250.0, 500.0, 750.0, 1250.0, 1500.0, 2000.0, 3000.0})
            EXPECT_GT(peak, (strict ? 100 : 10) * appcall::Goertzel(last, count, kRate, other)) << other;
        if (strict) {
            EXPECT_NEAR(appcall::LevelDb(last, count), sentDb, 3.0);
        }
    };
    checkTone(b.audio, "acquiredAudio", true, false);
    checkTone(call.B().SpeakerPlayed(), "speaker", kRealTime, true);

    // A leaves: A sees leaveAck, B remoteDisconnect; both had joinAck.
    EXPECT_TRUE(call.Leave(call.A())) << ::testing::PrintToString(call.A().Snapshot().events) << " "
                                      << ::testing::PrintToString(call.B().Snapshot().events);
    EXPECT_TRUE(call.A().HasEvent("joinAck"));
    EXPECT_TRUE(call.B().HasEvent("joinAck"));
    tshark.Stop(SIGINT);
    return Inspect(Datagrams(tshark.Output()), secure ? &keys : nullptr);
}

TEST(ZelAppCallTest, ClearAndSecureCallsCarryThePictureAndTheTone)
{
    Wire clear, secure;
    {
        SCOPED_TRACE("clear");
        clear = RunCall(false);
    }
    {
        SCOPED_TRACE("secure");
        secure = RunCall(true);
    }
    // Both captures hold the calls' RTP and RTCP. Every secure datagram
    // opens with the keys its sender announced and is its clear packet plus
    // the 80-bit tag (SRTCP: plus the index); the protection changed every
    // payload; the decrypted payloads are media like the clear call's (the
    // tone's frames repeat there), and no payload on the secure wire is one
    // of the clear call's.
    EXPECT_GT(clear.payloads.size(), 200u);
    EXPECT_GT(secure.rtp, 200u);
    EXPECT_GT(secure.rtcp, 0u);
    EXPECT_EQ(secure.undecrypted, 0u) << "of " << secure.rtp + secure.rtcp;
    EXPECT_EQ(secure.wrongLength, 0u);
    EXPECT_EQ(secure.unchanged, 0u);
    EXPECT_GT(secure.plain.size(), 200u);
    size_t same = 0, plainAsClear = 0;
    for (const std::string &p : secure.payloads)
        same += clear.payloads.count(p);
    for (const std::string &p : secure.plain)
        plainAsClear += clear.payloads.count(p);
    EXPECT_EQ(same, 0u);
    EXPECT_GT(plainAsClear, 0u);
}

// A secured call whose peer answers without crypto data ends with the
// error said, and A put no clear RTP or RTCP on the wire: every such
// datagram from A's media ports opens with A's keys.
TEST(ZelAppCallTest, ASecuredCallThePeerCannotSecureEndsAndSendsNothingInClear)
{
    zeltlstest::ChildProcess tshark = Capture();
    ASSERT_TRUE(tshark.WaitFor("Capturing on")) << tshark.Output();
    appcall::Options options;
    options.secureMedia = true;
    options.clearPeer = true;
    Keys keys;
    std::unique_ptr<zeltest::CapturingListener> log;
    {
        appcall::Call call(options);
        ASSERT_TRUE(call.Made());
        // After the modules' start, which registers the log categories.
        log.reset(new zeltest::CapturingListener);
        EXPECT_TRUE(keys.Learn(call.A()));
        EXPECT_FALSE(keys.Learn(call.B()));  // B describes no crypto
        call.StartMedia();
        ASSERT_TRUE(call.Place());
        // A's call ends once B's answer came.
        EXPECT_TRUE(call.WaitUntil([&] {
            return !call.A().Snapshot().events.empty() &&
                   ZelLocalParticipantGetCallState(ZelAppParticipantGetLocalParticipant(call.A().Participant())) ==
                       ZEL_LP_IDLE;
        })) << ::testing::PrintToString(call.A().Snapshot().events);
        EXPECT_FALSE(call.A().HasEvent("joinAck")) << ::testing::PrintToString(call.A().Snapshot().events);
        call.Run(1000);  // B's clear media, were A still listening
        call.StopMedia();
    }
    tshark.Stop(SIGINT);
    EXPECT_FALSE(log->Find(ZEL_LOG_LEVEL_ERROR, "The peer's media description has no usable SRTP crypto data; "
                                               "ending the secured call")
                     .empty());
    size_t fromA = 0, clearFromA = 0;
    for (const Datagram &d : Datagrams(tshark.Output()))
    {
        if (!d.Shaped() || !keys.Sent(d))
            continue;
        fromA++;
        std::string plain;
        if (!keys.Unprotect(d, &plain))
            clearFromA++;
    }
    EXPECT_EQ(clearFromA, 0u) << "of " << fromA;
}

// Twenty calls one after the other in this process, every participant,
// capturer and renderer on a counting allocator: the side that leaves
// alternates, and every fifth call ends with both participants taken away
// in the middle of the call while media flows. Nothing is left allocated at the end.
TEST(ZelAppCallTest, CallCyclesLeaveNothingBehind)
{
    ZelRuntimeTestAllocator allocator;
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE("call " + std::to_string(cycle));
        appcall::Options options;
        options.allocator = allocator.Get();
        options.speaker = cycle % 2 == 0;
        appcall::Call call(options);
        ASSERT_TRUE(call.Made());
        ASSERT_TRUE(call.Connect());
        call.StartMedia();
        // Media both ways: sound at both ends, a picture at least at one.
        EXPECT_TRUE(call.WaitUntil([&] {
            const appcall::Received a = call.A().Snapshot(), b = call.B().Snapshot();
            return a.audioFrames >= 10 && b.audioFrames >= 10 && a.videoFrames + b.videoFrames >= 1;
        }));
        appcall::Endpoint &side = cycle % 2 == 0 ? call.A() : call.B();
        appcall::Endpoint &peer = cycle % 2 == 0 ? call.B() : call.A();
        if (cycle % 5 == 4)
        {
            // Media still flowing from both senders; the peer is destroyed
            // in the middle of its call as well.
            side.DropParticipant();
            peer.DropParticipant();
            call.StopMedia();
        }
        else
        {
            call.StopMedia();
            EXPECT_TRUE(call.Leave(side)) << ::testing::PrintToString(side.Snapshot().events) << " "
                                          << ::testing::PrintToString(peer.Snapshot().events);
        }
    }
    EXPECT_GT(allocator.Calls(), 0);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// With the tiles scene the peer's pinned video has a tile, and the peer's
// audio buffering sets that tile's lip-sync window: 0 to 70 ms while little
// is buffered, else a 150 ms window ending at the buffering, at most 300 to
// 450 ms.
TEST(ZelAppCallTest, TheAudioBufferingSetsTheLipSyncWindowOfThePeersTile)
{
    appcall::Options options;
    options.scene = true;
    appcall::Call call(options);
    ASSERT_TRUE(call.Made());
    ASSERT_TRUE(call.Connect());
    call.StartMedia();
    int64_t minimum = -1, maximum = -1;
    EXPECT_TRUE(call.WaitUntil(
        [&] {
            return call.B().Snapshot().audioFrames >= 50 && call.B().PeerVideoDelayWindow(&minimum, &maximum) &&
                   maximum > 0;
        },
        30000));
    call.StopMedia();
    const int64_t ms = 1000000;
    EXPECT_TRUE((minimum == 0 && maximum == 70 * ms) || (maximum - minimum == 150 * ms && maximum <= 450 * ms))
        << minimum / ms << " to " << maximum / ms << " ms";
    EXPECT_TRUE(call.Leave(call.B()));
}

// The harness's work is counted on the clock of the thread that did it,
// from each thread's HarnessWork alone: two threads, each busy 60 ms of its
// own processor time before and after 20 ms inside a HarnessWork, add 40 ms.
TEST(ZelAppCallTest, HarnessWorkCountsItsOwnThreadsTimeInsideIt)
{
    const auto busy = [](double ms) {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        const double end = (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6 + ms;
        do
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        while ((double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6 < end);
    };
    const auto run = [&] {
        busy(60);
        {
            appcall::HarnessWork work;
            busy(20);
        }
        busy(60);
    };
    const double before = appcall::HarnessSeconds();
    std::thread other(run);
    run();
    other.join();
    const double counted = appcall::HarnessSeconds() - before;
    EXPECT_GE(counted, 0.040);
    EXPECT_LT(counted, 0.060);
}

// Pattern helpers: the frame number survives in the band and the pattern
// moves from frame to frame.
TEST(ZelAppCallTest, PatternCarriesItsFrameNumber)
{
    std::vector<uint8_t> a, b;
    for (uint32_t n : {0u, 1u, 29u, 4095u, 0xABCDEFu})
    {
        appcall::MakePicture(n, 640, 360, &a);
        EXPECT_EQ(appcall::ReadFrameNumber(a.data(), 640, 640, 360), (int64_t)n);
    }
    appcall::MakePicture(7, 640, 360, &a);
    appcall::MakePicture(8, 640, 360, &b);
    EXPECT_LT(appcall::Psnr(a.data() + 640 * 16, 640, b.data() + 640 * 16, 640, 640, 344), 40.0);
    EXPECT_EQ(appcall::Psnr(a.data(), 640, a.data(), 640, 640, 360), 99.0);
    EXPECT_EQ(appcall::ReadFrameNumber(a.data(), 640, 320, 360), -1);  // too narrow for the band
}

// The pattern and the PSNR as first written, one sample at a time: the
// harness's faster forms must give the same bytes and the same figures.
void PlainPicture(uint32_t n, int width, int height, std::vector<uint8_t> *i420)
{
    static uint8_t wave[256];
    for (int i = 0; i < 256; i++)
        wave[i] = (uint8_t)std::lround(127.5 + 100.0 * std::sin(2 * M_PI * i / 256.0));
    const int cw = width / 2, ch = height / 2;
    i420->assign((size_t)width * height + 2 * (size_t)cw * ch, 0);
    uint8_t *y = i420->data(), *u = y + (size_t)width * height, *v = u + (size_t)cw * ch;
    for (int r = 0; r < height; r++)
    {
        const int ry = wave[(r + 2 * n) & 255];
        for (int x = 0; x < width; x++)
        {
            const int bit = x / 16;
            y[(size_t)r * width + x] = r < 16 ? (bit < 24 ? (((n >> (23 - bit)) & 1) != 0 ? 224 : 32) : 128)
                                              : (uint8_t)((wave[(x + 3 * n) & 255] + ry) / 2);
        }
    }
    for (int r = 0; r < ch; r++)
        for (int x = 0; x < cw; x++)
        {
            u[(size_t)r * cw + x] = (uint8_t)(96 + wave[(x + r + n) & 255] / 4);
            v[(size_t)r * cw + x] = r < 8 ? 128 : (uint8_t)(160 - wave[(r + n) & 255] / 8);
        }
}

double PlainPsnr(const uint8_t *a, int aPitch, const uint8_t *b, int bPitch, int width, int height)
{
    double sum = 0;
    for (int row = 0; row < height; row++)
        for (int x = 0; x < width; x++)
        {
            const double d = (double)a[(size_t)row * aPitch + x] - b[(size_t)row * bPitch + x];
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * width * height / sum);
}

TEST(ZelAppCallTest, PatternAndPsnrMatchTheirPlainForms)
{
    // Sizes past one 1024-sample chunk, chroma rows past a wave period, odd
    // and narrow pictures; frame numbers that wrap the waves.
    const struct
    {
        uint32_t n;
        int width, height;
    } cases[] = {{0, 640, 360}, {1, 640, 360}, {300, 640, 360}, {0xABCDEF, 1280, 720}, {77, 2200, 600},
                 {5, 33, 17},   {255, 16, 2},  {1000, 384, 40}};
    for (const auto &c : cases)
    {
        std::vector<uint8_t> fast, plain, other;
        appcall::MakePicture(c.n, c.width, c.height, &fast);
        PlainPicture(c.n, c.width, c.height, &plain);
        EXPECT_TRUE(fast == plain) << c.n << " " << c.width << "x" << c.height;
        PlainPicture(c.n + 3, c.width, c.height, &other);
        // Pitches wider than the rows, as a decoder's pictures have.
        const int pitch = c.width + 13;
        std::vector<uint8_t> wide((size_t)pitch * c.height);
        for (int r = 0; r < c.height; r++)
            std::memcpy(&wide[(size_t)r * pitch], &other[(size_t)r * c.width], (size_t)c.width);
        EXPECT_EQ(appcall::Psnr(wide.data(), pitch, plain.data(), c.width, c.width, c.height),
                  PlainPsnr(wide.data(), pitch, plain.data(), c.width, c.width, c.height))
            << c.n << " " << c.width << "x" << c.height;
        // The three planes against the pattern, each with a pitch of its own:
        // the lowest of the three plain figures, and 99 for the pattern itself.
        const int cw = c.width / 2, ch = c.height / 2, cPitch = cw + 7;
        std::vector<uint8_t> planes((size_t)pitch * c.height + 2 * (size_t)cPitch * ch);
        uint8_t *y = planes.data(), *u = y + (size_t)pitch * c.height, *v = u + (size_t)cPitch * ch;
        for (const std::vector<uint8_t> *picture : {&other, &plain})
        {
            const uint8_t *py = picture->data(), *pu = py + (size_t)c.width * c.height, *pv = pu + (size_t)cw * ch;
            for (int r = 0; r < c.height; r++)
                std::memcpy(y + (size_t)r * pitch, py + (size_t)r * c.width, (size_t)c.width);
            for (int r = 0; r < ch; r++)
            {
                std::memcpy(u + (size_t)r * cPitch, pu + (size_t)r * cw, (size_t)cw);
                std::memcpy(v + (size_t)r * cPitch, pv + (size_t)r * cw, (size_t)cw);
            }
            const uint8_t *ry = plain.data(), *ru = ry + (size_t)c.width * c.height, *rv = ru + (size_t)cw * ch;
            const double expected = std::min(PlainPsnr(y, pitch, ry, c.width, c.width, c.height),
                                             std::min(PlainPsnr(u, cPitch, ru, cw, cw, ch),
                                                      PlainPsnr(v, cPitch, rv, cw, cw, ch)));
            EXPECT_EQ(appcall::PatternPsnr(c.n, y, pitch, u, cPitch, v, cPitch, c.width, c.height), expected)
                << c.n << " " << c.width << "x" << c.height << (picture == &plain ? " itself" : "");
        }
    }
}

bool LoopbackUp()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    close(s);
    return up;
}

}  // namespace

int main(int argc, char **argv)
{
    if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
    {
        fprintf(stderr, "the framework's call tests need root for a private network namespace: %s\n",
                strerror(errno));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    appcall::StopModules();
    return result;
}
