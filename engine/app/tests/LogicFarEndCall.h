// A call with the router test peer's far participant (testpeers/farend),
// which sends its camera pattern and a tone straight to the engine: the
// engine's own camera plays testpeers/appcall's pattern (it has a speaker
// and no microphone), on the monotonic clock (the far end is another
// process on real time). The router's steps between the far end's roster
// and its leave are the test's own.
#ifndef LOGIC_FAR_END_CALL_H
#define LOGIC_FAR_END_CALL_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelAppCall.h"
#include "ZelCom.h"
#include "media/AudioEndpoint.h"
#include "media/CameraService.h"

namespace farendcall {

constexpr const char *kFarUri = "scxp:farone@router.test";
constexpr const char *kFarName = "Far One";
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Reads the router peer's lines on a thread of its own, so that a long call
// never fills the pipe while the test waits on the engine; a test that
// stopped early lets a serving router go.
// The host's watch of the far participant's camera at its size (tag 5).
inline bool SendWatchFarCamera()
{
    SarvoClientInEventWatchVideoSource watch;
    memset(&watch, 0, sizeof(watch));
    snprintf(watch.uri, sizeof(watch.uri), "%s", kFarUri);
    watch.sourceType = SARVO_CLIENT_WATCH_SOURCE_VIDEO;
    watch.width = kWidth;
    watch.height = kHeight;
    watch.frameRate = 30;
    watch.tag = 5;
    return SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, &watch, sizeof(watch)) != ZEL_FALSE;
}

class RouterLines
{
  public:
    explicit RouterLines(zelrouterpeer::RouterPeerProcess *router)
        : router_(router), thread_([this, router] {
              for (std::string l = router->Line(); !l.empty(); l = router->Line()) {
                  std::lock_guard<std::mutex> hold(lock_);
                  lines_.push_back(l);
                  if (l.find("{\"done\"") == 0 || l.find("{\"error\"") == 0) break;
              }
              ended_.store(true);
          })
    {
    }
    ~RouterLines()
    {
        for (int i = 0; i < 300 && !ended_.load(); ++i) {
            router_->Bye();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        thread_.join();
        // Every line in full for a look at a failed run.
        if (const char *path = getenv("ZEL_ROUTER_LINES")) {
            std::ofstream out(path);
            for (const std::string &l : lines_) out << l << "\n";
        }
    }
    bool Has(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string &l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string Find(const std::string &text)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string &l : lines_)
            if (l.find(text) != std::string::npos) return l;
        return "";
    }
    std::string All()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::string text;
        for (const std::string &l : lines_) text += l.substr(0, 600) + "\n";
        return text;
    }
    bool Ended() const { return ended_.load(); }

  private:
    zelrouterpeer::RouterPeerProcess *router_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// The pattern's picture n as the camera's YUY2 frame.
inline std::vector<uint8_t> Yuy2Picture(uint32_t n)
{
    std::vector<uint8_t> i420;
    appcall::MakePicture(n, kWidth, kHeight, &i420);
    const uint8_t *y = i420.data();
    const uint8_t *u = y + kWidth * kHeight;
    const uint8_t *v = u + (kWidth / 2) * (kHeight / 2);
    std::vector<uint8_t> yuy2(static_cast<size_t>(kWidth) * kHeight * 2);
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; x += 2) {
            uint8_t *p = &yuy2[(static_cast<size_t>(row) * kWidth + x) * 2];
            const size_t c = static_cast<size_t>(row / 2) * (kWidth / 2) + x / 2;
            p[0] = y[row * kWidth + x];
            p[1] = u[c];
            p[2] = y[row * kWidth + x + 1];
            p[3] = v[c];
        }
    return yuy2;
}

class FarEndCallTest : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        namespace ma = media::audio;
        media::ResetForTesting();
        ma::ResetForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        // A speaker and no microphone: these calls are about video.
        ma::EndpointSpec speaker;
        speaker.flow = ma::eRender;
        speaker.id = u"spk";
        speaker.friendlyName = u"Speakers";
        speaker.manufacturer = u"Maker";
        speaker.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 16000, 16);
        speaker.source = ma::Source::Silence;
        ma::AddEndpointForTesting(speaker, false);
        media::CameraSpec camera;
        camera.friendlyName = u"Cam";
        camera.devicePath = u"usb#cam";
        const uint32_t yuy2 = 'Y' | ('U' << 8) | ('Y' << 16) | ('2' << 24);
        camera.modes.push_back(media::MakeMode(yuy2, kWidth, kHeight, 333333, 333333));
        for (uint32_t n = 0; n < 30; ++n) camera.frames.push_back(Yuy2Picture(n));
        media::AddCameraForTesting(camera, false);
        EngineFolders::SetUp();
        ZelTimeVirtualClockUninstall();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        LogicCallTest::TearDown();
        ZelComLeave();
        media::ResetForTesting();
        media::audio::ResetForTesting();
    }
    void Join(const zelrouterpeer::RouterPeerProcess &router)
    {
        ASSERT_GT(router.tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router.tcpPort) + ";transport=TCP\"}");
    }
    // The router answers the membership commands at once; once the engine
    // subscribes to the roster, beforeRoster's steps run, then the far
    // participant's roster goes out, then the test's steps. The far end
    // leaves at the end of them (after the scenario's last "serve").
    static std::string Scenario(const std::string &beforeRoster, const std::string &afterRoster)
    {
        return std::string("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                           "{\"scxp\":{}}\n"
                           "{\"farend\":{\"program\":\"") +
               QUORVEL_FAREND_PROGRAM + "\",\"uri\":\"" + kFarUri + "\",\"name\":\"" + kFarName +
               "\",\"timeout\":60}}\n"
               "{\"cmcp_answer\":{\"conferenceJoin\":200,\"conferenceShowSelected\":200,\"conferenceShow\":200,"
               "\"subscribe\":200,\"unsubscribe\":200,\"conferenceLeave\":200,\"genericCommand\":200},"
               "\"accept\":true}\n"
               "{\"scxp_expect\":\"sessionInitiate\",\"timeout\":60}\n"
               "{\"scxp_settled\":true,\"timeout\":60}\n"
               "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"},\"timeout\":60}\n" +
               beforeRoster + "{\"farend_roster\":true,\"conference\":\"room\",\"result\":200}\n" + afterRoster +
               "{\"farend_stop\":true,\"timeout\":30}\n"
               "{\"serve\":true}\n";
    }
    // The host watches the far participant's camera, so that the engine
    // asks for it.
    void WatchFarCamera() { ASSERT_TRUE(SendWatchFarCamera()); }
    // Leaves the call and lets the far end and the router finish.
    void Leave(zelrouterpeer::RouterPeerProcess &router, RouterLines &lines)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED)) << Trace();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!lines.Ended() && std::chrono::steady_clock::now() < end) {
            router.Bye();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_TRUE(lines.Has("{\"done\":true}")) << lines.All();
    }
};

// Waits on a condition for up to 90 s (the far end runs on real time).
inline bool WaitFor(const std::function<bool()> &done, int seconds = 90)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace farendcall

#endif  // LOGIC_FAR_END_CALL_H
