// Calls between two complete endpoints in one process: real SCXP stacks,
// participants, media sessions, audio plug-ins and UDP sockets on
// 127.0.0.1. What arrives is judged against the codecs' own round trips
// computed here (G.711 by the standard's tables, Speex by libspeex directly).
#include <gtest/gtest.h>

#include <speex/speex.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZelClientStatistics.h"
#include "ZelClientStatisticsDialog.h"
#include "ZelCoreTestSupport.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLoopCall.h"
#include "ZelLoopCallTestSupport.h"
#include "ZelSpeexPlugIn.h"
#include "gdi/ClientImage.h"
#include "win/Dialog.h"
#include "win/Text.h"

namespace {

using namespace zelloopcalltest;
class LoopCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(zelloopcall::InitializeModules()); }
    static void TearDownTestSuite() { zelloopcall::UninitializeModules(); }
};

struct AudioCase
{
    AudioCodec codec;
};
void PrintTo(const AudioCase &c, std::ostream *os) { *os << c.codec.name << "/" << c.codec.rate; }

class LoopCallAudioTest : public LoopCallTest, public ::testing::WithParamInterface<AudioCase>
{
};

// A calls B, B answers inside its callback; two seconds of speech go each
// way; B hangs up. What each side decodes is exactly the codec's round trip
// of what the other sent, the end reaches A as the peer's sources, the peer
// and then the end with reason 5, and nothing the endpoints allocated stays.
TEST_P(LoopCallAudioTest, CallCarriesTwoSecondsEachWayAndEndsOnHangUp)
{
    const AudioCodec codec = GetParam().codec;
    zeltest::CountingAllocator alloc;
    {
        CallOptions options;
        options.audio = codec;
        options.allocator = alloc.get();
        LoopCall call(options);
        ASSERT_TRUE(call.ok());
        // Nothing leaves before the call has a peer to send to.
        EXPECT_EQ(call.SendAudio(&call.a, std::vector<ZelInt16>(codec.rate / 50, 0)), ZEL_CLIENT_SEND_FRAME_NOT_READY);

        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events()) << " "
                                    << ::testing::PrintToString(call.b.Events());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        const ZelUint32 idA = call.AudioSourceId(&call.a), idB = call.AudioSourceId(&call.b);
        EXPECT_EQ(call.a.Events(), (std::vector<std::string>{"connected 0", "participant+ Bob",
                                                             "source+ " + std::to_string(idB)}));
        EXPECT_EQ(call.b.Events(), (std::vector<std::string>{"incoming", "participant+ Alice",
                                                             "source+ " + std::to_string(idA)}));
        // Nor before the peer asks for it.
        EXPECT_EQ(call.SendAudio(&call.a, std::vector<ZelInt16>(codec.rate / 50, 0)),
                  ZEL_CLIENT_SEND_FRAME_NOT_ENABLED);
        ASSERT_TRUE(call.ShowPeersSources());

        const ZelUint32 frames = 100;
        std::vector<ZelInt16> sentA, sentB;
        zeltest::CapturingListener log;
        const ZelUint32 lead = codec.name == "RED" ? 1 : 0;
        ASSERT_TRUE(ExchangeAudio(call, codec.rate, frames, lead, &sentA, &sentB))
            << call.a.AudioFrames(idB) << " and " << call.b.AudioFrames(idA) << " frames arrived; "
            << ::testing::PrintToString(Warnings(log));
        const std::vector<ZelInt16> atB = call.b.Audio(idA), atA = call.a.Audio(idB);
        std::vector<ZelInt16> wantAtB, wantAtA;
        if (codec.name == "PCMU")
        {
            for (ZelInt16 s : sentA)
                wantAtB.push_back(MulawDecode(MulawEncode(s)));
            for (ZelInt16 s : sentB)
                wantAtA.push_back(MulawDecode(MulawEncode(s)));
        }
        else
        {
            // RED's primary encoder starts at the second frame.
            const size_t skip = lead * codec.rate / 50;
            wantAtB = SpeexRoundTrip(std::vector<ZelInt16>(sentA.begin() + skip, sentA.end()), codec.rate);
            wantAtA = SpeexRoundTrip(std::vector<ZelInt16>(sentB.begin() + skip, sentB.end()), codec.rate);
        }
        EXPECT_EQ(atB.size(), wantAtB.size());
        EXPECT_TRUE(atB == wantAtB) << "A to B differs";
        EXPECT_EQ(atA.size(), wantAtA.size());
        EXPECT_TRUE(atA == wantAtA) << "B to A differs";

        call.a.ClearEvents();
        ASSERT_TRUE(call.HangUp(&call.b));
        ASSERT_TRUE(WaitUntil([&] { return call.a.Has("ended 5") && call.b.Has("ended 0"); }))
            << ::testing::PrintToString(call.a.Events());
        EXPECT_EQ(call.a.Events(), (std::vector<std::string>{"source- " + std::to_string(idB), "participant- Bob",
                                                             "ended 5"}));
        EXPECT_EQ(ZelLocalParticipantGetCallState(&call.a.lp), ZEL_LP_IDLE);
        EXPECT_EQ(ZelLocalParticipantGetCallState(&call.b.lp), ZEL_LP_IDLE);
    }
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopCallAudioTest,
                         ::testing::Values(AudioCase{{"PCMU", 8000}}, AudioCase{{"SPEEX", 8000}},
                                           AudioCase{{"SPEEX", 16000}}, AudioCase{{"SPEEX", 32000}},
                                           AudioCase{{"RED", 16000}}),
                         [](const ::testing::TestParamInfo<AudioCase> &info) {
                             return info.param.codec.name + std::to_string(info.param.codec.rate);
                         });

}  // namespace

namespace {

// PSNR in dB of the window's client image (its BT.601 luma) against the
// luma plane of a packed I420 picture of the same size; 0 when the sizes
// differ or nothing was drawn.
double ClientImageLumaPsnr(ZelWindow *window, const std::vector<ZelUint8> &i420, ZelUint32 width, ZelUint32 height)
{
    auto image = gdi::GetWindowClientImage(static_cast<win::HWND>(window->hwnd));
    if (!image || image->width != (int32_t)width || image->height != (int32_t)height ||
        i420.size() < (size_t)width * height)
        return 0;
    double sum = 0;
    for (ZelUint32 y = 0; y < height; y++)
        for (ZelUint32 x = 0; x < width; x++)
        {
            const uint32_t p = image->at((int32_t)x, (int32_t)y);
            const double r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            const double luma = 16 + 0.256788 * r + 0.504129 * g + 0.097906 * b;
            const double d = luma - i420[(size_t)y * width + x];
            sum += d * d;
        }
    const double mse = sum / ((double)width * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ffmpeg's psnr filter as an outside judge: the PSNR (over all planes) of
// each picture against picture n of the test pattern, in order; empty when
// ffmpeg gives no figures.
std::vector<double> FfmpegPsnr(const std::vector<std::vector<ZelUint8>> &pictures, ZelUint32 width, ZelUint32 height)
{
    char dir[] = "/tmp/zel-loopcall-psnrXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string shown = std::string(dir) + "/shown.yuv", source = std::string(dir) + "/source.yuv",
                      stats = std::string(dir) + "/stats.log";
    {
        std::ofstream shownFile(shown, std::ios::binary), sourceFile(source, std::ios::binary);
        std::vector<ZelUint8> pattern;
        for (ZelUint32 n = 0; n < pictures.size(); n++)
        {
            zelloopcall::TestPattern(n, width, height, &pattern);
            shownFile.write(reinterpret_cast<const char *>(pictures[n].data()), (std::streamsize)pictures[n].size());
            sourceFile.write(reinterpret_cast<const char *>(pattern.data()), (std::streamsize)pattern.size());
        }
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string raw = " -f rawvideo -pix_fmt yuv420p -s " + size + " -i ";
    const std::string command = "ffmpeg -nostdin -v error" + raw + shown + raw + source + " -lavfi psnr=stats_file=" +
                                stats + " -f null - 2>&1";
    std::vector<double> figures;
    if (system(command.c_str()) == 0)
    {
        std::ifstream lines(stats);
        std::string line;
        while (std::getline(lines, line))
        {
            const size_t at = line.find("psnr_avg:");
            if (at != std::string::npos)
                figures.push_back(line.compare(at + 9, 3, "inf") == 0 ? 99 : atof(line.c_str() + at + 9));
        }
    }
    for (const std::string &file : {shown, source, stats})
        unlink(file.c_str());
    rmdir(dir);
    return figures;
}

// A's camera in two spatial layers (320x180 under 640x360) at 15 frame/s
// within 600 kbit/s, B showing it in a video window: every picture B's
// decoder shows is A's encoder reconstruction of that layer for the same
// picture, in order, none missing, and ffmpeg finds in each against the
// pattern the PSNR of the encoder's own picture; each went through the
// window's picture queue and renderer thread, and what the window shows at
// the end is the last picture.
TEST_F(LoopCallTest, TwoLayerVideoReachesBobsWindowAsTheEncodersPictures)
{
    RealTimeLimitsOff limits;
    zeltest::CountingAllocator alloc;
    {
        CallOptions options;
        options.video.on = true;
        options.video.window = true;
        options.allocator = alloc.get();
        LoopCall call(options);
        ASSERT_TRUE(call.ok());
        call.b.keepShown = true;
        ASSERT_TRUE(call.Connect()) << ::testing::PrintToString(call.a.Events()) << " "
                                    << ::testing::PrintToString(call.b.Events());
        ASSERT_TRUE(call.ShowPeersSources());

        const ZelUint32 pictures = 30;  // two seconds
        ASSERT_TRUE(SendPictures(call, pictures));
        ExpectShownAreTopLayerReconstructions(call, pictures, 640, 360);
        std::vector<std::vector<ZelUint8>> shown;
        {
            std::lock_guard<std::mutex> g(call.b.mutex);
            shown = call.b.shownPlanes;
        }
        const std::vector<double> judged = FfmpegPsnr(shown, 640, 360);
        ASSERT_EQ(judged.size(), pictures);
        ASSERT_EQ(call.reconstructionPsnr.size(), pictures);
        for (ZelUint32 n = 0; n < pictures; n++)
            EXPECT_NEAR(judged[n], call.reconstructionPsnr[n], 0.006) << "picture " << n;  // ffmpeg's two decimals
        {
            std::lock_guard<std::mutex> g(call.b.mutex);
            EXPECT_EQ(call.b.windowDraws, pictures);
            EXPECT_GE(ClientImageLumaPsnr(call.Window(), call.b.lastShown, 640, 360), 35.0);
        }
        ASSERT_TRUE(call.HangUp(&call.b));
    }
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

}  // namespace

namespace {

// Segmental SNR in dB of got against want over 20 ms segments, each
// segment's figure held to [-10, 35] dB as is usual; over the shorter of
// the two.
double SegmentalSnr(const std::vector<ZelInt16> &want, const std::vector<ZelInt16> &got, ZelUint32 rate)
{
    const size_t segment = rate / 50, n = std::min(want.size(), got.size()) / segment;
    double total = 0;
    for (size_t s = 0; s < n; s++)
    {
        double signal = 0, noise = 0;
        for (size_t i = s * segment; i < (s + 1) * segment; i++)
        {
            signal += (double)want[i] * want[i];
            noise += ((double)want[i] - got[i]) * ((double)want[i] - got[i]);
        }
        double snr = noise == 0 ? 35 : signal == 0 ? -10 : 10 * std::log10(signal / noise);
        total += std::max(-10.0, std::min(35.0, snr));
    }
    return n == 0 ? 0 : total / (double)n;
}

// The segmental SNR the outside judge (audio_judge.py, standard Python only)
// finds between the two as WAV files; NaN when it gives no figure.
double JudgedSegmentalSnr(const std::vector<ZelInt16> &want, const std::vector<ZelInt16> &got, ZelUint32 rate)
{
    char dir[] = "/tmp/zel-loopcall-judgeXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return std::nan("");
    const std::string reference = std::string(dir) + "/reference.wav", received = std::string(dir) + "/received.wav",
                      verdict = std::string(dir) + "/verdict.txt";
    double segmental = std::nan("");
    if (zelloopcall::WriteWav(reference, want, rate) && zelloopcall::WriteWav(received, got, rate))
    {
        const std::string command =
            "python3 " ZEL_AUDIO_JUDGE_PATH " " + reference + " " + received + " > " + verdict;
        if (system(command.c_str()) == 0)
        {
            std::ifstream words(verdict);
            std::string snrLabel, segmentalLabel;
            double snr = 0, figure = 0;
            if (words >> snrLabel >> snr >> segmentalLabel >> figure && segmentalLabel == "segmental_snr")
                segmental = figure;
        }
    }
    for (const std::string &file : {reference, received, verdict})
        unlink(file.c_str());
    rmdir(dir);
    return segmental;
}

struct LossCase
{
    AudioCodec codec;
    double loss;
    int seed;
    bool repaired;  // every loss isolated: RED's redundancy repairs them all
    bool bothWays;  // B's datagrams to A are lost as well
    int gap;        // datagrams lost together
    double floor;   // segmental SNR against the clean call, dB (concealed only)
};
void PrintTo(const LossCase &c, std::ostream *os)
{
    *os << c.codec.name << "/" << c.codec.rate << " loss " << c.loss << " seed " << c.seed
        << (c.bothWays ? " both ways" : "") << " gap " << c.gap;
}

class LoopCallLossTest : public LoopCallTest, public ::testing::WithParamInterface<LossCase>
{
};

// Two seconds of speech each way with the RTP of both directions through
// the link relay, which drops A's datagrams at random, and B's too where
// the case says so, one at a time or in gaps of two (RTCP goes direct, so
// the relay's losses are the media's). RED repairs isolated losses: what
// arrives is exactly the clean call's. Plain Speex conceals each lost
// frame: every frame is there, close to the clean call's. Either way each
// receiver counts as lost, and as concealed where nothing repaired them,
// what the relay dropped towards it.
TEST_P(LoopCallLossTest, LossesThroughTheRelayAreRepairedOrConcealedAndCounted)
{
    const LossCase c = GetParam();
    CallOptions options;
    options.audio = c.codec;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    ASSERT_TRUE(call.Connect());
    const ZelUint32 kAudio = ZEL_SOURCE_TYPE_AUDIO;
    const ZelUint16 aRtp = call.Port(&call.a, kAudio, 0), aRtcp = call.Port(&call.a, kAudio, 1);
    const ZelUint16 bRtp = call.Port(&call.b, kAudio, 0), bRtcp = call.Port(&call.b, kAudio, 1);
    std::vector<std::string> args = {"--pair", std::to_string(aRtp) + ":" + std::to_string(bRtp),
                                     "--loss", std::to_string(c.loss), "--seed", std::to_string(c.seed),
                                     "--gap", std::to_string(c.gap), "--duration", "60"};
    if (c.bothWays)
        args.insert(args.end(), {"--reverse-loss", std::to_string(c.loss)});
    LinkRelay relay(args);
    ASSERT_EQ(relay.ports.size(), 2u);
    ASSERT_TRUE(call.AimAt(&call.a, kAudio, relay.ports[0], bRtcp));
    ASSERT_TRUE(call.AimAt(&call.b, kAudio, relay.ports[1], aRtcp));
    ASSERT_TRUE(call.ShowPeersSources());

    const ZelUint32 frames = 100, lead = c.codec.name == "RED" ? 1 : 0;
    std::vector<ZelInt16> sentA, sentB;
    ASSERT_TRUE(ExchangeAudio(call, c.codec.rate, frames, lead, &sentA, &sentB))
        << call.a.AudioFrames(call.AudioSourceId(&call.b)) << " and "
        << call.b.AudioFrames(call.AudioSourceId(&call.a)) << " frames arrived";
    relay.Stop();
    const size_t skip = lead * c.codec.rate / 50;
    struct Way
    {
        Endpoint *to;
        ZelUint32 sourceId;
        const std::vector<ZelInt16> *sent;
        ZelUint32 dropped;
    } ways[] = {{&call.b, call.AudioSourceId(&call.a), &sentA, relay.lostForward},
                {&call.a, call.AudioSourceId(&call.b), &sentB, relay.lostReverse}};
    for (const Way &w : ways)
    {
        SCOPED_TRACE(w.to->name);
        EXPECT_EQ(w.dropped > 0, w.to == &call.b || c.bothWays);
        if (w.dropped > 0) {
            EXPECT_EQ(w.dropped % c.gap, 0u);
        }
        const std::vector<ZelInt16> clean =
            SpeexRoundTrip(std::vector<ZelInt16>(w.sent->begin() + (long)skip, w.sent->end()), c.codec.rate);
        const std::vector<ZelInt16> got = w.to->Audio(w.sourceId);
        ASSERT_EQ(got.size(), clean.size());
        ZelClientReceiverStatistics statistics;
        ASSERT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&w.to->lp.mediaSession, w.sourceId, &statistics));
        EXPECT_EQ(statistics.lostPackets, w.dropped);
        if (c.repaired || w.dropped == 0)
        {
            EXPECT_TRUE(got == clean);
            EXPECT_EQ(statistics.concealedFrames, 0u);
        }
        else
        {
            EXPECT_EQ(statistics.concealedFrames, w.dropped);
            // First estimates (at this seed single losses give about 24 dB,
            // gaps of two about 20 dB both ways): the concealed frames and
            // the few after them, while the decoder's state converges again,
            // pull the mean down.
            const double segmental = SegmentalSnr(clean, got, c.codec.rate);
            EXPECT_GT(segmental, c.floor) << w.dropped << " lost";
            RecordProperty("segmental_snr_at_" + w.to->name, std::to_string(segmental));
            EXPECT_NEAR(JudgedSegmentalSnr(clean, got, c.codec.rate), segmental, 0.001);
        }
    }
    ASSERT_TRUE(call.HangUp(&call.b));
}

INSTANTIATE_TEST_SUITE_P(Relay, LoopCallLossTest,
                         ::testing::Values(LossCase{{"RED", 16000}, 0.05, 3, true, false, 1, 0},
                                           LossCase{{"SPEEX", 16000}, 0.05, 5, false, false, 1, 20.0},
                                           LossCase{{"RED", 16000}, 0.05, 3, true, true, 1, 0},
                                           LossCase{{"SPEEX", 16000}, 0.05, 5, false, true, 2, 15.0}),
                         [](const ::testing::TestParamInfo<LossCase> &info) {
                             const LossCase &c = info.param;
                             return c.codec.name + std::to_string(c.codec.rate) + (c.bothWays ? "BothWays" : "") +
                                    (c.gap > 1 ? "Gap" + std::to_string(c.gap) : "");
                         });

}  // namespace

namespace {

// The first row's cells of a list view of the Client Statistics window of
// the participant, after a refresh; empty when the list has no single row.
std::vector<std::string> StatisticsRow(ZelLocalParticipant *lp, int group, int list)
{
    ZelClientStatisticsDialog dialog;
    EXPECT_NE(ZelClientStatisticsDialogConstruct(&dialog, lp, ZelAllocatorGetDefault()), nullptr);
    ZelClientStatisticsDialogShow(&dialog);
    auto window = static_cast<win::HWND>(ZelClientStatisticsDialogWaitForWindow(&dialog));
    std::vector<std::string> row;
    if (window != nullptr)
    {
        win::SendMessageA(window, win::WM_TIMER, ZEL_CLIENT_STATISTICS_TIMER, 0);
        win::HWND view = win::GetDlgItem(win::GetDlgItem(window, group), list);
        if (win::SendMessageA(view, win::LVM_GETITEMCOUNT, 0, 0) == 1)
            for (int sub = 0;; ++sub)
            {
                win::LVCOLUMNW column = {};
                column.mask = win::LVCF_WIDTH;
                if (win::SendMessageA(view, win::LVM_GETCOLUMNW, win::WPARAM(sub),
                                      reinterpret_cast<win::LPARAM>(&column)) == 0)
                    break;
                row.push_back(win::Utf16ToUtf8(win::GetListItemTextForTesting(view, 0, sub)));
            }
    }
    ZelClientStatisticsDialogDestruct(&dialog);
    return row;
}

// A call with audio and a camera each way: A's Client Statistics window has
// one row for each of its sent and received audio and video sources, with
// a non-zero bit rate, and its lost and concealed figures are those of A's
// receivers.
TEST_F(LoopCallTest, StatisticsWindowListsTheLiveCallBothWays)
{
    RealTimeLimitsOff limits;
    CallOptions options;
    options.video.on = true;
    options.video.bothWays = true;
    options.video.width = 320;
    options.video.height = 180;
    LoopCall call(options);
    ASSERT_TRUE(call.ok());
    ASSERT_TRUE(call.Connect());
    ASSERT_TRUE(call.ShowPeersSources());
    std::vector<ZelInt16> sentA, sentB;
    ASSERT_TRUE(ExchangeAudio(call, 8000, 50, 0, &sentA, &sentB));
    ASSERT_TRUE(SendPictures(call, 10));
    for (ZelUint32 n = 0; n < 10; n++)
        ASSERT_EQ(call.SendVideo(n, &call.b), ZEL_CLIENT_SEND_FRAME_OK);
    const ZelUint32 bCamera = call.CameraSourceId(&call.b), bMic = call.AudioSourceId(&call.b);
    ASSERT_TRUE(WaitUntil([&] {
        ZelClientReceiverStatistics s;
        return ZelClientMediaSessionGetReceiverStatistics(&call.a.lp.mediaSession, bCamera, &s) &&
               s.packetsReceived > 0;
    }));

    struct Received
    {
        int list;
        ZelUint32 sourceId;
        size_t columns, lost, bitRate;
        std::vector<std::string> row;
    } received[] = {{ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO, bCamera, 10, 6, 8, {}},
                    {ZEL_CLIENT_STATISTICS_ID_RECEIVE_AUDIO, bMic, 7, 4, 6, {}}};
    std::vector<std::string> sentVideo, sentAudio;
    auto rate = [](const std::vector<std::string> &row, size_t column) {
        return row.size() > column ? atoi(row[column].c_str()) : 0;
    };
    // The rates are of the last moments: media keep flowing both ways until
    // the window has read every one of them as non-zero.
    ZelUint32 n = 10;
    const std::vector<ZelInt16> tone = SpeechLike(160, 8000, 3);
    ASSERT_TRUE(WaitUntil([&] {
        for (Endpoint *side : {&call.a, &call.b})
        {
            call.SendAudio(side, tone);
            call.SendVideo(n, side);
        }
        n++;
        sentVideo = StatisticsRow(&call.a.lp, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO);
        sentAudio = StatisticsRow(&call.a.lp, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_AUDIO);
        bool all = rate(sentVideo, 7) > 0 && rate(sentAudio, 3) > 0;
        for (Received &r : received)
        {
            r.row = StatisticsRow(&call.a.lp, ZEL_CLIENT_STATISTICS_ID_RECEIVE, r.list);
            all = all && rate(r.row, r.bitRate) > 0;
        }
        return all;
    })) << ::testing::PrintToString(sentVideo) << ::testing::PrintToString(sentAudio)
        << ::testing::PrintToString(received[0].row) << ::testing::PrintToString(received[1].row);
    ASSERT_EQ(sentVideo.size(), 8u) << ::testing::PrintToString(sentVideo);
    EXPECT_EQ(sentVideo[0], "cam");
    EXPECT_EQ(sentVideo[1], "H264-SVC");
    ASSERT_EQ(sentAudio.size(), 4u) << ::testing::PrintToString(sentAudio);
    EXPECT_EQ(sentAudio[1], "PCMU");
    for (const Received &r : received)
    {
        ASSERT_EQ(r.row.size(), r.columns) << ::testing::PrintToString(r.row);
        EXPECT_EQ(r.row[0], "Bob");
        ZelClientReceiverStatistics s;
        ASSERT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&call.a.lp.mediaSession, r.sourceId, &s));
        char lost[32];
        snprintf(lost, sizeof lost, "%.1f/%i", double(s.lossFraction) * 100.0 / 4294967296.0, int(s.concealedFrames));
        EXPECT_EQ(r.row[r.lost], lost);
    }
    ASSERT_TRUE(call.HangUp(&call.b));
}

}  // namespace

namespace {

// Fifty short PCMU calls (ten frames each way), the two sides taking turns
// to hang up; every fifth call B's participant is destroyed in the middle
// of the call, and every fifth (another) right after A hangs up, and the
// next call is made between new endpoints. Every call connects, carries
// its audio and ends on both sides, and nothing stays allocated.
TEST_F(LoopCallTest, FiftyShortCallsEndCleanlyWhoeverEndsThem)
{
    zeltest::CountingAllocator alloc;
    {
        CallOptions options;
        options.allocator = alloc.get();
        std::unique_ptr<LoopCall> call;
        for (int i = 0; i < 50; i++)
        {
            SCOPED_TRACE("call " + std::to_string(i));
            if (call == nullptr)
                call = std::make_unique<LoopCall>(options);
            ASSERT_TRUE(call->ok());
            call->a.Clear();
            call->b.Clear();
            ASSERT_TRUE(call->Connect()) << ::testing::PrintToString(call->a.Events()) << " "
                                         << ::testing::PrintToString(call->b.Events());
            ASSERT_TRUE(call->ShowPeersSources());
            std::vector<ZelInt16> sentA, sentB;
            ASSERT_TRUE(ExchangeAudio(*call, 8000, 10, 0, &sentA, &sentB));
            switch (i % 5)
            {
            case 3:  // B's participant goes mid-call: A's call ends
                call->DestroyParticipantOf(&call->b);
                ASSERT_TRUE(WaitUntil([&] { return ZelLocalParticipantGetCallState(&call->a.lp) == ZEL_LP_IDLE; }))
                    << ::testing::PrintToString(call->a.Events());
                EXPECT_TRUE(call->a.Has("participant- Bob"));
                call.reset();
                break;
            case 4:  // B's participant goes while the end A asked for goes on
                ASSERT_TRUE(ZelLocalParticipantDisconnect(&call->a.lp));
                call->DestroyParticipantOf(&call->b);
                ASSERT_TRUE(WaitUntil([&] { return ZelLocalParticipantGetCallState(&call->a.lp) == ZEL_LP_IDLE; }));
                call.reset();
                break;
            default:
            {
                Endpoint *ender = i % 2 == 0 ? &call->a : &call->b;
                Endpoint *other = ender == &call->a ? &call->b : &call->a;
                ASSERT_TRUE(call->HangUp(ender));
                ASSERT_TRUE(WaitUntil([&] { return other->Has("ended 5") && ender->Has("ended 0"); }))
                    << ::testing::PrintToString(other->Events());
            }
            }
        }
    }
    EXPECT_EQ(alloc.outstandingBlocks(), 0);
}

}  // namespace
