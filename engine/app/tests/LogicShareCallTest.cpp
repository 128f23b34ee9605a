// The local share in a call with the router test peer: windows of the
// virtual desktop shared one after the other, and the share's stop.
#include <algorithm>
#include <string>
#include <vector>

#include "AppLogicAlarms.h"
#include "AppLogicShare.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "win/Window.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr const char *kClass = "Share call test window";

class LogicShareCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        LogicCallTest::SetUp();
        static const bool registered = [] {
            win::WNDCLASSA c{};
            c.lpfnWndProc = win::DefWindowProcA;
            c.lpszClassName = kClass;
            return win::RegisterClassA(&c) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override
    {
        for (win::HWND w : windows_) win::DestroyWindow(w);
        LogicCallTest::TearDown();
    }
    ZelUint32 Window(const char *title)
    {
        win::HWND w = win::CreateWindowExA(0, kClass, title, win::WS_POPUP | win::WS_VISIBLE, 0, 0, 320, 240,
                                           nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(w));
    }
    static void ShareWindow(ZelUint32 window)
    {
        const ZelUint32 block[2] = {1, window};
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SHARE, block, sizeof(block)));
    }
    bool LogCount(const std::string &line, size_t count)
    {
        return zeltransporttest::Eventually([&] { return log_->Count(line) >= count; });
    }
    // Index of the nth (from 0) line equal to text in the log; -1 for none.
    long Position(const std::string &text, size_t nth = 0)
    {
        const std::vector<std::string> lines = log_->Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text && nth-- == 0) return static_cast<long>(i);
        return -1;
    }

    std::vector<win::HWND> windows_;
};

TEST_F(LogicShareCall, ASecondShareStopsTheRunningWindowShareFirst)
{
    const ZelUint32 first = Window("first"), second = Window("second");
    // Outside a call nothing happens.
    ShareWindow(first);
    SignInToManager();
    EXPECT_EQ(log_->Count("Local share for application window started"), 0u);
    EXPECT_FALSE(AppLogicLocalShareActive(&appLogic));

    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                      "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n");
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();

    ShareWindow(first);
    ASSERT_TRUE(LogCount("Local share for application window started", 1)) << Trace();
    EXPECT_TRUE(AppLogicLocalShareActive(&appLogic));
    ShareWindow(second);
    ASSERT_TRUE(LogCount("Local share for application window started", 2)) << Trace();
    const long stopped = Position("Application window share stopped");
    EXPECT_GT(stopped, Position("Local share for application window started", 0));
    EXPECT_LT(stopped, Position("Local share for application window started", 1));
    EXPECT_EQ(log_->Count("Local share: yes"), 1u);

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    ASSERT_TRUE(LogCount("Share stopped", 2)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicLocalShareActive(&appLogic); }));
    // A window that is not there: the capturer ends the share at once, and
    // the host hears OUT 2850.
    ShareWindow(0x7FFFFFF0u);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_SHARE_ENDED)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicLocalShareActive(&appLogic); }));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return !out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED).empty(); }))
        << Trace();
    router.Done();
}

}  // namespace
