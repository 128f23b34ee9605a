// A call with real media: the test manager's join names the router test
// peer, whose far participant (testpeers/farend, the engine's own framework)
// sends a moving pattern as H.264 SVC and a tone as PCMU straight to the
// engine and records what it receives. The engine runs on the monotonic
// clock here (the far end is another process on real time); its microphone
// plays a 700 Hz tone and its camera testpeers/appcall's pattern pictures
// (their frame number in the top band), the same pattern the far end sends,
// so pictures are matched by number.
#include <math.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppFecc.h"
#include "AppLogicAudio.h"
#include "AppLogicFrameworkCommands.h"
#include "AppLogicQueries.h"
#include "AppLogicWatch.h"
#include "LogicCallSupport.h"
#include "LogicFarEndCall.h"
#include "RouterPeerProcess.h"
#include "ZelAppCall.h"
#include "ZelCom.h"
#include "media/AudioEndpoint.h"
#include "media/CameraService.h"

namespace {

namespace ma = media::audio;
using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kLoop = 30;          // pictures the camera plays in a loop
constexpr int kMicHz = 700;        // the engine's microphone
constexpr int kFarHz = 1000;       // the far end's tone
constexpr int kSpeakerRate = 16000;
constexpr int kFarPeak = 8000;    // the far end's tone, 16-bit peak
constexpr double kSpeakerVolume = 26214 / 65535.0;  // the host's speaker volume setting's default
const char *const kFarUri = "scxp:farone@router.test";
// Under ThreadSanitizer the decoders run many times slower than real time
// and drop most pictures by age: fewer frames are asked for there.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kFrames = 10;
constexpr int kMatched = 5;
#else
constexpr size_t kFrames = 60;
constexpr int kMatched = 40;
#endif

// The pattern's picture n as the camera's YUY2 frame.
std::vector<uint8_t> Yuy2Picture(uint32_t n)
{
    std::vector<uint8_t> yuy2;
    appcall::MakeYuy2Picture(n, kWidth, kHeight, &yuy2);
    return yuy2;
}

using farendcall::RouterLines;

// The number after "key": in a JSON line, or -1e9.
double JsonNumber(const std::string &line, const std::string &key)
{
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return -1e9;
    at += key.size() + 3;
    while (at < line.size() && line[at] == ' ') ++at;
    return atof(line.c_str() + at);
}

bool WaitFor(const std::function<bool()> &done, int seconds = 90)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What a speaker played over its last second: the strongest frequency (a
// coarse scan over 0.1 s, then to the hertz over the whole second), the peak
// level of a sine at it in dBFS, and the RMS level.
struct PlayedTone
{
    double hz = 0;
    double toneDb = -120;
    double levelDb = -120;
};

PlayedTone LastSecondsTone(const std::vector<uint8_t> &bytes, int rate)
{
    PlayedTone t;
    const size_t total = bytes.size() / 2;
    if (total < static_cast<size_t>(rate)) return t;
    std::vector<int16_t> pcm(static_cast<size_t>(rate));
    memcpy(pcm.data(), bytes.data() + (total - pcm.size()) * 2, pcm.size() * 2);
    auto peakDb = [&](const int16_t *x, size_t n, double hz) {
        const double power = appcall::Goertzel(x, n, rate, hz);
        const double full = static_cast<double>(n) / 2 * 32768.0;
        return power <= 0 ? -120.0 : 10 * log10(power / (full * full));
    };
    const size_t coarse = static_cast<size_t>(rate / 10);
    double best = -121;
    for (double hz = 50; hz < rate / 2.0 - 50; hz += 5) {
        const double db = peakDb(pcm.data() + pcm.size() - coarse, coarse, hz);
        if (db > best) best = db, t.hz = hz;
    }
    const double around = t.hz;
    best = -121;
    for (double hz = around - 10; hz <= around + 10; hz += 1) {
        const double db = peakDb(pcm.data(), pcm.size(), hz);
        if (db > best) best = db, t.hz = hz;
    }
    // The level: the middle one of the second's ten 0.1-s blocks, which a
    // short gap in the speaker's audio leaves as it is.
    std::vector<double> blocks;
    for (size_t at = 0; at + coarse <= pcm.size(); at += coarse)
        blocks.push_back(peakDb(pcm.data() + at, coarse, t.hz));
    std::sort(blocks.begin(), blocks.end());
    t.toneDb = blocks[blocks.size() / 2];
    t.levelDb = appcall::LevelDb(pcm.data(), pcm.size());
    return t;
}

// Waits until the host's speaker has played a second that passes, checking
// each new half second (a machine under load leaves the speaker short of
// audio at times); the last second checked.
PlayedTone WaitForSpeakerSecond(const std::function<bool(const PlayedTone &)> &passes)
{
    PlayedTone last;
    size_t checked = 0;
    WaitFor([&] {
        const std::vector<uint8_t> played = ma::LoopbackForTesting(u"spk");
        if (played.size() < checked + kSpeakerRate) return false;  // half a second of 2-byte samples
        checked = played.size();
        last = LastSecondsTone(played, kSpeakerRate);
        return passes(last);
    }, 60);
    return last;
}

class LogicCallMedia : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        media::ResetForTesting();
        ma::ResetForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        ma::EndpointSpec mic;
        mic.flow = ma::eCapture;
        mic.id = u"mic";
        mic.friendlyName = u"Mic";
        mic.manufacturer = u"Maker";
        mic.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, kSpeakerRate, 16);
        mic.source = ma::Source::Sine;
        mic.sineHz = kMicHz;
        mic.sineAmplitude = 0.3;
        ma::AddEndpointForTesting(mic, false);
        ma::EndpointSpec speaker = mic;
        speaker.flow = ma::eRender;
        speaker.id = u"spk";
        speaker.friendlyName = u"Speakers";
        speaker.source = ma::Source::Silence;
        ma::AddEndpointForTesting(speaker, false);
        media::CameraSpec camera;
        camera.friendlyName = u"Cam";
        camera.devicePath = u"usb#cam";
        const uint32_t yuy2 = 'Y' | ('U' << 8) | ('Y' << 16) | ('2' << 24);
        camera.modes.push_back(media::MakeMode(yuy2, kWidth, kHeight, 333333, 333333));
        for (uint32_t n = 0; n < kLoop; ++n) camera.frames.push_back(Yuy2Picture(n));
        media::AddCameraForTesting(camera, false);
        // The engine on the monotonic clock: its media meet a peer on real time.
        EngineFolders::SetUp();
        ZelTimeVirtualClockUninstall();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        char record[] = "/tmp/farend-record-XXXXXX";
        const int fd = mkstemp(record);
        ASSERT_GE(fd, 0);
        close(fd);
        record_ = record;
    }
    void TearDown() override
    {
        LogicCallTest::TearDown();
        ZelComLeave();
        media::ResetForTesting();
        ma::ResetForTesting();
        unlink(record_.c_str());
    }
    void Join(const RouterPeer &router)
    {
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
    }
    // The router answers the membership commands at once, puts the far
    // participant in the roster, waits until the far end has had two
    // seconds of the engine's audio, then serves until told bye twice: the
    // far end leaves at the first.
    std::string Scenario() const
    {
        return std::string("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                           "{\"scxp\":{}}\n"
                           "{\"farend\":{\"program\":\"") +
               QUORVEL_FAREND_PROGRAM + "\",\"record\":\"" + record_ + "\",\"uri\":\"" + kFarUri +
               "\",\"tone_hz\":" + std::to_string(kFarHz) + ",\"listen_hz\":" + std::to_string(kMicHz) +
               ",\"timeout\":60}}\n"
               "{\"cmcp_answer\":{\"conferenceJoin\":200,\"conferenceShowSelected\":200,\"conferenceShow\":200,"
               "\"subscribe\":200,\"unsubscribe\":200,\"conferenceLeave\":200,\"genericCommand\":200},"
               "\"accept\":true}\n"
               "{\"scxp_expect\":\"sessionInitiate\",\"timeout\":60}\n"
               "{\"scxp_settled\":true,\"timeout\":60}\n"
               "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"},\"timeout\":60}\n"
               "{\"farend_roster\":true,\"conference\":\"room\",\"result\":200}\n"
               "{\"farend_wait\":{\"audio\":100,\"timeout\":60}}\n"
               "{\"serve\":true}\n"
               "{\"farend_stop\":true,\"timeout\":30}\n"
               "{\"serve\":true}\n";
    }
    // The host's video area: the renderer draws its tiles into it.
    static bool SetVideoArea()
    {
        ZelInt32 area[4] = {0, 0, kWidth, kHeight};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, area, sizeof(area)) == 0;
    }
    // Once joined: the conference is active, the host takes pictures as
    // I420, the roster names the far participant and the host watches its
    // camera.
    bool WatchOnceActive(RouterLines &lines)
    {
        if (!WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) {
            ADD_FAILURE() << "no active conference\n" << Trace() << lines.All();
            return false;
        }
        const ZelUint32 i420 = APP_LOGIC_FOURCC_I420;
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, const_cast<ZelUint32 *>(&i420),
                               sizeof(i420));
        if (!WaitOut(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED)) {
            ADD_FAILURE() << "no roster\n" << Trace() << lines.All();
            return false;
        }
        return farendcall::SendWatchFarCamera();
    }
    std::string record_;
};

TEST_F(LogicCallMedia, TheFarParticipantsPatternReachesTheHostAndTheHostsToneReachesIt)
{
    SignInToManager();
    ASSERT_TRUE(SetVideoArea());
    RouterPeer router(Scenario());
    RouterLines lines(&router);
    Join(router);
    ASSERT_TRUE(WatchOnceActive(lines));

    // OUT 2811: the far end's pictures, in order, each matching the pattern
    // picture its band names.
    ASSERT_TRUE(WaitFor([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED) >= kFrames; }))
        << Trace() << lines.All();
    int matched = 0, unreadable = 0;
    int64_t last = -1;
    double lowest = 99;
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED)) {
        ASSERT_GE(e.block.size(), SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_OVERHEAD);
        SarvoClientOutEventVideoFrame header;
        memcpy(&header, e.block.data(), SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER);
        EXPECT_STREQ(kFarUri, header.uri);
        EXPECT_EQ(5u, header.tag);
        EXPECT_EQ(0u, header.mediaKind);
        ASSERT_EQ(APP_LOGIC_FOURCC_I420, header.fourcc);
        const int w = static_cast<int>(header.width), h = static_cast<int>(header.height);
        ASSERT_EQ(static_cast<size_t>(w) * h * 3 / 2, header.dataSize);
        ASSERT_GE(e.block.size(), SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER + header.dataSize);
        const uint8_t *y = e.block.data() + SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_HEADER;
        const int64_t n = appcall::ReadFrameNumber(y, w, w, h);
        if (n < 0) {
            ++unreadable;
            continue;
        }
        std::vector<uint8_t> reference;
        appcall::MakePicture(static_cast<uint32_t>(n), w, h, &reference);
        const double psnr = appcall::Psnr(y, w, reference.data(), w, w, h);
        if (psnr < 30) continue;
        EXPECT_GT(n, last) << "frames out of order";
        last = n;
        lowest = std::min(lowest, psnr);
        ++matched;
    }
    EXPECT_GE(matched, kMatched) << unreadable << " unreadable\n" << Trace();
    EXPECT_GE(lowest, 30.0);

    // Pinned, the far camera gets a tile; the participant record then gives
    // its size as the renderer holds it: the far end's 640x360 or a layer
    // scaled down from it.
    AppFeccVideoModeRequest pin;
    memset(&pin, 0, sizeof(pin));
    pin.action = 100;
    snprintf(pin.participantUri, sizeof(pin.participantUri), "%s", kFarUri);
    pin.videoMode = 2;
    ASSERT_TRUE(SarvoClientSendEvent(1401, &pin, sizeof(pin)));
    ZelUint32 width = 0, height = 0, described = 0;
    bool found = false;
    auto participantInfo = [&] {
        std::vector<unsigned char> info(APP_PARTICIPANT_INFO_SIZE, 0);
        if (SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(),
                                   static_cast<ZelUint32>(info.size())) != 0)
            return false;
        memcpy(&described, info.data() + APP_PARTICIPANT_INFO_COUNT, sizeof(described));
        for (ZelUint32 i = 0; i < described && i < APP_PARTICIPANT_INFO_MAX; ++i) {
            const char *uri = reinterpret_cast<const char *>(info.data() + APP_PARTICIPANT_INFO_URIS +
                                                             i * APP_PARTICIPANT_INFO_URI_SIZE);
            if (strcmp(uri, kFarUri) != 0) continue;
            found = true;
            memcpy(&width, info.data() + APP_PARTICIPANT_INFO_VIDEO_WIDTH + 4 * i, sizeof(width));
            memcpy(&height, info.data() + APP_PARTICIPANT_INFO_VIDEO_HEIGHT + 4 * i, sizeof(height));
        }
        return width != 0;
    };
    EXPECT_TRUE(WaitFor(participantInfo)) << described << " participants described, far one found: " << found;
    EXPECT_LE(width, static_cast<ZelUint32>(kWidth));
    EXPECT_EQ(static_cast<ZelUint64>(width) * kHeight, static_cast<ZelUint64>(height) * kWidth)
        << width << "x" << height;

    // The host's speaker plays the far end's tone (the voice processing may
    // change its level, never its frequency).
    const PlayedTone played = WaitForSpeakerSecond([](const PlayedTone &t) { return fabs(t.hz - kFarHz) <= 3; });
    EXPECT_NEAR(kFarHz, played.hz, 3.0) << played.toneDb << " dB, RMS " << played.levelDb << " dB";

    // The far end leaves and reports: it sent its pattern and tone the whole
    // time, and recorded what it decoded of the engine's camera.
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Has("{\"farend\":{\"summary\"") || lines.Ended(); })) << lines.All();
    const std::string summary = lines.Find("{\"farend\":{\"summary\"");
    ASSERT_FALSE(summary.empty()) << lines.All();
    EXPECT_GE(JsonNumber(summary, "video"), 60) << summary;
    EXPECT_GE(JsonNumber(summary, "audio"), 100) << summary;
    // The engine's microphone as PCMU, its 700 Hz tone and nothing else.
    const size_t received = summary.find("\"received\"");
    ASSERT_NE(std::string::npos, received) << summary;
    const std::string got = summary.substr(received);
    EXPECT_GE(JsonNumber(got, "audio"), 50) << summary;
    // The engine's camera pattern, every decoded picture matching its frame.
    EXPECT_GE(JsonNumber(got, "video"), 1) << summary;
    EXPECT_EQ(0, JsonNumber(got, "unmatched")) << summary;
    EXPECT_EQ(8000, JsonNumber(got, "audio_rate")) << summary;
    EXPECT_GT(JsonNumber(got, "level_db"), -45) << summary;
    EXPECT_GT(JsonNumber(got, "tone_db"), JsonNumber(got, "level_db")) << summary;
    EXPECT_TRUE(WaitFor([&] { return lines.Has("{\"farend\":{\"exit\":0}}") || lines.Ended(); }) &&
                lines.Has("{\"farend\":{\"exit\":0}}"))
        << lines.All();
    std::ifstream in(record_);
    std::string sent;
    int tonedSeconds = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("{\"video\"", 0) == 0) {
            EXPECT_NE(std::string::npos, l.find("\"md5\": \"")) << l;
            // The engine's camera at the size its encoder sends: the
            // capture's size or one scaled down for the processor.
            EXPECT_GT(JsonNumber(l, "w"), 0) << l;
            EXPECT_LE(JsonNumber(l, "w"), kWidth) << l;
        }
        if (l.rfind("{\"audio\"", 0) == 0 && JsonNumber(l, "tone_db") > -45) ++tonedSeconds;
        if (l.rfind("{\"sent\"", 0) == 0) sent = l;
    }
    EXPECT_GE(JsonNumber(sent, "video"), 60) << sent;
    EXPECT_GE(tonedSeconds, 1);

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Ended(); })) << lines.All();
    EXPECT_TRUE(lines.Has("{\"done\":true}")) << lines.All();
}


// With the engine's echo suppression and gain control switched off (as the
// user may), the microphone's tone reaches the far end at the level the
// device plays it: every whole second the far end heard holds it within
// 3 dB. (With them on, a tone that never pauses is taken for noise or for
// the far end's echo, and the processing lowers it by 20 dB and more.)
TEST_F(LogicCallMedia, WithoutTheEnginesVoiceProcessingTheHostsToneReachesTheFarEndAtItsLevel)
{
    const ZelUint8 off = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, const_cast<ZelUint8 *>(&off), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&off), 1));
    SignInToManager();
    RouterPeer router(Scenario());
    RouterLines lines(&router);
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace() << lines.All();
    // Four whole seconds of the engine's audio in the far end's record.
    auto seconds = [&] {
        std::ifstream in(record_);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind("{\"audio\"", 0) == 0;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return seconds() >= 4 || lines.Ended(); })) << lines.All();
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Has("{\"farend\":{\"summary\"") || lines.Ended(); })) << lines.All();
    const std::string summary = lines.Find("{\"farend\":{\"summary\"");
    ASSERT_FALSE(summary.empty()) << lines.All();
    const double sent = 20 * log10(0.3);
    std::ifstream in(record_);
    std::vector<std::pair<double, double>> tones;  // power and fit of each second
    std::string record;
    for (std::string l; std::getline(in, l);) {
        record += l.substr(0, 200) + "\n";
        if (l.rfind("{\"audio\"", 0) == 0) {
            EXPECT_EQ(8000, JsonNumber(l, "rate")) << l;
            tones.push_back({JsonNumber(l, "tone_db"), JsonNumber(l, "tone_fit_db")});
        }
    }
    ASSERT_GE(tones.size(), 2u) << summary << "\n" << record;
    // The first second holds the call's start (silence before the first
    // packet). The others are the device's sine through G.711, nothing
    // else: within 3 dB of its level, and 30 dB above what is left once
    // the sine is taken out.
    for (size_t i = 1; i < tones.size(); ++i) {
        EXPECT_NEAR(sent, tones[i].first, 3.0) << "second " << i << "\n" << record;
        EXPECT_GE(tones[i].second, 30.0) << "second " << i << "\n" << record;
    }

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Ended(); })) << lines.All();
}

// With the engine's voice processing off, the host's speaker plays the far
// end's tone: its frequency within a few hertz and its level, at the speaker
// volume setting's default, within 3 dB. The far end's application audio at
// 32 kHz must reach PCMU as 8 kHz (played as 8 kHz, 32-kHz samples sound
// four times lower and slower).
TEST_F(LogicCallMedia, WithoutTheEnginesVoiceProcessingTheFarEndsToneReachesTheHostsSpeakerAsSent)
{
    const ZelUint8 off = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, const_cast<ZelUint8 *>(&off), 1));
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC, const_cast<ZelUint8 *>(&off), 1));
    SignInToManager();
    RouterPeer router(Scenario());
    RouterLines lines(&router);
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace() << lines.All();
    // Three seconds of sound on the speaker, the far end's tone in the last.
    const size_t second = kSpeakerRate * 2;
    auto soundedSeconds = [&] {
        const std::vector<uint8_t> played = ma::LoopbackForTesting(u"spk");
        size_t sounded = 0;
        for (size_t at = 0; at + second <= played.size(); at += second) {
            const int16_t *x = reinterpret_cast<const int16_t *>(played.data() + at);
            sounded += appcall::LevelDb(x, kSpeakerRate) > -60;
        }
        return sounded;
    };
    ASSERT_TRUE(WaitFor([&] { return soundedSeconds() >= 3 || lines.Ended(); })) << lines.All();
    const double level = 20 * log10(kFarPeak * kSpeakerVolume / 32768.0);
    const PlayedTone played = WaitForSpeakerSecond(
        [&](const PlayedTone &t) { return fabs(t.hz - kFarHz) <= 3 && fabs(t.toneDb - level) <= 3; });
    EXPECT_NEAR(kFarHz, played.hz, 3.0) << played.toneDb << " dB, RMS " << played.levelDb << " dB";
    EXPECT_NEAR(level, played.toneDb, 3.0) << played.hz << " Hz";

    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Has("{\"farend\":{\"summary\"") || lines.Ended(); })) << lines.All();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
    ASSERT_TRUE(router.Bye());
    ASSERT_TRUE(WaitFor([&] { return lines.Ended(); })) << lines.All();
}

// A host that starts the framework and joins at once: the join comes while
// the start rebuilds the application object, and waits for it instead of
// taking the object being destroyed or building one beside it; the call
// then has media both ways.
TEST_F(LogicCallMedia, AJoinDuringTheFrameworksRebuildWaitsForIt)
{
    SignInToManager();
    ASSERT_TRUE(SetVideoArea());
    RouterPeer router(Scenario());
    RouterLines lines(&router);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0));
    ASSERT_TRUE(WaitFor([] { return AppLogicFrameworkStartRunning() != ZEL_FALSE; }));
    Join(router);
    ASSERT_TRUE(WatchOnceActive(lines));
    EXPECT_TRUE(WaitFor([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED) >= 3; }))
        << Trace() << lines.All();
    EXPECT_FALSE(LogHas("CreateZelAppObj() returned error!"));
}

// A host that ends its process in the middle of a call, without a stop:
// this program again, with CALL_EXIT_CHILD naming a file for what it tells,
// joins the far end's call, watches the far camera and calls exit once its
// pictures arrive. The engine's exit stop ends the call and its media
// threads before the destructors of the statics they use: the process ends
// with the host's status, nothing is reported, the log shows the stop.
TEST_F(LogicCallMedia, AHostEndingItsProcessInACallStopsTheEngineFirst)
{
    if (const char *told = getenv("CALL_EXIT_CHILD")) {
        SignInToManager();
        SetVideoArea();
        RouterPeer router(Scenario());
        RouterLines lines(&router);
        std::ofstream(told) << router.pid() << "\n" << logFolder_ << "\n";
        Join(router);
        if (!WatchOnceActive(lines)) std::_Exit(3);
        if (!WaitFor([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_VIDEO_FRAME_RECEIVED) >= 3; })) std::_Exit(4);
        fprintf(stderr, "exit in the call\n");
        std::exit(0);
    }
    const std::string told = folder_ + "/told", errors = folder_ + "/stderr.txt";
    const int status =
        RunThisProgram("LogicCallMedia.AHostEndingItsProcessInACallStopsTheEngineFirst", {"CALL_EXIT_CHILD=" + told},
                       errors);
    ASSERT_NE(-1, status);
    // The child's router and far end outlive it: they go now, and so do the
    // child's folders.
    pid_t group = 0;
    std::string logs;
    {
        std::ifstream in(told);
        in >> group >> logs;
    }
    if (group > 0) kill(-group, SIGKILL);
    const std::string stderrText = ExpectCleanChildExit(status, errors);
    EXPECT_NE(stderrText.find("exit in the call"), std::string::npos) << stderrText.substr(0, 4000);
    ASSERT_FALSE(logs.empty());
    std::string logText;
    for (const auto &entry : std::filesystem::directory_iterator(logs)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream file(entry.path());
        logText.append((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(logText.find("Process exit without a stop - stopping client"), std::string::npos);
    EXPECT_NE(logText.find("Stopping client - completed"), std::string::npos);
    std::filesystem::remove_all(std::filesystem::path(logs).parent_path().parent_path());
}

}  // namespace
