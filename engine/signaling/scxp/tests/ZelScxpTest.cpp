// The session-control documents: golden compact commands and replies written
// byte for byte and judged by xmllint, their long-name forms read to the same
// records, the writer's presence and escaping rules, the version checks, the
// discriminator names the stack's log lines cut, and the result code texts.
#include <memory>
#include <string>

#include "SignalingTestSupport.h"
#include "ZelProtocolConstants.h"
#include "ZelScxp.h"

namespace {

class ZelScxpTest : public SignalingTest
{
protected:
    ZelTextTestAllocator alloc_;

    std::string WriteCommands(const ZelScxpCommands *c, bool ns = false, bool compact = true)
    {
        TestString out(alloc_.get());
        if (!ZelScxpCommandsSerializeDocument(c, ns ? ZEL_TRUE : ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str());
    }
    std::string WriteReplies(const ZelScxpReplies *r, bool ns = false, bool compact = true)
    {
        TestString out(alloc_.get());
        if (!ZelScxpRepliesSerializeDocument(r, ns ? ZEL_TRUE : ZEL_FALSE, compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str());
    }
    // Parses and writes back compactly; "<rejected>" when the parse gives nothing.
    std::string RoundCommands(const std::string &doc, bool compact = true)
    {
        ZelScxpCommands *c = ZelScxpCommandsParseCStr(doc.c_str(), alloc_.get());
        if (c == nullptr)
            return "<rejected>";
        std::string out = WriteCommands(c, false, compact);
        ZelScxpCommandsDelete(c);
        return out;
    }
    std::string RoundReplies(const std::string &doc, bool compact = true)
    {
        ZelScxpReplies *r = ZelScxpRepliesParseCStr(doc.c_str(), alloc_.get());
        if (r == nullptr)
            return "<rejected>";
        std::string out = WriteReplies(r, false, compact);
        ZelScxpRepliesDelete(r);
        return out;
    }
    // A body record written alone under its element name.
    template <class T, class F>
    std::string WriteBody(F serialize, const T *record, const char *name, bool compact)
    {
        TestString out(alloc_.get());
        if (!serialize(record, name, "", "", compact ? ZEL_TRUE : ZEL_FALSE, out.get()))
            return "<failed>";
        return Written(out.str(), true);
    }
};

// Every command body once, in the compact form the stack sends: an engine
// initiate as a session starts, the router's answer, accept, refresh, show,
// and the subscription, publication and tunnel bodies.
const char kCommandsGolden[] =
    "<commands atomic=\"2\" version=\"1\"><from>sip:ep@example.com</from>"
    "<command><dialogId><local>1</local></dialogId><sInit><dt>Alice &amp; Bob</dt><conf>sip:c@example.com</conf>"
    "<caps><sup>audio video</sup><bw>1000</bw></caps><id><n>client</n><v>1.0</v></id><ff>false</ff>"
    "<to>sip:router@example.com</to><epId>ep-1</epId></sInit></command>"
    "<command isFocus=\"true\"><dialogId><local>7</local><remote>1</remote></dialogId><sAns><dt>router</dt>"
    "<caps><sup>audio</sup></caps><ff>true</ff></sAns></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sAcc><epId>ep-1</epId></sAcc></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sRej></sRej></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sTerm><who>sip:a@example.com</who>"
    "<rsn>-3</rsn></sTerm></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sUpd><caps><bw>64</bw></caps></sUpd>"
    "</command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><info id=\"i&quot;1\"><ct>x &lt; y</ct>"
    "</info></command>"
    "<command><dialogId><local>2</local></dialogId><sub suppressIfMatch=\"t\"><rsrc>sip:r1@example.com</rsrc>"
    "<rsrc>sip:r2@example.com</rsrc><rsrc>sip:r3@example.com</rsrc><pkg>presence</pkg><dur>3600</dur>"
    "<endpointId>ep-1</endpointId></sub></command>"
    "<command><dialogId><local>2</local><remote>8</remote></dialogId><cUnsub><rsrc>sip:r1@example.com</rsrc>"
    "<pkg>presence</pkg></cUnsub></command>"
    "<command><dialogId><local>8</local><remote>2</remote></dialogId><noti><rsrc>sip:r1@example.com</rsrc>"
    "<pkg>presence</pkg><evt>&lt;e/></evt><et>dummyEtag</et></noti></command>"
    "<command><dialogId><local>3</local></dialogId><pub><ifMatch>zel-1</ifMatch><expire>1800</expire>"
    "<presence entity=\"sip:ep@example.com\"></presence></pub></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><genCmd protocol=\"CMCP\">"
    "<cnt>&lt;commands version=&quot;5&quot;/></cnt></genCmd></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><odd a=\"1\">t&amp;u<in></in></odd></command>"
    "</commands>";

// The same document under the long names; read, it writes the golden back.
const char kCommandsLong[] =
    "<ZelScxp:commands xmlns:ZelScxp=\"urn:any\" atomic=\"2\" version=\"1\"><from>sip:ep@example.com</from>"
    "<command><dialogId><local>1</local></dialogId><sessionInitiate><displayText>Alice &amp; Bob</displayText>"
    "<conferenceList>sip:c@example.com</conferenceList>"
    "<capabilities><supports>audio video</supports><bandwidth>1000</bandwidth></capabilities>"
    "<identity><name>client</name><version>1.0</version></identity><focusFlag>false</focusFlag>"
    "<to>sip:router@example.com</to><endpointId>ep-1</endpointId></sessionInitiate></command>"
    "<command isFocus=\"true\"><dialogId><local>7</local><remote>1</remote></dialogId><sessionAnswer>"
    "<displayText>router</displayText><capabilities><supports>audio</supports></capabilities>"
    "<focusFlag>1</focusFlag></sessionAnswer></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sessionAccept><endpointId>ep-1</endpointId>"
    "</sessionAccept></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sessionReject/></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sessionTerminate><who>sip:a@example.com</who>"
    "<reason>-3</reason></sessionTerminate></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><sessionUpdate><capabilities>"
    "<bandwidth>0x40</bandwidth></capabilities></sessionUpdate></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><info id=\"i&quot;1\"><content>x &lt; y"
    "</content></info></command>"
    "<command><dialogId><local>2</local></dialogId><subscribe suppressIfMatch=\"t\">"
    "<resource>sip:r1@example.com</resource><resource>sip:r2@example.com</resource>"
    "<resource>sip:r3@example.com</resource><package>presence</package><duration>3600</duration>"
    "<endpointId>ep-1</endpointId></subscribe></command>"
    "<command><dialogId><local>2</local><remote>8</remote></dialogId><unsubscribe>"
    "<resource>sip:r1@example.com</resource><package>presence</package></unsubscribe></command>"
    "<command><dialogId><local>8</local><remote>2</remote></dialogId><notify><resource>sip:r1@example.com</resource>"
    "<package>presence</package><event>&lt;e/></event><eTag>dummyEtag</eTag></notify></command>"
    "<command><dialogId><local>3</local></dialogId><publish><ifMatch>zel-1</ifMatch><expire>1800</expire>"
    "<presence entity=\"sip:ep@example.com\"/></publish></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><genericCommand protocol=\"CMCP\">"
    "<content>&lt;commands version=\"5\"/></content></genericCommand></command>"
    "<command><dialogId><local>1</local><remote>7</remote></dialogId><odd a=\"1\">t&amp;u<in/></odd></command>"
    "</ZelScxp:commands>";

// Every reply body once: the publication's acknowledgements, an update and a
// subscription acknowledgement, a refusal with its text and an unknown body.
const char kRepliesGolden[] =
    "<replies version=\"1\"><from>sip:router@example.com</from>"
    "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId></reply>"
    "<reply result=\"200\"><dialogId><local>3</local><remote>9</remote></dialogId>"
    "<pubAck><etag>zel-1</etag><expire>1800</expire></pubAck></reply>"
    "<reply result=\"408\"><dialogId><local>3</local><remote>9</remote></dialogId>"
    "<pubAck><minExpire>900</minExpire></pubAck></reply>"
    "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId>"
    "<sUpdAck><caps><bw>64</bw></caps></sUpdAck></reply>"
    "<reply result=\"200\"><dialogId><local>2</local><remote>8</remote></dialogId><subAck><dur>3600</dur></subAck>"
    "</reply>"
    "<reply isFocus=\"false\" result=\"404\"><dialogId><local>5</local></dialogId>"
    "<errorInfo>no &lt;dialog> &amp; &quot;none&quot;</errorInfo><duration>5</duration></reply>"
    "<reply result=\"200\"><dialogId><local>1</local></dialogId><zz>q</zz></reply>"
    "</replies>";

const char kRepliesLong[] =
    "<replies version=\"1\"><from>sip:router@example.com</from>"
    "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId></reply>"
    "<reply result=\"200\"><dialogId><local>3</local><remote>9</remote></dialogId>"
    "<publishAck><etag>zel-1</etag><expire>1800</expire></publishAck></reply>"
    "<reply result=\"408\"><dialogId><local>3</local><remote>9</remote></dialogId>"
    "<publishAck><minExpire>900</minExpire></publishAck></reply>"
    "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId>"
    "<sessionUpdateAck><capabilities><bandwidth>64</bandwidth></capabilities></sessionUpdateAck></reply>"
    "<reply result=\"200\"><dialogId><local>2</local><remote>8</remote></dialogId>"
    "<subscribeAck><duration>3600</duration></subscribeAck></reply>"
    "<reply isFocus=\"false\" result=\"404\"><dialogId><local>5</local></dialogId>"
    "<errorInfo>no &lt;dialog&gt; &amp; \"none\"</errorInfo><duration>5</duration></reply>"
    "<reply result=\"200\"><dialogId><local>1</local></dialogId><zz>q</zz></reply>"
    "</replies>";

const char kMismatchGolden[] =
    "<replies version=\"1\"><from>sip:router@example.com</from>"
    "<verMis id=\"x1\" currentVersion=\"1\"></verMis></replies>";

TEST_F(ZelScxpTest, CommandsGoldenReadsAndWritesByteForByte)
{
    ZelScxpCommands *c = ZelScxpCommandsParseCStr(kCommandsGolden, alloc_.get());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(ZelScxpCommandsIsVersionSupported(c));
    ASSERT_NE(ZelScxpCommandsGetAtomic(c), nullptr);
    EXPECT_EQ(*ZelScxpCommandsGetAtomic(c), 2u);
    EXPECT_STREQ(ZelScxpCommandsGetFromCStr(c), "sip:ep@example.com");
    ZelVector_ZelScxpCommand *list = ZelScxpCommandsGetCommand(c);
    ASSERT_EQ(ZelVector_ZelScxpCommandSize(list), 13u);
    for (ZelUint32 i = 0; i < 13; ++i)
        EXPECT_EQ(ZelScxpCommandBodyGetType(ZelScxpCommandGetBody(list->begin + i)), i + 1) << i;

    const ZelScxpSessionInitiate *init = ZelScxpCommandBodyGetSessionInitiate(&list->begin[0].body);
    ASSERT_NE(init, nullptr);
    EXPECT_STREQ(ZelScxpSessionInitiateGetDisplayTextCStr(init), "Alice & Bob");
    ASSERT_NE(ZelScxpSessionInitiateGetCapabilities(init), nullptr);
    EXPECT_EQ(*ZelScelCapabilitiesGetBandwidth(ZelScxpSessionInitiateGetCapabilities(init)), 1000u);
    EXPECT_EQ(ZelVector_ZelProtocolIdentitySize(ZelScxpSessionInitiateGetIdentity(init)), 1u);
    EXPECT_EQ(ZelScxpSessionInitiateGetExpires(init), nullptr);
    EXPECT_EQ(*ZelScxpSessionInitiateGetFocusFlag(init), 0);
    EXPECT_STREQ(ZelScxpSessionInitiateGetToCStr(init), "sip:router@example.com");
    EXPECT_STREQ(ZelScxpSessionInitiateGetEndpointIdCStr(init), "ep-1");
    EXPECT_EQ(*ZelScxpCommandGetIsFocus(&list->begin[1]), 1);
    EXPECT_EQ(*ZelProtocolDialogIdGetRemote(&ZelScxpCommandGetHeader(&list->begin[1])->dialogId), 1u);
    EXPECT_EQ(*ZelScxpSessionTerminateGetReason(ZelScxpCommandBodyGetSessionTerminate(&list->begin[4].body)), -3);
    EXPECT_STREQ(ZelScxpInfoGetIdCStr(ZelScxpCommandBodyGetInfo(&list->begin[6].body)), "i\"1");
    const ZelScxpSubscribe *sub = ZelScxpCommandBodyGetSubscribe(&list->begin[7].body);
    EXPECT_EQ(ZelVector_ZelStringSize(&sub->resource), 3u);
    EXPECT_EQ(sub->duration, 3600u);
    EXPECT_STREQ(ZelScxpSubscribeGetSuppressIfMatchCStr(sub), "t");
    // Raw text members read with their character references resolved.
    EXPECT_STREQ(ZelScxpNotifyGetEventCStr(ZelScxpCommandBodyGetNotify(&list->begin[9].body)), "<e/>");
    const ZelScxpPublish *pub = ZelScxpCommandBodyGetPublish(&list->begin[10].body);
    EXPECT_STREQ(ZelScxpPublishGetIfMatchCStr(pub), "zel-1");
    EXPECT_EQ(*ZelScxpPublishGetExpire(pub), 1800u);
    ASSERT_NE(ZelScxpPublishGetPresence(pub), nullptr);
    const ZelScxpGenericCommand *gen = ZelScxpCommandBodyGetGenericCommand(&list->begin[11].body);
    EXPECT_STREQ(ZelScxpGenericCommandGetProtocolCStr(gen), "CMCP");
    EXPECT_STREQ(ZelScxpGenericCommandGetContentCStr(gen), "<commands version=\"5\"/>");
    EXPECT_EQ(Str(ZelScxpCommandBodyGetUnparsed(&list->begin[12].body)), "<odd a=\"1\">t&amp;u<in></in></odd>");

    EXPECT_EQ(WriteCommands(c), kCommandsGolden);
    ZelScxpCommandsDelete(c);

    // An independent reader sees the same values in the written text.
    const std::vector<std::string> read = PyRead(kCommandsGolden, {
        "r.get('atomic')", "len(r.findall('command'))", "r.find('command/sInit/dt').text",
        "r.findall('command')[6].find('info').get('id')", "r.findall('command')[9].find('noti/evt').text",
        "r.findall('command')[11].find('genCmd/cnt').text", "r.findall('command')[7].findall('sub/rsrc')[2].text",
    });
    const std::vector<std::string> want = {"'2'", "13", "'Alice & Bob'", "'i\"1'", "'<e/>'",
                                           "'<commands version=\"5\"/>'", "'sip:r3@example.com'"};
    EXPECT_EQ(read, want);
}

TEST_F(ZelScxpTest, LongNamesAndPrefixedRootReadToTheSameRecords)
{
    EXPECT_EQ(RoundCommands(kCommandsLong), kCommandsGolden);
    EXPECT_EQ(RoundReplies(kRepliesLong), kRepliesGolden);
    // Written with long names, every document reads back to the golden.
    const std::string longCommands = RoundCommands(kCommandsGolden, false);
    EXPECT_NE(longCommands.find("<sessionInitiate><displayText>"), std::string::npos);
    EXPECT_EQ(RoundCommands(longCommands), kCommandsGolden);
    const std::string longReplies = RoundReplies(kRepliesGolden, false);
    EXPECT_NE(longReplies.find("<publishAck><etag>"), std::string::npos);
    EXPECT_EQ(RoundReplies(longReplies), kRepliesGolden);
    EXPECT_EQ(RoundReplies(kMismatchGolden), kMismatchGolden);
    EXPECT_EQ(RoundReplies(RoundReplies(kMismatchGolden, false)), kMismatchGolden);
}

TEST_F(ZelScxpTest, RepliesGoldenReadsAndWritesByteForByte)
{
    ZelScxpReplies *r = ZelScxpRepliesParseCStr(kRepliesGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(ZelScxpRepliesIsVersionSupported(r));
    const ZelScxpRepliesContent *content = ZelScxpRepliesGetContent(r);
    ASSERT_EQ(ZelScxpRepliesContentGetType(content), (ZelUint32)ZELSCXPREPLIESCONTENT_reply);
    EXPECT_EQ(ZelScxpRepliesContentGetVersionMismatch(content), nullptr);
    const ZelVector_ZelScxpReply *list = ZelScxpRepliesContentGetReply(content);
    ASSERT_EQ(ZelVector_ZelScxpReplySize(list), 7u);
    EXPECT_EQ(ZelScxpReplyGetBody(&list->begin[0]), nullptr);
    const ZelScxpPublishAck *ack = ZelScxpReplyBodyGetPublishAck(ZelScxpReplyGetBody(&list->begin[1]));
    ASSERT_NE(ack, nullptr);
    EXPECT_STREQ(ZelScxpPublishAckGetEtagCStr(ack), "zel-1");
    EXPECT_EQ(*ZelScxpPublishAckGetExpire(ack), 1800u);
    EXPECT_EQ(ZelScxpPublishAckGetMinExpire(ack), nullptr);
    EXPECT_EQ(*ZelScxpReplyGetResult(&list->begin[2]), 408);
    EXPECT_EQ(ZelScxpReplyBodyGetSubscribeAck(ZelScxpReplyGetBody(&list->begin[2])), nullptr);
    EXPECT_EQ(ZelScxpReplyBodyGetSubscribeAck(ZelScxpReplyGetBody(&list->begin[4]))->duration, 3600u);
    EXPECT_STREQ(ZelScxpReplyGetErrorInfoCStr(&list->begin[5]), "no <dialog> & \"none\"");
    EXPECT_EQ(*ZelScxpReplyGetDuration(&list->begin[5]), 5u);
    EXPECT_EQ(ZelScxpReplyBodyGetType(ZelScxpReplyGetBody(&list->begin[6])), (ZelUint32)ZELSCXPREPLYBODY_unparsed);
    EXPECT_EQ(WriteReplies(r), kRepliesGolden);
    ZelScxpRepliesDelete(r);

    r = ZelScxpRepliesParseCStr(kMismatchGolden, alloc_.get());
    ASSERT_NE(r, nullptr);
    const ZelProtocolVersionMismatch *mis = ZelScxpRepliesContentGetVersionMismatch(ZelScxpRepliesGetContent(r));
    ASSERT_NE(mis, nullptr);
    EXPECT_EQ(mis->attributes.currentVersion, 1u);
    EXPECT_EQ(ZelScxpRepliesContentGetReply(ZelScxpRepliesGetContent(r)), nullptr);
    EXPECT_EQ(WriteReplies(r), kMismatchGolden);
    ZelScxpRepliesDelete(r);
}

TEST_F(ZelScxpTest, BuiltRecordsWriteTheStacksDocuments)
{
    ZelAllocator *a = alloc_.get();
    // An initiate carrying only its display text, in both name forms; the
    // stored but absent expires stays out, a present false focus flag is written.
    ZelScxpSessionInitiate init;
    ASSERT_NE(ZelScxpSessionInitiateConstructCStr(&init, "", a), nullptr);
    EXPECT_EQ(WriteBody(ZelScxpSessionInitiateSerialize, &init, "sessionInitiate", false),
              "<sessionInitiate><displayText></displayText></sessionInitiate>");
    init.expires = 30;
    ZelScxpSessionInitiateSetFocusFlag(&init, 0);
    EXPECT_EQ(WriteBody(ZelScxpSessionInitiateSerialize, &init, "sInit", true), "<sInit><dt></dt><ff>false</ff></sInit>");

    ZelProtocolDialogId dialog;
    ZelProtocolDialogIdConstruct(&dialog, 1, a);
    ZelScxpCommandBody body;
    ASSERT_NE(ZelScxpCommandBodyConstructSessionInitiate(&body, &init, a), nullptr);
    ZelScxpCommand command;
    ASSERT_NE(ZelScxpCommandConstruct(&command, &dialog, &body, a), nullptr);
    ZelScxpCommandBodyDestruct(&body);
    ZelScxpSessionInitiateDestruct(&init);
    ZelScxpCommands commands;
    ASSERT_NE(ZelScxpCommandsConstructCStr(&commands, "sip:ep@example.com", &command, 1,
                                           ZelScxpCommandsCurrentVersion(), a),
              nullptr);
    ZelScxpCommandDestruct(&command);
    EXPECT_EQ(WriteCommands(&commands),
              "<commands version=\"1\"><from>sip:ep@example.com</from><command><dialogId><local>1</local></dialogId>"
              "<sInit><dt></dt><ff>false</ff></sInit></command></commands>");
    EXPECT_EQ(WriteCommands(&commands, true, true).rfind(
                  "<ZelScxp:commands xmlns:ZelScxp=\"" ZEL_NAMESPACE_SCXP "\" version=\"1\"><from>", 0),
              0u);
    EXPECT_EQ(ZEL_NAMESPACE_SCXP, std::string("http://schemas.example.com/ns/ZelScxp.xsd"));
    ZelScxpCommandsDestruct(&commands);
    EXPECT_EQ(ZelScxpCommandsConstructCStr(&commands, "f", nullptr, 0, 1, a), nullptr);

    // A subscription needs at least one resource.
    ZelScxpSubscribe sub;
    EXPECT_EQ(ZelScxpSubscribeConstructCStr(&sub, nullptr, 0, "presence", 3600, a), nullptr);

    // A reply with its result alone, then the publication's acknowledgement.
    ZelProtocolDialogIdSetRemote(&dialog, 7);
    ZelScxpReply reply;
    ASSERT_NE(ZelScxpReplyConstruct(&reply, &dialog, 200, a), nullptr);
    ZelScxpPublishAck ack;
    ZelScxpPublishAckConstruct(&ack, a);
    ZelScxpPublishAckSetEtagCStr(&ack, "zel-1");
    ZelScxpReplyBody replyBody;
    ASSERT_NE(ZelScxpReplyBodyConstructPublishAck(&replyBody, &ack, a), nullptr);
    ZelScxpPublishAckDestruct(&ack);
    auto out = std::make_unique<TestString>(a);
    ASSERT_TRUE(ZelScxpReplySerialize(&reply, "reply", "", "", ZEL_TRUE, out->get()));
    EXPECT_EQ(Written(out->str(), true),
              "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId></reply>");
    // A stored body stays unwritten and unreadable until its bit is set.
    reply.body = replyBody;
    EXPECT_EQ(ZelScxpReplyGetBody(&reply), nullptr);
    ZelScxpReplyBodyConstructDefault(&reply.body, a);
    ASSERT_NE(ZelScxpReplySetBody(&reply, &replyBody), nullptr);
    ZelScxpReplySetDuration(&reply, 9);
    ZelScxpReplySetErrorInfoCStr(&reply, "e");
    out->clear();
    ASSERT_TRUE(ZelScxpReplySerialize(&reply, "reply", "", "", ZEL_TRUE, out->get()));
    EXPECT_EQ(Written(out->str(), true),
              "<reply result=\"200\"><dialogId><local>1</local><remote>7</remote></dialogId><errorInfo>e</errorInfo>"
              "<duration>9</duration><pubAck><etag>zel-1</etag></pubAck></reply>");
    EXPECT_EQ(ZelScxpReplyBodyGetSubscribeAck(&replyBody), nullptr);
    ZelScxpReplyBodyDestruct(&replyBody);
    ZelScxpReplyDestruct(&reply);

    // Replies without content write their from alone.
    ZelScxpReplies replies;
    ZelScxpRepliesConstructDefault(&replies, a);
    ZelScxpRepliesSetFromCStr(&replies, "sip:r");
    ZelScxpRepliesSetVersion(&replies, ZelScxpRepliesCurrentVersion());
    EXPECT_EQ(WriteReplies(&replies), "<replies version=\"1\"><from>sip:r</from></replies>");
    ZelScxpRepliesDestruct(&replies);
    ZelProtocolDialogIdDestruct(&dialog);
    out.reset();
    EXPECT_EQ(alloc_.outstanding(), 0u);
}

TEST_F(ZelScxpTest, ChoiceReplacementAndAssignment)
{
    ZelAllocator *a = alloc_.get();
    ZelString resource;
    ZelStringConstructCStr(&resource, "sip:r", a);
    ZelScxpSubscribe sub;
    ASSERT_NE(ZelScxpSubscribeConstructCStr(&sub, &resource, 1, "presence", 3600, a), nullptr);
    ZelScxpNotify notify;
    ASSERT_NE(ZelScxpNotifyConstructCStr(&notify, "sip:r", "presence", "<e/>", "dummyEtag", a), nullptr);
    ZelScxpCommandBody held, other;
    ZelScxpCommandBodyConstructSubscribe(&held, &sub, a);
    ZelScxpCommandBodyConstructNotify(&other, &notify, a);
    // A different alternative releases the subscribe (the allocator would
    // report it otherwise); the same one assigns in place.
    ASSERT_NE(ZelScxpCommandBodyAssign(&held, &other), nullptr);
    EXPECT_EQ(ZelScxpCommandBodyGetSubscribe(&held), nullptr);
    ASSERT_NE(ZelScxpCommandBodyGetNotify(&held), nullptr);
    EXPECT_STREQ(ZelScxpNotifyGetETagCStr(ZelScxpCommandBodyGetNotify(&held)), "dummyEtag");
    ZelScxpNotifySetETagCStr(ZelScxpCommandBodyGetNotify(&other), "t2");
    ASSERT_NE(ZelScxpCommandBodyAssign(&held, &other), nullptr);
    EXPECT_STREQ(ZelScxpNotifyGetETagCStr(ZelScxpCommandBodyGetNotify(&held)), "t2");
    EXPECT_EQ(ZelScxpCommandBodyGetSessionAnswer(&held), nullptr);
    EXPECT_EQ(ZelScxpCommandBodyGetNotify(nullptr), nullptr);
    ZelScxpCommandBodyDestruct(&held);
    EXPECT_EQ(ZelScxpCommandBodyGetType(&held), 0u);

    // The alternatives read and set through the command itself.
    ZelProtocolDialogId dialog;
    ZelProtocolDialogIdConstruct(&dialog, 4, a);
    ZelScxpCommand command;
    ASSERT_NE(ZelScxpCommandConstruct(&command, &dialog, &other, a), nullptr);
    EXPECT_NE(ZelScxpCommandGetNotify(&command), nullptr);
    EXPECT_EQ(ZelScxpCommandGetSessionAnswer(&command), nullptr);
    EXPECT_EQ(ZelScxpCommandGetNotify(nullptr), nullptr);
    ZelScxpSessionAnswer answer;
    ZelScxpSessionAnswerConstructCStr(&answer, "d", a);
    ASSERT_NE(ZelScxpCommandSetSessionAnswer(&command, &answer), nullptr);
    EXPECT_EQ(ZelScxpCommandGetNotify(&command), nullptr);
    EXPECT_STREQ(ZelScxpSessionAnswerGetDisplayTextCStr(ZelScxpCommandGetSessionAnswer(&command)), "d");
    ZelScxpSessionAnswerDestruct(&answer);
    ZelScxpCommandDestruct(&command);
    ZelProtocolDialogIdDestruct(&dialog);
    // Raw bodies as text.
    ASSERT_NE(ZelScxpCommandBodyConstructUnparsedCStr(&held, "<x/>", a), nullptr);
    EXPECT_STREQ(ZelScxpCommandBodyGetUnparsedCStr(&held), "<x/>");
    EXPECT_EQ(ZelScxpCommandBodyGetUnparsedCStr(&other), nullptr);
    ZelScxpCommandBodyDestruct(&held);
    ZelScxpReplyBody replyBody;
    ASSERT_NE(ZelScxpReplyBodyConstructUnparsedCStr(&replyBody, "", a), nullptr);
    EXPECT_STREQ(ZelScxpReplyBodyGetUnparsedCStr(&replyBody), "");
    EXPECT_EQ(ZelScxpReplyBodyGetPublishAck(&replyBody), nullptr);
    ZelScxpReplyBodyDestruct(&replyBody);
    ZelScxpCommandBodyDestruct(&other);
    ZelScxpNotifyDestruct(&notify);
    ZelScxpSubscribeDestruct(&sub);
    ZelStringDestruct(&resource);
    EXPECT_EQ(alloc_.outstanding(), 0u);
}

TEST_F(ZelScxpTest, DiscriminatorNamesKeepTheirPrefix)
{
    const std::string prefix = "ZELSCXPCOMMANDBODY_";
    ASSERT_EQ(prefix.size(), 19u);
    const char *names[] = {"sessionInitiate", "sessionAnswer", "sessionAccept", "sessionReject", "sessionTerminate",
                           "sessionUpdate",   "info",          "subscribe",     "unsubscribe",   "notify",
                           "publish",         "genericCommand", "unparsed"};
    for (ZelUint32 i = 0; i < 13; ++i)
    {
        EXPECT_EQ(ZelScxpCommandBodyTypeToCStr(i + 1), prefix + names[i]);
        EXPECT_STREQ(ZelScxpCommandBodyTypeToCStr(i + 1) + 19, names[i]);
    }
    EXPECT_STREQ(ZelScxpCommandBodyTypeToCStr(0), "Unknown enum");
    EXPECT_STREQ(ZelScxpCommandBodyTypeToCStr(14), "Unknown enum");
    EXPECT_STREQ(ZelScxpReplyBodyTypeToCStr(3), "ZELSCXPREPLYBODY_publishAck");
    EXPECT_STREQ(ZelScxpReplyBodyTypeToCStr(5), "Unknown enum");
    EXPECT_STREQ(ZelScxpRepliesContentTypeToCStr(2), "ZELSCXPREPLIESCONTENT_versionMismatch");
    EXPECT_STREQ(ZelScxpRepliesContentTypeToCStr(0), "Unknown enum");
}

TEST_F(ZelScxpTest, ReadingRulesAndRefusals)
{
    struct Case
    {
        const char *doc;
        const char *written;  // "<rejected>" when the parse must give nothing
    };
#define OPEN "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
#define CLOSE "</command></commands>"
#define OUT_OPEN "<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId>"
    const Case cases[] = {
        // Booleans: "true" in any case and "1" are true.
        {OPEN "<sInit><dt>d</dt><ff>TRUE</ff></sInit>" CLOSE, OUT_OPEN "<sInit><dt>d</dt><ff>true</ff></sInit>" CLOSE},
        {OPEN "<sInit><dt>d</dt><ff>1</ff></sInit>" CLOSE, OUT_OPEN "<sInit><dt>d</dt><ff>true</ff></sInit>" CLOSE},
        {OPEN "<sInit><dt>d</dt><ff>yes</ff></sInit>" CLOSE, OUT_OPEN "<sInit><dt>d</dt><ff>false</ff></sInit>" CLOSE},
        // Numbers through the runtime's conversion.
        {OPEN "<sInit><dt>d</dt><exp>0x10</exp></sInit>" CLOSE, OUT_OPEN "<sInit><dt>d</dt><exp>16</exp></sInit>" CLOSE},
        {OPEN "<sInit><dt>d</dt><exp>12abc</exp></sInit>" CLOSE,
         OUT_OPEN "<sInit><dt>d</dt><exp>12</exp></sInit>" CLOSE},
        // Unknown attributes and children are kept.
        {OPEN "<sAcc foo=\"&lt;\"><zz/></sAcc>" CLOSE, OUT_OPEN "<sAcc unparsedAttr=\"&lt;\"><zz></zz></sAcc>" CLOSE},
        // Required members and attributes.
        {OPEN "<genCmd><cnt>c</cnt></genCmd>" CLOSE, "<rejected>"},
        {OPEN "<sub><pkg>p</pkg><dur>1</dur></sub>" CLOSE, "<rejected>"},
        {"<commands><from>f</from><command><dialogId><local>1</local></dialogId><sRej/></command></commands>",
         "<rejected>"},
        {"<replies version=\"1\"><from>f</from><reply><dialogId><local>1</local></dialogId></reply></replies>",
         "<rejected>"},
        {"<commands version=\"1\"><from>f</from><command><sRej/></command></commands>", "<rejected>"},
        {"<commands version=\"1\"><from>f</from><command><dialogId><local>1</local></dialogId><sRej/>", "<rejected>"},
        {"", "<rejected>"},
    };
    for (const Case &c : cases)
    {
        ParserLog log;
        const std::string doc = c.doc;
        const std::string got = doc.rfind("<replies", 0) == 0 ? RoundReplies(doc) : RoundCommands(doc);
        EXPECT_EQ(got, c.written) << c.doc;
    }
#undef OPEN
#undef CLOSE
#undef OUT_OPEN
}

TEST_F(ZelScxpTest, VersionChecks)
{
    EXPECT_EQ(ZelScxpCommandsCurrentVersion(), 1);
    EXPECT_EQ(ZelScxpRepliesCurrentVersion(), 1);
    EXPECT_FALSE(ZelScxpCommandsIsVersionSupported(nullptr));
    EXPECT_FALSE(ZelScxpRepliesIsVersionSupported(nullptr));
    ZelScxpCommands *c = ZelScxpCommandsParseCStr(
        "<commands version=\"2\"><from>f</from><command><dialogId><local>1</local></dialogId><sRej/></command>"
        "</commands>",
        alloc_.get());
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(ZelScxpCommandsIsVersionSupported(c));
    ZelScxpCommandsDelete(c);
    ZelScxpReplies *r = ZelScxpRepliesParseCStr("<replies version=\"2\"><from>f</from></replies>", alloc_.get());
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(ZelScxpRepliesIsVersionSupported(r));
    ZelScxpRepliesDelete(r);
    EXPECT_EQ(ZelScxpCommandsParseCStr(nullptr, alloc_.get()), nullptr);
    EXPECT_EQ(ZelScxpCommandsParseCStr(kCommandsGolden, nullptr), nullptr);
}

TEST_F(ZelScxpTest, ResultCodeTexts)
{
    const struct
    {
        ZelUint32 code;
        const char *text;
    } cases[] = {
        {200, "OK"},
        {400, "Misc. Client Error"},
        {401, "Version not supported"},
        {402, "Protocol violation"},
        {403, "Permission denied"},
        {404, "Unknown dialog"},
        {405, "Dialog terminating"},
        {407, "Invalid state"},
        {408, "Interval too brief"},
        {420, "Capabilities not supported"},
        {421, "Update already in progress"},
        {470, "Unknown package"},
        {471, "Package syntax error"},
        {472, "Unknown resource"},
        {500, "Misc. server error"},
        {501, "Not implemented"},
        {502, "Shutting down"},
        {503, "Out of resources"},
        {504, "No cryptographic support"},
        {520, "Busy"},
        {521, "Glare"},
        {0, "Unknown error"},
        {201, "Unknown error"},
        {406, "Unknown error"},
        {409, "Unknown error"},
        {473, "Unknown error"},
        {505, "Unknown error"},
        {519, "Unknown error"},
        {522, "Unknown error"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ZelScxpResultCodeToCStr(c.code), c.text) << c.code;
}

TEST_F(ZelScxpTest, ModuleStartsAndStopsByCount)
{
    ASSERT_TRUE(ZelScxpInitialize());
    ASSERT_TRUE(ZelScxpInitialize());
    ZelScxpUninitialize();
    ZelScxpUninitialize();
}

TEST_F(ZelScxpTest, EveryAllocationFailureInParseCopyAndWrite)
{
    EveryAllocationFails([](ZelAllocator *a) {
        ZelScxpCommands *c = ZelScxpCommandsParseCStr(kCommandsGolden, a);
        if (c == nullptr)
            return false;
        ZelScxpCommands copy;
        bool ok = ZelScxpCommandsConstructCopy(&copy, c) != nullptr;
        if (ok)
        {
            ZelString out;
            ZelStringConstructDefault(&out, a);
            ok = ZelScxpCommandsSerializeDocument(&copy, ZEL_FALSE, ZEL_TRUE, &out) == ZEL_TRUE;
            ZelStringDestruct(&out);
            ZelScxpCommandsDestruct(&copy);
        }
        ZelScxpCommandsDelete(c);
        return ok;
    });
    EveryAllocationFails([](ZelAllocator *a) {
        ZelScxpReplies *r = ZelScxpRepliesParseCStr(kRepliesGolden, a);
        if (r == nullptr)
            return false;
        ZelString out;
        ZelStringConstructDefault(&out, a);
        bool ok = ZelScxpRepliesSerializeDocument(r, ZEL_FALSE, ZEL_TRUE, &out) == ZEL_TRUE;
        ZelStringDestruct(&out);
        ZelScxpRepliesDelete(r);
        return ok;
    });
}

}  // namespace
