// Conference-manager messages as built and read by the protocol client: the
// exact text of each builder, the values every getter reads back, the
// defaults that are never written, the compatibility modes, the failure
// records, and memory running out at every allocation in turn.
#include <functional>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "ZelCsEpmpMessage.h"
#include "ZelProtocolConstants.h"

namespace {

const std::string kOpen =
    "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\">"
    "<Version>1.6.2</Version><SenderId>ep1</SenderId><MessageId>7</MessageId>";
const std::string kClose = "</ZelCsEpmpParser:EpmpMessage>";

// The module's error and warning records.
class EpmpRecords
{
public:
    EpmpRecords()
    {
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        ZelInt32 category = ZelCsEpmpGetLogCategory();
        for (ZelUint32 level : {ZEL_LOG_LEVEL_ERROR, ZEL_LOG_LEVEL_WARNING})
            ZelLogCategorySetAdd(&listener_.levelCategories[level], category);
        ZelLogCategorySetAdd(&listener_.categories, category);
        listener_.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_ERROR) | ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_WARNING);
        ZelLogAddListener(&listener_);
    }
    ~EpmpRecords()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
    }
    std::vector<std::string> lines;

private:
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<EpmpRecords *>(l->userData)->lines.push_back(r->message);
    }
    ZelLogListener listener_;
};

// Routes the process allocator, which the message layer uses, through a
// counting allocator for the lifetime of the object.
class ProcessAllocatorSwap
{
public:
    explicit ProcessAllocatorSwap(ZelAllocator *replacement) : saved_(*ZelAllocatorGetDefault())
    {
        *ZelAllocatorGetDefault() = *replacement;
    }
    ~ProcessAllocatorSwap() { *ZelAllocatorGetDefault() = saved_; }

private:
    ZelAllocator saved_;
};

class ZelCsEpmpMessageTest : public SignalingTest
{
protected:
    void SetUp() override
    {
        SignalingTest::SetUp();
        ASSERT_TRUE(ZelCsEpmpInitialize());
    }
    void TearDown() override
    {
        ZelCsEpmpSetCompatibilityMode(0);
        ZelCsEpmpOverrideVersionStr(0);
        ZelCsEpmpUninitialize();
        SignalingTest::TearDown();
    }

    // The text a builder left in out ("<null>" when it failed), judged by
    // xmllint at the end of the test.
    static std::string Take(ZelString *built, ZelString *out)
    {
        if (built == nullptr)
            return "<null>";
        EXPECT_EQ(built, out);
        std::string text = Str(out);
        ZelStringDestruct(out);
        return text;
    }

    std::string Build(const std::function<ZelString *(ZelString *)> &builder)
    {
        ZelString out;
        std::string text = Take(builder(&out), &out);
        if (text != "<null>")
            Written(text);
        return text;
    }

    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
    TestString ep1{a, "ep1"};
    const ZelString *sender = ep1.get();
};

struct Decoded
{
    explicit Decoded(const std::string &text)
    {
        ok = ZelCsEpmpMessageConstruct(&m, text.data(), (ZelUint32)text.size()) != nullptr;
    }
    ~Decoded() { ZelCsEpmpMessageDestruct(&m); }
    ZelCsEpmpMessage m;
    bool ok;
};

std::string S(const ZelString *s)
{
    return s == nullptr ? "<absent>" : Str(s);
}

std::string B(const ZelDataBuffer *b)
{
    if (b == nullptr)
        return "<absent>";
    return std::string((const char *)ZelDataBufferGetDataConst(b), ZelDataBufferGetLength(b));
}

TEST_F(ZelCsEpmpMessageTest, BuildersWriteTheGoldenTexts)
{
    TestString c7(a, "c7"), name(a, "A & B"), r2(a, "r2"), s1(a, "s1"), version(a, "1.6.2");
    ZelDataBuffer info;
    const ZelUint8 bytes[] = {0, 1, 2};
    ZelDataBufferConstructWithBytes(&info, bytes, 3, a);
    struct Case
    {
        std::function<ZelString *(ZelString *)> build;
        std::string content;
    } cases[] = {
        {[&](ZelString *o) {
             return ZelCsEpmpJoinConfCommandConstruct(o, 7, sender, c7.get(), name.get(), ZEL_FALSE, r2.get(),
                                                      nullptr, nullptr, &info);
         },
         "<Command><JoinConf><ConferenceId>c7</ConferenceId><DisplayName>A &amp; B</DisplayName>"
         "<Resume>false</Resume><RouterId>r2</RouterId><AppInfo>AAEC</AppInfo></JoinConf></Command>"},
        {[&](ZelString *o) {
             return ZelCsEpmpJoinNotificationConstruct(o, 7, sender, version.get(), nullptr, s1.get(), nullptr,
                                                       nullptr, nullptr, 30);
         },
         "<Notification><Join><Version>1.6.2</Version><SessionId>s1</SessionId>"
         "<HeartbeatTimeout>30</HeartbeatTimeout></Join></Notification>"},
        {[&](ZelString *o) { return ZelCsEpmpHeartbeatNotificationConstruct(o, 7, sender); },
         "<Notification><Heartbeat></Heartbeat></Notification>"},
        {[&](ZelString *o) {
             return ZelCsEpmpEndpointChangedNotificationConstruct(o, 7, sender, nullptr, nullptr, ZEL_FALSE, 0,
                                                                  ZEL_TRUE, 0);
         },
         "<Notification><EndpointChanged><EndpointStatus><Ringing>false</Ringing><Alerting>true</Alerting>"
         "</EndpointStatus></EndpointChanged></Notification>"},
        {[&](ZelString *o) {
             return ZelCsEpmpErrorConstruct(o, 7, sender, ZELCSEPMPPARSERMESSAGEERRORTYPE_BadMessage);
         },
         "<MessageError>BadMessage</MessageError>"},
    };
    for (const Case &c : cases)
    {
        std::string text = Build(c.build);
        EXPECT_EQ(text, kOpen + c.content + kClose);
    }
    ZelDataBufferDestruct(&info);
}

// Every builder, read back through the getter of its kind.
TEST_F(ZelCsEpmpMessageTest, EveryKindReadsBackWhatWasBuilt)
{
    // RouterInfo holds markup of any kind: text in it comes back escaped.
    TestString id(a, "id"), text(a, "t<&>"), uri(a, "scxp:r@h"), v(a, "1.6.2"), empty(a, "");
    ZelDataBuffer data;
    const ZelUint8 bytes[] = {'x', 0, 0xFF};
    ZelDataBufferConstructWithBytes(&data, bytes, 3, a);
    const std::string d((const char *)bytes, 3);
    const ZelString *s = id.get();
    const ZelString *t = text.get();
    struct Case
    {
        const char *name;
        std::function<ZelString *(ZelString *)> build;
        ZelUint32 type;
        ZelUint32 kind;
        std::function<std::string(const ZelCsEpmpMessage *)> read;
    };
    using M = const ZelCsEpmpMessage *;
    const ZelUint32 C = ZEL_CS_EPMP_MESSAGE_COMMAND, R = ZEL_CS_EPMP_MESSAGE_RESPONSE,
                    N = ZEL_CS_EPMP_MESSAGE_NOTIFICATION, A = ZEL_CS_EPMP_MESSAGE_ACKNOWLEDGEMENT;
    // The getter runs before its output is read.
    auto result = [](const std::function<ZelBool(ZelUint32 *)> &get) {
        ZelUint32 code = 0xDEAD;
        return get(&code) ? std::to_string(code) : std::string("<false>");
    };
    ZelCsEpmpParserResultCodeType rc = 0xDEAD;
    const Case cases[] = {
        {"Connect", [&](ZelString *o) { return ZelCsEpmpConnectCommandConstruct(o, 1, sender, s); }, C, 1,
         [&](M m) {
             ZelString *e;
             return ZelCsEpmpMessageGetCommandConnect(m, &e) ? S(e) : "<false>";
         }},
        {"StartUpdates", [&](ZelString *o) { return ZelCsEpmpStartUpdatesCommandConstruct(o, 1, sender); }, C, 2,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetCommandStartUpdates(m)); }},
        {"JoinConf",
         [&](ZelString *o) {
             return ZelCsEpmpJoinConfCommandConstruct(o, 1, sender, s, t, ZEL_TRUE, s, uri.get(), t, &data);
         },
         C, 3,
         [&](M m) {
             ZelString *conf, *name, *router, *address, *info;
             ZelUint8 resume;
             ZelDataBuffer *app;
             if (!ZelCsEpmpMessageGetCommandJoinConf(m, &conf, &name, &resume, &router, &address, &info, &app))
                 return std::string("<false>");
             return S(conf) + "|" + S(name) + "|" + std::to_string(resume) + "|" + S(router) + "|" + S(address) +
                    "|" + S(info) + "|" + B(app);
         }},
        {"LeaveConf", [&](ZelString *o) { return ZelCsEpmpLeaveConfCommandConstruct(o, 1, sender); }, C, 4,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetCommandLeaveConf(m)); }},
        {"StartRing",
         [&](ZelString *o) { return ZelCsEpmpStartRingCommandConstruct(o, 1, sender, t, 45, &data); }, C, 5,
         [&](M m) {
             ZelString *src;
             ZelUint32 duration;
             ZelDataBuffer *ring;
             return ZelCsEpmpMessageGetCommandStartRing(m, &src, &duration, &ring)
                        ? S(src) + "|" + std::to_string(duration) + "|" + B(ring)
                        : "<false>";
         }},
        {"StopRing", [&](ZelString *o) { return ZelCsEpmpStopRingCommandConstruct(o, 1, sender); }, C, 6,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetCommandStopRing(m)); }},
        {"StartAlert",
         [&](ZelString *o) { return ZelCsEpmpStartAlertCommandConstruct(o, 1, sender, s, nullptr); }, C, 7,
         [&](M m) {
             ZelString *target;
             ZelDataBuffer *alert;
             return ZelCsEpmpMessageGetCommandStartAlert(m, &target, &alert) ? S(target) + "|" + B(alert)
                                                                              : "<false>";
         }},
        {"StopAlert",
         [&](ZelString *o) {
             return ZelCsEpmpStopAlertCommandConstruct(o, 1, sender, ZELCSEPMPPARSERSTOPALERTREASONTYPE_Busy);
         },
         C, 8,
         [&](M m) {
             return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetCommandStopAlert(m, out); });
         }},
        {"EndpointStatus", [&](ZelString *o) { return ZelCsEpmpEndpointStatusCommandConstruct(o, 1, sender); }, C,
         9, [&](M m) { return std::to_string(ZelCsEpmpMessageGetCommandEndpointStatus(m)); }},
        {"AppMsg", [&](ZelString *o) { return ZelCsEpmpAppMsgCommandConstruct(o, 1, sender, &data); }, C, 10,
         [&](M m) {
             ZelDataBuffer *msg;
             return ZelCsEpmpMessageGetCommandAppMsg(m, &msg) ? B(msg) : "<false>";
         }},
        {"Reset", [&](ZelString *o) { return ZelCsEpmpResetCommandConstruct(o, 1, sender, 0); }, C, 11,
         [&](M m) {
             return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetCommandReset(m, out); });
         }},
        {"ConnectResp", [&](ZelString *o) { return ZelCsEpmpConnectResponseConstruct(o, 1, sender, ZEL_TRUE); }, R,
         1,
         [&](M m) {
             ZelUint8 ok = 0;
             return ZelCsEpmpMessageGetResponseConnect(m, &ok) ? std::to_string(ok) : "<false>";
         }},
        {"StartUpdatesResp",
         [&](ZelString *o) { return ZelCsEpmpStartUpdatesResponseConstruct(o, 1, sender, 1); }, R, 2,
         [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseStartUpdates(m, out); }); }},
        {"JoinConfResp", [&](ZelString *o) { return ZelCsEpmpJoinConfResponseConstruct(o, 1, sender, 0); }, R, 3,
         [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseJoinConf(m, out); }); }},
        {"LeaveConfResp", [&](ZelString *o) { return ZelCsEpmpLeaveConfResponseConstruct(o, 1, sender, 1); }, R,
         4, [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseLeaveConf(m, out); }); }},
        {"StartRingResp", [&](ZelString *o) { return ZelCsEpmpStartRingResponseConstruct(o, 1, sender, 1); }, R,
         5, [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseStartRing(m, out); }); }},
        {"StopRingResp", [&](ZelString *o) { return ZelCsEpmpStopRingResponseConstruct(o, 1, sender, 1); }, R, 6,
         [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseStopRing(m, out); }); }},
        {"StartAlertResp", [&](ZelString *o) { return ZelCsEpmpStartAlertResponseConstruct(o, 1, sender, 1); }, R,
         7, [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseStartAlert(m, out); }); }},
        {"StopAlertResp", [&](ZelString *o) { return ZelCsEpmpStopAlertResponseConstruct(o, 1, sender, 1); }, R,
         8, [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseStopAlert(m, out); }); }},
        {"EndpointStatusResp",
         [&](ZelString *o) {
             return ZelCsEpmpEndpointStatusResponseConstruct(o, 1, sender, s, t, ZEL_TRUE, 2, ZEL_FALSE, 1);
         },
         R, 9,
         [&](M m) {
             ZelString *conf, *router;
             ZelUint8 ringing, alerting;
             ZelCsEpmpParserLastRingReasonType lastRing;
             ZelCsEpmpParserLastAlertReasonType lastAlert;
             if (!ZelCsEpmpMessageGetResponseEndpointStatus(m, &conf, &router, &ringing, &lastRing, &alerting,
                                                            &lastAlert))
                 return std::string("<false>");
             return S(conf) + "|" + S(router) + "|" + std::to_string(ringing) + std::to_string(lastRing) +
                    std::to_string(alerting) + std::to_string(lastAlert);
         }},
        {"AppMsgResp", [&](ZelString *o) { return ZelCsEpmpAppMsgResponseConstruct(o, 1, sender, 1, &data); }, R,
         10,
         [&](M m) {
             ZelDataBuffer *r;
             return ZelCsEpmpMessageGetResponseAppMsg(m, &rc, &r) ? std::to_string(rc) + "|" + B(r) : "<false>";
         }},
        {"ResetResp", [&](ZelString *o) { return ZelCsEpmpResetResponseConstruct(o, 1, sender, 1); }, R, 11,
         [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetResponseReset(m, out); }); }},
        {"Join",
         [&](ZelString *o) { return ZelCsEpmpJoinNotificationConstruct(o, 1, sender, v.get(), s, t, s, t, s, 60); },
         N, 1,
         [&](M m) {
             ZelString *ver, *local, *session, *endpoint, *location, *external;
             ZelUint32 timeout;
             if (!ZelCsEpmpMessageGetNotificationJoin(m, &ver, &local, &session, &endpoint, &location, &external,
                                                      &timeout))
                 return std::string("<false>");
             return S(ver) + "|" + S(local) + "|" + S(session) + "|" + S(endpoint) + "|" + S(location) + "|" +
                    S(external) + "|" + std::to_string(timeout);
         }},
        {"Exit", [&](ZelString *o) { return ZelCsEpmpExitNotificationConstruct(o, 1, sender); }, N, 2,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetNotificationExit(m)); }},
        {"Heartbeat", [&](ZelString *o) { return ZelCsEpmpHeartbeatNotificationConstruct(o, 1, sender); }, N, 3,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetNotificationHeartbeat(m)); }},
        {"EndpointChanged",
         [&](ZelString *o) {
             return ZelCsEpmpEndpointChangedNotificationConstruct(o, 1, sender, empty.get(), s, ZEL_FALSE, 0,
                                                                  ZEL_TRUE, 1);
         },
         N, 4,
         [&](M m) {
             ZelString *conf, *router;
             ZelUint8 ringing, alerting;
             ZelCsEpmpParserLastRingReasonType lastRing;
             ZelCsEpmpParserLastAlertReasonType lastAlert;
             if (!ZelCsEpmpMessageGetNotificationEndpointChanged(m, &conf, &router, &ringing, &lastRing, &alerting,
                                                                 &lastAlert))
                 return std::string("<false>");
             return S(conf) + "|" + S(router) + "|" + std::to_string(ringing) + std::to_string(lastRing) +
                    std::to_string(alerting) + std::to_string(lastAlert);
         }},
        {"AppEvent", [&](ZelString *o) { return ZelCsEpmpAppEventNotificationConstruct(o, 1, sender, &data); }, N,
         5,
         [&](M m) {
             ZelDataBuffer *e;
             return ZelCsEpmpMessageGetNotificationAppEvent(m, &e) ? B(e) : "<false>";
         }},
        {"ConnCheck", [&](ZelString *o) { return ZelCsEpmpConnCheckNotificationConstruct(o, 1, sender); }, N, 6,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetNotificationConnCheck(m)); }},
        {"JoinAck",
         [&](ZelString *o) { return ZelCsEpmpJoinAcknowledgementConstruct(o, 1, sender, 4, v.get(), s, t); }, A,
         1,
         [&](M m) {
             ZelCsEpmpParserRejectCodeType reject;
             ZelString *ver, *session, *participant;
             return ZelCsEpmpMessageGetAcknowledgementJoin(m, &reject, &ver, &session, &participant)
                        ? std::to_string(reject) + "|" + S(ver) + "|" + S(session) + "|" + S(participant)
                        : "<false>";
         }},
        {"ExitAck", [&](ZelString *o) { return ZelCsEpmpExitAcknowledgementConstruct(o, 1, sender); }, A, 2,
         [&](M m) { return std::to_string(ZelCsEpmpMessageGetAcknowledgementExit(m)); }},
        {"HeartbeatAck", [&](ZelString *o) { return ZelCsEpmpHeartbeatAcknowledgementConstruct(o, 1, sender, 0); },
         A, 3,
         [&](M m) {
             return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetAcknowledgementHeartbeat(m, out); });
         }},
        {"EndpointChangedAck",
         [&](ZelString *o) { return ZelCsEpmpEndpointChangedAcknowledgementConstruct(o, 1, sender, 1); }, A, 4,
         [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetAcknowledgementEndpointChanged(m, out); }); }},
        {"AppEventAck", [&](ZelString *o) { return ZelCsEpmpAppEventAcknowledgementConstruct(o, 1, sender, 1); },
         A, 5, [&](M m) { return result([&](ZelUint32 *out) { return ZelCsEpmpMessageGetAcknowledgementAppEvent(m, out); }); }},
        {"ConnCheckAck", [&](ZelString *o) { return ZelCsEpmpConnCheckAcknowledgementConstruct(o, 1, sender); }, A,
         6, [&](M m) { return std::to_string(ZelCsEpmpMessageGetAcknowledgementConnCheck(m)); }},
    };
    const std::vector<std::string> expected = {
        "id", "1", "id|t<&>|1|id|scxp:r@h|t&lt;&amp;>|" + d, "1", "t<&>|45|" + d, "1", "id|<absent>", "3", "1", d, "0",
        "1", "1", "0", "1", "1", "1", "1", "1", "id|t<&>|1201", "1|" + d, "1",
        "1.6.2|id|t<&>|id|t<&>|id|60", "1", "1", "<absent>|id|0011", d, "1", "4|1.6.2|id|t<&>", "1", "0", "1",
        "1", "1"};
    ASSERT_EQ(std::size(cases), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string built = Build(c.build);
        Decoded decoded(built);
        ASSERT_TRUE(decoded.ok) << built;
        ZelString *version, *senderId;
        ZelUint32 messageId, type;
        ASSERT_TRUE(ZelCsEpmpMessageGetInfo(&decoded.m, &version, &senderId, &messageId, &type));
        EXPECT_EQ(Str(version) + "|" + Str(senderId) + "|" + std::to_string(messageId), "1.6.2|ep1|1");
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(decoded.m.kind, c.kind);
        EXPECT_EQ(c.read(&decoded.m), expected[i]);
        // The neighbouring kind's getter refuses the message.
        if (i + 1 < expected.size())
        {
            EpmpRecords records;
            EXPECT_TRUE(cases[i + 1].read(&decoded.m) == "<false>" || cases[i + 1].read(&decoded.m) == "0");
            ASSERT_FALSE(records.lines.empty());
            EXPECT_NE(records.lines[0].find("failed - wrong message type."), std::string::npos);
        }
    }
    ZelDataBufferDestruct(&data);
}

TEST_F(ZelCsEpmpMessageTest, DefaultValuesAreNeverWrittenAndReadBackAsDefaults)
{
    TestString version(a, "1.6.2"), s1(a, "s1");
    std::string joinAck = Build([&](ZelString *o) {
        return ZelCsEpmpJoinAcknowledgementConstruct(o, 7, sender, ZELCSEPMPPARSERREJECTCODETYPE_OK, version.get(),
                                                     s1.get(), nullptr);
    });
    EXPECT_EQ(joinAck, kOpen +
                           "<Acknowledgement><Join><Version>1.6.2</Version><SessionId>s1</SessionId></Join>"
                           "</Acknowledgement>" +
                           kClose);
    Decoded ack(joinAck);
    ZelCsEpmpParserRejectCodeType reject = 0;
    ZelString *v, *session, *participant;
    ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementJoin(&ack.m, &reject, &v, &session, &participant));
    EXPECT_EQ(reject, ZELCSEPMPPARSERREJECTCODETYPE_OK);
    EXPECT_EQ(participant, nullptr);

    std::string heartbeatAck = Build([&](ZelString *o) {
        return ZelCsEpmpHeartbeatAcknowledgementConstruct(o, 7, sender, ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_OK);
    });
    EXPECT_EQ(heartbeatAck, kOpen + "<Acknowledgement><Heartbeat></Heartbeat></Acknowledgement>" + kClose);
    Decoded hb(heartbeatAck);
    ZelCsEpmpParserHeartbeatStatusType status = 0;
    ASSERT_TRUE(ZelCsEpmpMessageGetAcknowledgementHeartbeat(&hb.m, &status));
    EXPECT_EQ(status, ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_OK);

    // Built heartbeat timeouts: 5 is raised to the minimum, 0 is left out.
    struct
    {
        ZelUint32 timeout;
        const char *written;
    } timeouts[] = {{5, "<HeartbeatTimeout>20</HeartbeatTimeout>"}, {0, ""}};
    for (const auto &c : timeouts)
    {
        EXPECT_EQ(Build([&](ZelString *o) {
                      return ZelCsEpmpJoinNotificationConstruct(o, 7, sender, version.get(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, c.timeout);
                  }),
                  kOpen + "<Notification><Join><Version>1.6.2</Version>" + c.written + "</Join></Notification>" +
                      kClose);
    }

    // Received heartbeat timeouts: 10 reads 20 with one warning, none reads 0.
    struct
    {
        const char *element;
        ZelUint32 reads;
        size_t warnings;
    } received[] = {{"<HeartbeatTimeout>10</HeartbeatTimeout>", 20, 1},
                    {"<HeartbeatTimeout>25</HeartbeatTimeout>", 25, 0},
                    {"", 0, 0}};
    for (const auto &c : received)
    {
        Decoded join(kOpen + "<Notification><Join><Version>1.6.2</Version>" + c.element + "</Join></Notification>" +
                     kClose);
        ASSERT_TRUE(join.ok);
        EpmpRecords records;
        ZelString *ver, *local, *session, *endpoint, *location, *external;
        ZelUint32 timeout = 99;
        ASSERT_TRUE(ZelCsEpmpMessageGetNotificationJoin(&join.m, &ver, &local, &session, &endpoint, &location,
                                                        &external, &timeout));
        EXPECT_EQ(timeout, c.reads);
        EXPECT_EQ(session, nullptr);
        EXPECT_EQ(records.lines.size(), c.warnings);
        if (c.warnings == 1)
        {
            EXPECT_EQ(records.lines[0],
                      "EpmpMessageGetNotificationJoin heartbeatTimeout (10) below min value (20), setting to min.");
        }
    }
}

TEST_F(ZelCsEpmpMessageTest, CompatibilityModesShapeTheJoinAndTheConnectionCheck)
{
    TestString any(a, "9.9"), address(a, "10.0.0.1"), s1(a, "s1");
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(214));
    std::string join = Build([&](ZelString *o) {
        return ZelCsEpmpJoinNotificationConstruct(o, 7, sender, any.get(), nullptr, s1.get(), nullptr, nullptr,
                                                  address.get(), 40);
    });
    EXPECT_EQ(join, "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\">"
                    "<Version>1.06</Version><SenderId>ep1</SenderId><MessageId>7</MessageId>"
                    "<Notification><Join><Version>1.06</Version><SessionId>s1</SessionId></Join></Notification>" +
                        kClose);

    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(204));
    {
        EpmpRecords records;
        ZelString out;
        EXPECT_EQ(ZelCsEpmpConnCheckNotificationConstruct(&out, 7, sender), nullptr);
        EXPECT_TRUE(records.lines.empty());
    }
    // An override stamps the envelope only: the Join keeps the caller's
    // version and its fields in mode 0.
    ASSERT_TRUE(ZelCsEpmpSetCompatibilityMode(0));
    ASSERT_TRUE(ZelCsEpmpOverrideVersionStr(214));
    EXPECT_EQ(Build([&](ZelString *o) {
                  return ZelCsEpmpJoinNotificationConstruct(o, 7, sender, any.get(), nullptr, nullptr, nullptr,
                                                            nullptr, address.get(), 40);
              }),
              "<ZelCsEpmpParser:EpmpMessage xmlns:ZelCsEpmpParser=\"" ZEL_NAMESPACE_EPMP "\">"
              "<Version>1.06</Version><SenderId>ep1</SenderId><MessageId>7</MessageId>"
              "<Notification><Join><Version>9.9</Version><ExternalAddress>10.0.0.1</ExternalAddress>"
              "<HeartbeatTimeout>40</HeartbeatTimeout></Join></Notification>" +
                  kClose);
}

TEST_F(ZelCsEpmpMessageTest, FailuresAreRecordedAndLeaveNothingBehind)
{
    EpmpRecords records;
    ZelString out;
    TestString empty(a, "");
    // Required arguments.
    EXPECT_EQ(ZelCsEpmpStartRingCommandConstruct(&out, 1, sender, empty.get(), 0, nullptr), nullptr);
    EXPECT_EQ(ZelCsEpmpErrorConstruct(&out, 1, nullptr, 0), nullptr);
    EXPECT_EQ(ZelCsEpmpAppMsgCommandConstruct(&out, 1, sender, nullptr), nullptr);
    EXPECT_EQ(ZelCsEpmpJoinAcknowledgementConstruct(&out, 1, sender, 3, sender, empty.get(), nullptr), nullptr);

    // Texts that are not messages, or carry no content the layer knows.
    ZelCsEpmpMessage m;
    EXPECT_EQ(ZelCsEpmpMessageConstruct(&m, "<other/>", 8), nullptr);
    ZelCsEpmpMessageDestruct(&m);  // harmless after a failed construction
    EXPECT_EQ(ZelCsEpmpMessageConstruct(&m, nullptr, 0), nullptr);
    const std::string noContent = kOpen + kClose;
    EXPECT_EQ(ZelCsEpmpMessageConstruct(&m, noContent.data(), (ZelUint32)noContent.size()), nullptr);
    EXPECT_EQ(m.root, nullptr);

    // A getter on another kind, and a getter without its output.
    TestString ep(a, "x");
    std::string connect = Build([&](ZelString *o) { return ZelCsEpmpConnectCommandConstruct(o, 1, sender, ep.get()); });
    Decoded decoded(connect);
    ZelString *untouched = (ZelString *)&out;
    EXPECT_FALSE(ZelCsEpmpMessageGetCommandConnect(nullptr, &untouched));
    EXPECT_FALSE(ZelCsEpmpMessageGetCommandConnect(&decoded.m, nullptr));
    ZelCsEpmpParserResultCodeType code = 77;
    EXPECT_FALSE(ZelCsEpmpMessageGetResponseStartUpdates(&decoded.m, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_EQ(untouched, (ZelString *)&out);

    EXPECT_EQ(records.lines, (std::vector<std::string>{
                                 "EpmpStartRingCommandConstruct failed - required parameters missing.",
                                 "EpmpErrorConstruct failed - required parameters missing.",
                                 "EpmpAppMsgCommandConstruct failed - required parameters missing.",
                                 "EpmpJoinAcknowledgementConstruct failed - required parameters missing.",
                                 "EpmpMessageConstruct failed - ZelCsEpmpParserMessageCreateFromXml failed.",
                                 "EpmpMessageConstruct failed - required parameters missing.",
                                 "EpmpMessageConstruct failed - could not get message contents.",
                                 "EpmpMessageGetCommandConnect failed - wrong message type.",
                                 "EpmpMessageGetCommandConnect failed - wrong message type.",
                                 "EpmpMessageGetResponseStartUpdates failed - wrong message type.",
                             }));
}

TEST_F(ZelCsEpmpMessageTest, EveryAllocationFailingInTurnGivesNullOrFalseAndNoLeak)
{
    TestString c7(a, "c7"), name(a, "A & B"), r2(a, "r2"), uri(a, "u"), version(a, "1.6.2"), s1(a, "s1");
    ZelDataBuffer info;
    const ZelUint8 bytes[] = {0, 1, 2};
    ZelDataBufferConstructWithBytes(&info, bytes, 3, a);
    const std::function<ZelString *(ZelString *)> builders[] = {
        [&](ZelString *o) {
            return ZelCsEpmpJoinConfCommandConstruct(o, 7, sender, c7.get(), name.get(), ZEL_TRUE, r2.get(),
                                                     uri.get(), name.get(), &info);
        },
        [&](ZelString *o) {
            return ZelCsEpmpEndpointStatusResponseConstruct(o, 7, sender, c7.get(), r2.get(), ZEL_TRUE, 1, ZEL_TRUE,
                                                            1);
        },
        [&](ZelString *o) {
            return ZelCsEpmpJoinAcknowledgementConstruct(o, 7, sender, 1, version.get(), s1.get(), r2.get());
        },
        [&](ZelString *o) { return ZelCsEpmpErrorConstruct(o, 7, sender, 1); },
    };
    for (const auto &build : builders)
    {
        std::string expected = Build(build);
        ASSERT_NE(expected, "<null>");
        EveryAllocationFails([&](ZelAllocator *failing) {
            std::string text;
            {
                ProcessAllocatorSwap swap(failing);
                ZelString out;
                text = Take(build(&out), &out);
            }
            // The build allocated through the swapped allocator.
            EXPECT_GT(static_cast<ZelTextTestAllocator *>(failing->userData)->requests(), 0);
            if (text == "<null>")
                return false;
            EXPECT_EQ(text, expected);
            return true;
        });
        EveryAllocationFails([&](ZelAllocator *failing) {
            ProcessAllocatorSwap swap(failing);
            ZelCsEpmpMessage m;
            if (ZelCsEpmpMessageConstruct(&m, expected.data(), (ZelUint32)expected.size()) == nullptr)
                return false;
            ZelString *s[6];
            ZelUint8 flags[2];
            ZelDataBuffer *app;
            ZelUint32 codes[2];
            bool read = ZelCsEpmpMessageGetCommandJoinConf(&m, &s[0], &s[1], &flags[0], &s[2], &s[3], &s[4], &app) ||
                        ZelCsEpmpMessageGetResponseEndpointStatus(&m, &s[0], &s[1], &flags[0], &codes[0], &flags[1],
                                                                  &codes[1]) ||
                        ZelCsEpmpMessageGetAcknowledgementJoin(&m, &codes[0], &s[0], &s[1], &s[2]) ||
                        m.messageType == ZEL_CS_EPMP_MESSAGE_ERROR;
            EXPECT_TRUE(read);
            ZelCsEpmpMessageDestruct(&m);
            return true;
        });
    }
    ZelDataBufferDestruct(&info);
}

}  // namespace
