// Whether a media proxy or a web proxy is in use (private requests 301300
// and 301700): the conference's own transports while there is one (through
// the media-proxy test server, testpeers/mediaproxy, the settings force),
// else the way the manager connection went.
#include <string.h>

#include <utility>
#include <vector>

#include "AppLogicCommandAnswers.h"
#include "AppLogicJoin.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelCsSarvoProxyTestSupport.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr ZelUint32 kCancel = 200;

class LogicProxyUse : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        LogicCallTest::SetUp();
        ASSERT_TRUE(proxy_.ok()) << proxy_.Output();
        // A known media proxy is used from the first attempt.
        ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, AppConfigurationGetProxySettings(&appConfig) | 0x1u));
    }
    // One private request on a block of guard bytes: the byte it writes,
    // or -1 when it wrote none. Only size bytes are the request's.
    static int Ask(ZelUint32 type, ZelUint32 size = 1)
    {
        std::vector<unsigned char> block(4, 0xA5);
        SarvoClientPrivateRequest request{type, block.data(), size, 0};
        EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
        EXPECT_EQ(std::vector<unsigned char>(3, 0xA5), std::vector<unsigned char>(block.begin() + 1, block.end()));
        return block[0] == 0xA5 ? -1 : block[0];
    }
    // The media proxy's and the web proxy's answers.
    static std::pair<int, int> Use()
    {
        return {Ask(SARVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY),
                Ask(SARVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE)};
    }
    zelsarvotest::ProxyServer proxy_;
};

TEST_F(LogicProxyUse, WithoutAConferenceTheManagerConnectionsWayAnswers)
{
    // No proxy known yet: the manager is reached directly.
    SignInToManager();
    EXPECT_EQ((std::pair<int, int>{0, 0}), Use());
    // A block without room for the answer is left alone.
    EXPECT_EQ(-1, Ask(SARVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, 0));
    EXPECT_EQ(-1, Ask(SARVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, 0));
}

TEST_F(LogicProxyUse, AConferenceAnswersForItsOwnTransports)
{
    SignInToManager();  // directly: the proxy is named after it
    ASSERT_TRUE(AppConfigurationAddSarvoProxy(&appConfig, proxy_.Address().c_str()));
    // (The router is only named: the session goes to the proxy.)
    RouterPeer router("{\"wait\":1}\n");
    JoinConference(router.tcpPort);
    // The second progress event comes once the participant is built on the
    // proxied transports.
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_JOIN_PROGRESS, 2));
    EXPECT_TRUE(proxy_.WaitFor("\"code\": 2004")) << proxy_.Output();
    EXPECT_EQ((std::pair<int, int>{1, 0}), Use()) << "the manager connection is direct";

    ASSERT_TRUE(SarvoClientSendEvent(kCancel, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED));
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return Use() == std::pair<int, int>{0, 0}; }));
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace
