// The generated binding of the conference-manager protocol: the exact written
// form of each message kind, reading back through the runtime's rules
// (prefixes, attributes, unknown elements, conversions) and one canonical
// text per kind after decoding and encoding again.
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelCsEpmpParserSchema.h"
#include "ZelProtocolConstants.h"

namespace {

const std::string kOpen =
    "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\">"
    "<Version>1.6.2</Version><SenderId>ep1</SenderId><MessageId>7</MessageId>";
const std::string kClose = "</ZelCsEpmpParser:EpmpMessage>";

class ZelCsEpmpParserTest : public SignalingTest
{
protected:
    // The envelope around content, encoded with the namespace.
    std::string Encode(const ZelCsEpmpParserContent *content)
    {
        ZelCsEpmpParserMessage m;
        ZelCsEpmpParserMessageConstruct(&m, "1.6.2", "ep1", 7, content, a);
        std::string text = EncodeMessage(&m);
        ZelCsEpmpParserMessageDestruct(&m);
        return text;
    }

    std::string EncodeMessage(const ZelCsEpmpParserMessage *m)
    {
        TestString out(a);
        EXPECT_TRUE(ZelCsEpmpParserMessageEncodeRoot(m, ZEL_TRUE, ZEL_FALSE, out.get()));
        return Written(out.str());
    }

    // Decodes and encodes again; "<null>" when the text does not decode.
    std::string Reencode(const std::string &text)
    {
        ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
        if (m == nullptr)
            return "<null>";
        std::string again = EncodeMessage(m);
        ZelCsEpmpParserMessageDelete(m);
        return again;
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

TEST_F(ZelCsEpmpParserTest, WritesTheGoldenTextsThatXmllintAndElementTreeRead)
{
    // JoinConf command with binary application data and an escaped name.
    ZelCsEpmpParserJoinConfCom jc;
    ZelCsEpmpParserJoinConfComConstruct(&jc, "c7", "A & B", ZEL_FALSE, "r2", a);
    ZelDataBuffer info;
    const ZelUint8 bytes[] = {0, 1, 2};
    ZelDataBufferConstructWithBytes(&info, bytes, 3, a);
    ASSERT_NE(ZelCsEpmpParserJoinConfComSetAppInfo(&jc, &info), nullptr);
    ZelDataBufferDestruct(&info);
    ZelCsEpmpParserCommand command;
    ASSERT_NE(ZelCsEpmpParserCommandConstructJoinConf(&command, &jc, a), nullptr);
    ZelCsEpmpParserCommands commands;
    ZelCsEpmpParserCommandsConstruct(&commands, &command, a);
    ZelCsEpmpParserContent content;
    ASSERT_NE(ZelCsEpmpParserContentConstructCommand(&content, &commands, a), nullptr);
    std::string joinConf = Encode(&content);
    EXPECT_EQ(joinConf, kOpen +
                            "<Command><JoinConf><ConferenceId>c7</ConferenceId><DisplayName>A &amp; B</DisplayName>"
                            "<Resume>false</Resume><RouterId>r2</RouterId><AppInfo>AAEC</AppInfo></JoinConf></Command>" +
                            kClose);
    EXPECT_EQ(PyRead(joinConf, {"r.find('Command/JoinConf/DisplayName').text", "r.find('MessageId').text",
                                "r.tag"}),
              (std::vector<std::string>{"'A & B'", "'7'",
                                        "'{" ZEL_NAMESPACE_EPMP "}EpmpMessage'"}));
    ZelCsEpmpParserContentDestruct(&content);
    ZelCsEpmpParserCommandsDestruct(&commands);
    ZelCsEpmpParserCommandDestruct(&command);
    ZelCsEpmpParserJoinConfComDestruct(&jc);

    // Join notification with a session and a heartbeat time-out.
    ZelCsEpmpParserJoinNot join;
    ZelCsEpmpParserJoinNotConstruct(&join, "1.6.2", a);
    ASSERT_NE(ZelCsEpmpParserJoinNotSetSessionId(&join, "s1"), nullptr);
    ZelCsEpmpParserJoinNotSetHeartbeatTimeout(&join, 30);
    ZelCsEpmpParserNotification n;
    ZelCsEpmpParserNotificationConstructJoin(&n, &join, a);
    ZelCsEpmpParserNotifications ns;
    ZelCsEpmpParserNotificationsConstruct(&ns, &n, a);
    ZelCsEpmpParserContentConstructNotification(&content, &ns, a);
    std::string joinText = Encode(&content);
    EXPECT_EQ(joinText, kOpen +
                            "<Notification><Join><Version>1.6.2</Version><SessionId>s1</SessionId>"
                            "<HeartbeatTimeout>30</HeartbeatTimeout></Join></Notification>" +
                            kClose);
    EXPECT_EQ(PyRead(joinText, {"r.find('Notification/Join/HeartbeatTimeout').text"}),
              (std::vector<std::string>{"'30'"}));
    ZelCsEpmpParserContentDestruct(&content);
    ZelCsEpmpParserNotificationsDestruct(&ns);
    ZelCsEpmpParserNotificationDestruct(&n);
    ZelCsEpmpParserJoinNotDestruct(&join);

    // Heartbeat: an empty element pair.
    ZelCsEpmpParserHeartbeatNot hb;
    ZelCsEpmpParserHeartbeatNotConstruct(&hb, a);
    ZelCsEpmpParserNotificationConstructHeartbeat(&n, &hb, a);
    ZelCsEpmpParserNotificationsConstruct(&ns, &n, a);
    ZelCsEpmpParserContentConstructNotification(&content, &ns, a);
    EXPECT_EQ(Encode(&content), kOpen + "<Notification><Heartbeat></Heartbeat></Notification>" + kClose);
    ZelCsEpmpParserContentDestruct(&content);
    ZelCsEpmpParserNotificationsDestruct(&ns);
    ZelCsEpmpParserNotificationDestruct(&n);
    ZelCsEpmpParserHeartbeatNotDestruct(&hb);

    // EndpointChanged with only the two required flags.
    ZelCsEpmpParserEndpointStatusType status;
    ZelCsEpmpParserEndpointStatusTypeConstruct(&status, ZEL_FALSE, ZEL_TRUE, a);
    ZelCsEpmpParserEndpointChangedNot changed;
    ZelCsEpmpParserEndpointChangedNotConstruct(&changed, &status, a);
    ZelCsEpmpParserNotificationConstructEndpointChanged(&n, &changed, a);
    ZelCsEpmpParserNotificationsConstruct(&ns, &n, a);
    ZelCsEpmpParserContentConstructNotification(&content, &ns, a);
    std::string changedText = Encode(&content);
    EXPECT_EQ(changedText, kOpen +
                               "<Notification><EndpointChanged><EndpointStatus><Ringing>false</Ringing>"
                               "<Alerting>true</Alerting></EndpointStatus></EndpointChanged></Notification>" +
                               kClose);
    EXPECT_EQ(PyRead(changedText, {"[e.tag for e in r.find('Notification/EndpointChanged/EndpointStatus')]"}),
              (std::vector<std::string>{"['Ringing', 'Alerting']"}));
    ZelCsEpmpParserContentDestruct(&content);
    ZelCsEpmpParserNotificationsDestruct(&ns);
    ZelCsEpmpParserNotificationDestruct(&n);
    ZelCsEpmpParserEndpointChangedNotDestruct(&changed);
    ZelCsEpmpParserEndpointStatusTypeDestruct(&status);

    // A message error directly after MessageId.
    ZelCsEpmpParserContentConstructMessageError(&content, ZELCSEPMPPARSERMESSAGEERRORTYPE_BadMessage, a);
    std::string error = Encode(&content);
    EXPECT_EQ(error, kOpen + "<MessageError>BadMessage</MessageError>" + kClose);
    EXPECT_EQ(PyRead(error, {"r.find('MessageError').text"}), (std::vector<std::string>{"'BadMessage'"}));
    ZelCsEpmpParserContentDestruct(&content);
}

TEST_F(ZelCsEpmpParserTest, DecodingAndEncodingAgainGivesOneCanonicalTextPerKind)
{
    const std::string join = "<Acknowledgement><Join><Version>2</Version><SessionId>s</SessionId>";
    struct Case
    {
        std::string in;
        std::string out;  // "" for the same text
    };
    const Case cases[] = {
        // Every kind of content written canonically comes back unchanged.
        {kOpen + "<Command><Connect><EndpointId>e</EndpointId></Connect></Command>" + kClose, ""},
        {kOpen + "<Command><StartRing><Source>s</Source><Duration>5</Duration><RingInfo>AAEC</RingInfo>"
                 "</StartRing></Command>" + kClose, ""},
        {kOpen + "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>" + kClose, ""},
        {kOpen + "<Command><Reset><ResetType>reboot</ResetType></Reset></Command>" + kClose, ""},
        {kOpen + "<Response><EndpointStatus><status><ConferenceId>c</ConferenceId><Ringing>true</Ringing>"
                 "<LastRing>Accepted</LastRing><Alerting>false</Alerting><LastAlert>Canceled</LastAlert></status>"
                 "</EndpointStatus></Response>" + kClose, ""},
        {kOpen + "<Response><AppMsg><ResultData>AAEC</ResultData></AppMsg></Response>" + kClose, ""},
        {kOpen + "<Response></Response>" + kClose, ""},
        {kOpen + join + "<ParticipantId>p</ParticipantId><RejectCode>BadVersion</RejectCode></Join>"
                        "</Acknowledgement>" + kClose, ""},
        {kOpen + "<Acknowledgement><Exit></Exit></Acknowledgement>" + kClose, ""},
        {kOpen + "<Acknowledgement><Heartbeat><HeartbeatStatus>Rejoin</HeartbeatStatus></Heartbeat>"
                 "</Acknowledgement>" + kClose, ""},
        {kOpen + "<MessageError>ConnectExpected</MessageError>" + kClose, ""},
        // Unknown elements after the content go back at the envelope's end.
        {kOpen + "<MessageError>SysError</MessageError><Later a=\"1\">x<y/></Later>" + kClose,
         kOpen + "<MessageError>SysError</MessageError><Later a=\"1\">x<y></y></Later>" + kClose},
        // A newer command is kept whole as the unparsed alternative.
        {kOpen + "<Command><Newer><X>1</X></Newer></Command>" + kClose, ""},
        // An unknown element before RejectCode takes it along.
        {kOpen + join + "<Odd>o</Odd><RejectCode>OK</RejectCode></Join></Acknowledgement>" + kClose, ""},
        // Prefixes, namespace declarations and the conversions of the runtime.
        {"<p:EpmpMessage xmlns:p=\"urn:x\" xmlns=\"urn:y\"><p:Version>1</p:Version><SenderId>s</SenderId>"
         "<MessageId>0x1F</MessageId><MessageError>BadVersion</MessageError></p:EpmpMessage>",
         "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\"><Version>1</Version>"
         "<SenderId>s</SenderId><MessageId>31</MessageId><MessageError>BadVersion</MessageError>" + kClose},
        {"<EpmpMessage><Version>1</Version><SenderId>s</SenderId><MessageId>017</MessageId>"
         "<Command><StartRing><Source>s</Source><Duration>030</Duration></StartRing></Command></EpmpMessage>",
         "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\"><Version>1</Version>"
         "<SenderId>s</SenderId><MessageId>15</MessageId><Command><StartRing><Source>s</Source>"
         "<Duration>24</Duration></StartRing></Command>" + kClose},
        // An enumeration word of another case is present and written back empty.
        {kOpen + "<Acknowledgement><Heartbeat><HeartbeatStatus>ok</HeartbeatStatus></Heartbeat>"
                 "</Acknowledgement>" + kClose,
         kOpen + "<Acknowledgement><Heartbeat><HeartbeatStatus></HeartbeatStatus></Heartbeat>"
                 "</Acknowledgement>" + kClose},
        // A JoinConf ending early passes with defaults.
        {kOpen + "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName></JoinConf>"
                 "</Command>" + kClose,
         kOpen + "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                 "<Resume>false</Resume><RouterId></RouterId></JoinConf></Command>" + kClose},
        // Refusals.
        {kOpen + "<Acknowledgement><Join><Version>2</Version><Odd/><SessionId>s</SessionId></Join>"
                 "</Acknowledgement>" + kClose, "<null>"},
        {kOpen + "<MessageError x=\"1\">SysError</MessageError>" + kClose, "<null>"},
        {"<Other><Version>1</Version></Other>", "<null>"},
        {"<EpmpMessage><Version>1</Version", "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Reencode(c.in), c.out.empty() ? c.in : c.out) << c.in;
}

TEST_F(ZelCsEpmpParserTest, ReadsTypedValues)
{
    const std::string text = kOpen +
                             "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName>"
                             "<Resume>TRUE</Resume><RouterId>r</RouterId><RouterInfo>a<b>c</b></RouterInfo>"
                             "</JoinConf></Command><Extra/>" + kClose;
    ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXmlCStr(text.c_str(), a);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(ZelCsEpmpParserMessageGetSenderIdCStr(m), "ep1");
    EXPECT_EQ(*ZelCsEpmpParserMessageGetMessageId(m), 7u);
    const ZelCsEpmpParserContent *content = ZelCsEpmpParserMessageGetContent(m);
    EXPECT_EQ(ZelCsEpmpParserContentGetType(content), (ZelUint32)ZELCSEPMPPARSERCONTENT_Command);
    EXPECT_EQ(ZelCsEpmpParserContentGetResponse(content), nullptr);
    const ZelCsEpmpParserCommand *command =
        ZelCsEpmpParserCommandsGetCommand(ZelCsEpmpParserContentGetCommand(content));
    EXPECT_STREQ(ZelCsEpmpParserCommandTypeToCStr(ZelCsEpmpParserCommandGetType(command)),
                 "ZELCSEPMPPARSERCOMMAND_JoinConf");
    const ZelCsEpmpParserJoinConfCom *jc = ZelCsEpmpParserCommandGetJoinConf(command);
    ASSERT_NE(jc, nullptr);
    EXPECT_EQ(*ZelCsEpmpParserJoinConfComGetResume(jc), 1);
    EXPECT_EQ(ZelCsEpmpParserJoinConfComGetAppInfo(jc), nullptr);
    EXPECT_EQ(ZelCsEpmpParserJoinConfComGetRouterAddress(jc), nullptr);
    ASSERT_NE(ZelCsEpmpParserJoinConfComGetRouterInfoCStr(jc), nullptr);
    EXPECT_STREQ(ZelCsEpmpParserJoinConfComGetRouterInfoCStr(jc), "a<b>c</b>");
    EXPECT_EQ(ZelVector_ZelStringSize(ZelCsEpmpParserMessageGetUnparsed(m)), 1u);
    ZelCsEpmpParserMessageDelete(m);

    EXPECT_EQ(ZelCsEpmpParserMessageCreateFromXml(nullptr, 0, a), nullptr);
    EXPECT_EQ(ZelCsEpmpParserMessageCreateFromXmlCStr(text.c_str(), nullptr), nullptr);
}

TEST_F(ZelCsEpmpParserTest, NamesOfKindsAndWords)
{
    EXPECT_STREQ(ZelCsEpmpParserAcknowledgementTypeToCStr(0), "Unknown enum");
    EXPECT_STREQ(ZelCsEpmpParserAcknowledgementTypeToCStr(8), "Unknown enum");
    EXPECT_STREQ(ZelCsEpmpParserAcknowledgementTypeToCStr(6), "ZELCSEPMPPARSERACKNOWLEDGEMENT_ConnCheck");
    EXPECT_STREQ(ZelCsEpmpParserContentTypeToCStr(6), "ZELCSEPMPPARSERCONTENT_unparsed");
    EXPECT_STREQ(ZelCsEpmpParserStopAlertReasonTypeToCStr(7), "ERROR!");
    EXPECT_STREQ(ZelCsEpmpParserRejectCodeTypeToCStr(5), "BadVersion");
    EXPECT_STREQ(ZelCsEpmpParserMessageErrorTypeToCStr(6), "BadVersion");
    TestString out(a);
    EXPECT_EQ(ZelCsEpmpParserResultCodeTypeAppendToString(1, out.get()), out.get());
    EXPECT_EQ(ZelCsEpmpParserResultCodeTypeAppendToString(2, out.get()), nullptr);
    EXPECT_EQ(out.str(), "unknown");
    ZelCsEpmpParserStopAlertReasonType reason = 9;
    ZelCsEpmpParserStopAlertReasonTypeConvXml2C(&reason, "busy");
    EXPECT_EQ(reason, 9u);
    ZelCsEpmpParserStopAlertReasonTypeConvXml2C(&reason, "Busy");
    EXPECT_EQ(reason, 3u);
    // Every value passes the check; the value operations copy plainly.
    EXPECT_TRUE(ZelCsEpmpParserStopAlertReasonTypeValidate(nullptr, ZELCSEPMPPARSERSTOPALERTREASONTYPE_UNKNOWN));
    ZelCsEpmpParserRejectCodeType code = 4, copy;
    EXPECT_EQ(*ZelCsEpmpParserRejectCodeTypeConstructCopy(&copy, &code), 4u);
    code = 1;
    EXPECT_EQ(*ZelCsEpmpParserRejectCodeTypeAssign(&copy, &code), 1u);
    EXPECT_EQ(*ZelCsEpmpParserRejectCodeTypeConstructDefault(&copy), 1u);
    ZelCsEpmpParserRejectCodeTypeDestruct(&copy);

    // A content of kind none and an out-of-range enumeration member.
    ZelCsEpmpParserContent none;
    ZelCsEpmpParserContentConstructDefault(&none, a);
    EXPECT_EQ(Encode(&none), kOpen + kClose);
    ZelCsEpmpParserStopAlertCom stop;
    ZelCsEpmpParserStopAlertComConstruct(&stop, 7, a);
    TestString s(a);
    EXPECT_TRUE(ZelCsEpmpParserStopAlertComEncode(&stop, "StopAlert", "", "", ZEL_FALSE, s.get()));
    EXPECT_EQ(s.str(), "<StopAlert><ReasonCode></ReasonCode></StopAlert>");
    ZelCsEpmpParserStopAlertComDestruct(&stop);
}

TEST_F(ZelCsEpmpParserTest, EveryAllocationFailureIsReportedWithoutLeaks)
{
    const std::string text = kOpen +
                             "<Command><JoinConf><ConferenceId>c7</ConferenceId><DisplayName>A</DisplayName>"
                             "<Resume>false</Resume><RouterId>r2</RouterId><AppInfo>AAEC</AppInfo></JoinConf>"
                             "</Command><More>m</More>" + kClose;
    EveryAllocationFails([&](ZelAllocator *fa) {
        ZelCsEpmpParserMessage *m = ZelCsEpmpParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), fa);
        if (m == nullptr)
            return false;
        ZelString out;
        ZelStringConstructDefault(&out, fa);
        bool ok = ZelCsEpmpParserMessageEncodeRoot(m, ZEL_TRUE, ZEL_FALSE, &out) && Str(&out) == text;
        ZelStringDestruct(&out);
        ZelCsEpmpParserMessageDelete(m);
        return ok;
    });
}

}  // namespace
