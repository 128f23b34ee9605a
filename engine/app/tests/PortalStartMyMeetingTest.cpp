// The host's request for the user's own meeting room (private IN event
// 200200) through the engine test host against the test portal: the record
// goes out as the own-room request with the host's request identifier and
// the current credentials, its join flags are kept, and a call still
// leaving or a record too short for its reference number sends nothing.
#include <string.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

namespace {

class PortalStartMyMeeting : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        portal_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"}));
        const int port = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port, 0);
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
        ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
        SoapInterfaceSetSessionKey("sk-1");
    }
    void TearDown() override
    {
        appLogic.callState.store(APP_STATE_IDLE);
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        EngineFolders::TearDown();
        SoapInterfaceSetSessionKey("");
        log_.reset();
        portal_.reset();
    }

    // The host's record: request identifier, reference number and the
    // privacy, microphone and speaker flags at 72.
    static std::vector<unsigned char> Record(ZelUint32 type, ZelUint32 requestId, const char *reference)
    {
        std::vector<unsigned char> record(SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE, 0);
        memcpy(record.data(), &type, 4);
        memcpy(record.data() + 4, &requestId, 4);
        memcpy(record.data() + 8, reference, strlen(reference));
        record[72] = 1;
        record[73] = 1;
        return record;
    }
    static void Send(const std::vector<unsigned char> &record, size_t size)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, record.data(),
                                         static_cast<ZelUint32>(size)));
    }
    // The SOAP actions the portal saw, in order.
    std::vector<std::string> Actions()
    {
        std::vector<std::string> actions;
        std::istringstream in(portal_->Output());
        const std::string key = "\"soapaction\": \"";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(key);
            if (line.rfind("{\"request\": ", 0) != 0 || at == std::string::npos) continue;
            const size_t begin = at + key.size();
            actions.push_back(line.substr(begin, line.find('"', begin) - begin));
        }
        return actions;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
};

TEST_F(PortalStartMyMeeting, TheOwnRoomRequestReachesThePortalAndItsAnswerTheHost)
{
    // The record's own type does not matter: this event asks for the own room.
    Send(Record(12, 41, "ref-9"), SARVO_CLIENT_PRIVATE_SOAP_REQUEST_SIZE);
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, 1);
    const std::vector<OutEvent> results = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(7u, Word(results[0].block, 0));
    EXPECT_EQ(41u, Word(results[0].block, 12));
    EXPECT_EQ(1u, log_->Count("Request to join to users self default room with Privacy On local mic muted and "
                              "local speaker unmuted"));
    EXPECT_EQ(1u, log_->Count("Sending start My Conference request"));
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return !Actions().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(std::vector<std::string>{"startMyConferenceInput"}, Actions()) << portal_->Output();
    EXPECT_NE(std::string::npos, portal_->Output().find("<des:StartMyConferenceRequest>"));
}

TEST_F(PortalStartMyMeeting, NothingIsSentWhileACallLeavesOrForAShortRecord)
{
    const std::vector<unsigned char> record = Record(7, 5, "ref-1");
    appLogic.callState.store(APP_STATE_LEAVING);
    Send(record, record.size());
    out_.Drain();
    EXPECT_EQ(1u, log_->Count("Current state is " + std::to_string(APP_STATE_LEAVING) +
                              " and therefore we can not process request=7"));
    appLogic.callState.store(APP_STATE_IDLE);
    // The reference number ends at 72.
    Send(record, 71);
    out_.Drain();
    EXPECT_EQ(1u, log_->Count("SOAP request 7 of 71 bytes is too short, 72 needed"));
    EXPECT_EQ(0u, SoapInterfaceActiveThreadCount());
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT).empty());
    EXPECT_TRUE(Actions().empty()) << portal_->Output();
}

} // namespace
