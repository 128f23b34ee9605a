// The conference message document's generated binding: each message kind
// written, validated by xmllint against the hand-written schema and read
// back; the choice's reading rules on literal documents; the refusals; the
// choice's and the VISCA value's operations.
#include <string>
#include <vector>

#include "ConfDocTestSupport.h"
#include "ZelCsConfMsgParserSchema.h"

namespace {

const std::string kOpen =
    "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG "\">";
const std::string kClose = "</ZelCsConfMsgParser:ConfMsgMessage>";
const std::string kHead = "<Version>1.0.2</Version><MessageId>7</MessageId>";

class ZelCsConfMsgParserTest : public ConfDocTest
{
protected:
    std::string Encode(const ZelCsConfMsgParserMessage *m)
    {
        TestString out(a);
        EXPECT_TRUE(ZelCsConfMsgParserMessageEncodeRoot(m, ZEL_TRUE, ZEL_FALSE, out.get()));
        return Written(out.str());
    }

    // The message with the given choice, written.
    std::string EncodeChoice(const ZelCsConfMsgParserMsg *msg)
    {
        ZelCsConfMsgParserMessage m;
        ZelCsConfMsgParserMessageConstruct(&m, "1.0.2", 7, msg, a);
        std::string text = Encode(&m);
        ZelCsConfMsgParserMessageDestruct(&m);
        return text;
    }

    std::string Reencode(const std::string &text)
    {
        ZelCsConfMsgParserMessage *m = ZelCsConfMsgParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
        if (m == nullptr)
            return "<null>";
        std::string again = Encode(m);
        ZelCsConfMsgParserMessageDelete(m);
        return again;
    }

    ZelCsConfMsgParserMessage *Parse(const std::string &body)
    {
        std::string text = kOpen + kHead + body + kClose;
        return ZelCsConfMsgParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
    }

    ZelCsConfMsgParserViscaMsgType Visca(const std::vector<ZelUint8> &bytes)
    {
        ZelDataBuffer data;
        ZelDataBufferConstructWithBytes(&data, bytes.data(), (ZelUint32)bytes.size(), a);
        ZelCsConfMsgParserViscaMsgType v;
        ZelCsConfMsgParserViscaMsgTypeConstruct(&v, "cam1", ZELCSCONFMSGPARSERVISCATYPE_Command, &data, a);
        ZelDataBufferDestruct(&data);
        return v;
    }
};

TEST_F(ZelCsConfMsgParserTest, EveryKindWrittenValidatesAndReadsBackEqual)
{
    std::vector<std::string> docs;
    ZelCsConfMsgParserMsg msg;
    // None, and each alternative without and with its optional children.
    ZelCsConfMsgParserMsgConstructDefault(&msg, a);
    docs.push_back(EncodeChoice(&msg));
    EXPECT_EQ(docs.back(), kOpen + kHead + kClose);
    for (bool full : {false, true})
    {
        ZelCsConfMsgParserCameraMsgType cam;
        ZelCsConfMsgParserCameraMsgTypeConstruct(&cam, "cam1", full ? ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Start
                                                                    : ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Continue, a);
        if (full)
        {
            ZelCsConfMsgParserCameraMsgTypeSetPan(&cam, ZELCSCONFMSGPARSERCAMERAPANTYPE_Right);
            ZelCsConfMsgParserCameraMsgTypeSetTilt(&cam, ZELCSCONFMSGPARSERCAMERATILTTYPE_Up);
            ZelCsConfMsgParserCameraMsgTypeSetZoom(&cam, ZELCSCONFMSGPARSERCAMERAZOOMTYPE_In);
            ZelCsConfMsgParserCameraMsgTypeSetFocus(&cam, ZELCSCONFMSGPARSERCAMERAFOCUSTYPE_Out);
            ZelCsConfMsgParserCameraMsgTypeSetTimeout(&cam, 330);
            ZelCsConfMsgParserCameraMsgTypeSetVal(&cam, 15);
        }
        ZelCsConfMsgParserMsgSetCamera(&msg, &cam);
        ZelCsConfMsgParserCameraMsgTypeDestruct(&cam);
        docs.push_back(EncodeChoice(&msg));

        ZelCsConfMsgParserViscaMsgType visca = Visca(full ? std::vector<ZelUint8>{0x81, 0x01, 0x06, 0xFF, 0x00, 0xFE}
                                                          : std::vector<ZelUint8>{});
        ZelCsConfMsgParserMsgSetVisca(&msg, &visca);
        ZelCsConfMsgParserViscaMsgTypeDestruct(&visca);
        docs.push_back(EncodeChoice(&msg));

        ZelCsConfMsgParserTextMsgType text;
        ZelCsConfMsgParserTextMsgTypeConstruct(&text, "1 < 2 & \"3\" > 0 'q'", a);
        if (full)
            ZelCsConfMsgParserTextMsgTypeSetBroadcast(&text, 1);
        ZelCsConfMsgParserMsgSetTextMsg(&msg, &text);
        ZelCsConfMsgParserTextMsgTypeDestruct(&text);
        docs.push_back(EncodeChoice(&msg));

        ZelCsConfMsgParserBlockMediaType block;
        ZelCsConfMsgParserBlockMediaTypeConstruct(&block, ZELCSCONFMSGPARSERSTREAMTYPE_Share, 1, a);
        if (full)
            ZelCsConfMsgParserBlockMediaTypeSetBroadcast(&block, 0);
        ZelCsConfMsgParserMsgSetBlockMedia(&msg, &block);
        ZelCsConfMsgParserBlockMediaTypeDestruct(&block);
        docs.push_back(EncodeChoice(&msg));

        ZelCsConfMsgParserMediaOffType off;
        ZelCsConfMsgParserMediaOffTypeConstruct(&off, ZELCSCONFMSGPARSERSTREAMTYPE_Audio, 0, a);
        if (full)
            ZelCsConfMsgParserMediaOffTypeSetBroadcast(&off, 1);
        ZelCsConfMsgParserMsgSetMediaOff(&msg, &off);
        ZelCsConfMsgParserMediaOffTypeDestruct(&off);
        docs.push_back(EncodeChoice(&msg));
    }
    ZelCsConfMsgParserMsgDestruct(&msg);

    EXPECT_EQ(docs[1], kOpen + kHead + "<Camera><CameraId>cam1</CameraId><Command>Continue</Command></Camera>" + kClose);
    EXPECT_EQ(docs[3], kOpen + kHead + "<TextMsg><Text>1 &lt; 2 &amp; &quot;3&quot; > 0 'q'</Text></TextMsg>" + kClose);
    EXPECT_EQ(docs[8], kOpen + kHead + "<TextMsg><Text>1 &lt; 2 &amp; &quot;3&quot; > 0 'q'</Text>"
                                       "<Broadcast>true</Broadcast></TextMsg>" + kClose);
    EXPECT_EQ(docs[6], kOpen + kHead + "<Camera><CameraId>cam1</CameraId><Command>Start</Command><Pan>Right</Pan>"
                                       "<Tilt>Up</Tilt><Zoom>In</Zoom><Focus>Out</Focus><Timeout>330</Timeout>"
                                       "<Val>15</Val></Camera>" + kClose);
    for (const std::string &doc : docs)
    {
        EXPECT_EQ(SchemaErrors(doc, "ZelCsConfMsgParser.xsd"), "") << doc;
        EXPECT_EQ(doc.find('\n'), std::string::npos);
        EXPECT_EQ(Reencode(doc), doc);
    }

    // The VISCA bytes are what base64 -d makes of the written text.
    const std::string &visca = docs[7];
    size_t from = visca.find("<Msg>") + 5;
    std::string b64 = visca.substr(from, visca.find("</Msg>") - from);
    EXPECT_EQ(b64, "gQEG/wD+");
    std::string file = TempFile(b64);
    int status;
    std::string decoded = RunCommand("base64 -d " + file + " | od -An -tx1 | tr -d ' \\n'", &status);
    RunCommand("rm -f " + file, &status);
    EXPECT_EQ(decoded, "810106ff00fe");
    ZelCsConfMsgParserMessage *m = ZelCsConfMsgParserMessageCreateFromXml(visca.data(), (ZelUint32)visca.size(), a);
    ASSERT_NE(m, nullptr);
    ZelDataBuffer *bytes = ZelCsConfMsgParserViscaMsgTypeGetMsg(ZelCsConfMsgParserMsgGetVisca(&m->Msg));
    ASSERT_EQ(ZelDataBufferGetLength(bytes), 6u);
    EXPECT_EQ(ZelDataBufferGetData(bytes)[0], 0x81);
    EXPECT_EQ(ZelDataBufferGetData(bytes)[5], 0xFE);
    ZelCsConfMsgParserMessageDelete(m);
}

TEST_F(ZelCsConfMsgParserTest, LiteralDocumentsReadAndWriteBack)
{
    // A camera Continue: alternative 1, command 5, nothing optional.
    ZelCsConfMsgParserMessage *m = Parse("<Camera><CameraId>c</CameraId><Command>Continue</Command></Camera>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&m->Msg), 1u);
    EXPECT_EQ(*ZelCsConfMsgParserCameraMsgTypeGetCommand(ZelCsConfMsgParserMsgGetCamera(&m->Msg)), 5u);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetCamera(&m->Msg)->presence, 0u);
    ZelCsConfMsgParserMessageDelete(m);

    // Numbers by automatic base; an unmatched text reads unknown.
    m = Parse("<Camera><CameraId>c</CameraId><Command>Start</Command><Pan>right</Pan><Timeout>0x14A</Timeout></Camera>");
    ASSERT_NE(m, nullptr);
    const ZelCsConfMsgParserCameraMsgType *cam = ZelCsConfMsgParserMsgGetCamera(&m->Msg);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(*ZelCsConfMsgParserCameraMsgTypeGetTimeout(cam), 330u);
    ASSERT_NE(ZelCsConfMsgParserCameraMsgTypeGetPan(cam), nullptr);
    EXPECT_EQ(*ZelCsConfMsgParserCameraMsgTypeGetPan(cam), 0xFFFFFFFFu);
    ZelCsConfMsgParserMessageDelete(m);

    // Booleans: "1" and "TRUE" are true.
    for (const char *word : {"1", "TRUE", "true"})
    {
        m = Parse(std::string("<TextMsg><Text>t</Text><Broadcast>") + word + "</Broadcast></TextMsg>");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(*ZelCsConfMsgParserTextMsgTypeGetBroadcast(ZelCsConfMsgParserMsgGetTextMsg(&m->Msg)), 1) << word;
        ZelCsConfMsgParserMessageDelete(m);
    }

    // An unknown alternative is alternative 6, kept raw.
    m = Parse("<Odd x=\"1\">y<z/></Odd>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&m->Msg), 6u);
    ASSERT_EQ(ZelVector_ZelStringSize(ZelCsConfMsgParserMsgGetUnparsed(&m->Msg)), 1u);
    ZelCsConfMsgParserMessageDelete(m);

    // A second alternative lands in the message's own slot.
    m = Parse("<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera><TextMsg><Text>t</Text></TextMsg>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&m->Msg), 1u);
    ASSERT_NE(ZelCsConfMsgParserMessageGetUnparsed(m), nullptr);
    EXPECT_EQ(Str(&ZelCsConfMsgParserMessageGetUnparsed(m)->begin[0]), "<TextMsg><Text>t</Text></TextMsg>");
    ZelCsConfMsgParserMessageDelete(m);

    struct Case
    {
        std::string in;
        std::string out;
    } cases[] = {
        {kOpen + kHead + "<Odd x=\"1\">y<z/></Odd>" + kClose, kOpen + kHead + "<Odd x=\"1\">y<z></z></Odd>" + kClose},
        {kOpen + kHead + "<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera><TextMsg><Text>t</Text></TextMsg>" +
             kClose,
         kOpen + kHead + "<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera><TextMsg><Text>t</Text></TextMsg>" +
             kClose},
        // An unknown element inside the camera takes the rest of it.
        {kOpen + kHead + "<Camera><CameraId>c</CameraId><Command>Start</Command><Odd/><Timeout>5</Timeout></Camera>" + kClose,
         kOpen + kHead + "<Camera><CameraId>c</CameraId><Command>Start</Command><Odd></Odd><Timeout>5</Timeout></Camera>" +
             kClose},
        {"<ConfMsgMessage>" + kHead + "</ConfMsgMessage>", kOpen + kHead + kClose},
        {"<q:ConfMsgMessage xmlns:q=\"urn:q\">" + kHead + "<MediaOff><Stream>Video</Stream><Off>1</Off></MediaOff>"
                                                        "</q:ConfMsgMessage>",
         kOpen + kHead + "<MediaOff><Stream>Video</Stream><Off>true</Off></MediaOff>" + kClose},
        {kOpen + "<Version>v</Version><MessageId>4294967295</MessageId><BlockMedia><Stream>video</Stream>"
                 "<Block>no</Block></BlockMedia>" + kClose,
         kOpen + "<Version>v</Version><MessageId>4294967295</MessageId><BlockMedia><Stream></Stream>"
                 "<Block>false</Block></BlockMedia>" + kClose},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Reencode(c.in), c.out) << c.in;
}

TEST_F(ZelCsConfMsgParserTest, RefusalsGiveNullAndTheRuntimesReason)
{
    struct Case
    {
        std::string doc;
        std::string reason;
    } cases[] = {
        {"<ConfDataMessage>" + kHead + "</ConfDataMessage>", "Could not find element ConfDataMessage in schema"},
        {kOpen + "<Version>v</Version><MessageId b=\"2\">1</MessageId>" + kClose, "Attribute \"b\" NOT FOUND."},
        {kOpen + kHead + "<Camera><Command>Start</Command></Camera>" + kClose, "Occurrences of CameraId < 1"},
        {kOpen + kHead + "<Visca><CameraId>c</CameraId><MsgType>Command</MsgType><Msg>gQ*G</Msg></Visca>" + kClose,
         "Error while decoding base64Binary"},
        {kOpen + kHead + "<TextMsg><Text>t</TextMsg>" + kClose, ""},
    };
    for (const Case &c : cases)
    {
        ParserLog log;
        ZelCsConfMsgParserMessage *m = ZelCsConfMsgParserMessageCreateFromXml(c.doc.data(), (ZelUint32)c.doc.size(), a);
        EXPECT_EQ(m, nullptr) << c.doc;
        if (m != nullptr)
            ZelCsConfMsgParserMessageDelete(m);
        if (!c.reason.empty()) {
            EXPECT_TRUE(log.Has(c.reason)) << c.doc << "\n" << Joined(log.lines);
        }
    }
    EXPECT_EQ(ZelCsConfMsgParserMessageCreateFromXmlCStr(nullptr, a), nullptr);
}

TEST_F(ZelCsConfMsgParserTest, ChoiceAndValueOperations)
{
    EXPECT_STREQ(ZelCsConfMsgParserMsgTypeToString(0), "Unknown enum");
    EXPECT_STREQ(ZelCsConfMsgParserMsgTypeToString(7), "Unknown enum");
    EXPECT_STREQ(ZelCsConfMsgParserMsgTypeToString(6), "ZELCSCONFMSGPARSERMSG_unparsed");
    EXPECT_STREQ(ZelCsConfMsgParserMsgTypeToString(1), "ZELCSCONFMSGPARSERMSG_Camera");
    EXPECT_STREQ(ZelCsConfMsgParserCameraPanTypeToString(2), "ERROR!");
    ZelCsConfMsgParserStreamType stream = ZELCSCONFMSGPARSERSTREAMTYPE_Audio;
    ZelCsConfMsgParserStreamTypeConvXml2C(&stream, "video");
    EXPECT_EQ(stream, (ZelUint32)ZELCSCONFMSGPARSERSTREAMTYPE_Audio);

    // Camera then TextMsg: only the text is held and written.
    ZelCsConfMsgParserCameraMsgType cam;
    ZelCsConfMsgParserCameraMsgTypeConstruct(&cam, "c", ZELCSCONFMSGPARSERCAMERACOMMANDTYPE_Stop, a);
    ZelCsConfMsgParserMsg msg;
    ZelCsConfMsgParserMsgConstructCamera(&msg, &cam, a);
    ZelCsConfMsgParserCameraMsgTypeDestruct(&cam);
    ZelCsConfMsgParserTextMsgType text;
    ZelCsConfMsgParserTextMsgTypeConstruct(&text, "hi", a);
    ASSERT_NE(ZelCsConfMsgParserMsgSetTextMsg(&msg, &text), nullptr);
    ZelCsConfMsgParserTextMsgTypeDestruct(&text);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&msg), (ZelUint32)ZELCSCONFMSGPARSERMSG_TextMsg);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetCamera(&msg), nullptr);
    EXPECT_EQ(EncodeChoice(&msg), kOpen + kHead + "<TextMsg><Text>hi</Text></TextMsg>" + kClose);
    ZelCsConfMsgParserMsgDestruct(&msg);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&msg), 0u);

    // A default message: empty Version, MessageId 0, no alternative.
    ZelCsConfMsgParserMessage empty;
    ZelCsConfMsgParserMessageConstructDefault(&empty, a);
    EXPECT_EQ(Encode(&empty), kOpen + "<Version></Version><MessageId>0</MessageId>" + kClose);
    ZelCsConfMsgParserMessageDestruct(&empty);

    // A copied VISCA value shares the bytes and outlives the original.
    ZelCsConfMsgParserViscaMsgType first = Visca({1, 2, 3});
    ZelCsConfMsgParserViscaMsgType copy;
    ZelCsConfMsgParserViscaMsgTypeConstructCopy(&copy, &first);
    ZelCsConfMsgParserViscaMsgTypeDestruct(&first);
    ZelDataBuffer *bytes = ZelCsConfMsgParserViscaMsgTypeGetMsg(&copy);
    ASSERT_EQ(ZelDataBufferGetLength(bytes), 3u);
    EXPECT_EQ(ZelDataBufferGetData(bytes)[2], 3);
    ZelCsConfMsgParserViscaMsgTypeDestruct(&copy);
}

// A missing trailing "Command", "MsgType", "Stream" or flag and unmatched
// texts leave no field unset: checked under the poisoning allocator here and
// under valgrind's memcheck in the plain build.
TEST_F(ZelCsConfMsgParserTest, UninitialisedFieldsNeverRead)
{
    ZelRuntimeTestAllocator poison;
    struct Case
    {
        std::string body;
        std::string out;
    } cases[] = {
        {"<Camera><CameraId>c</CameraId></Camera>", "<Camera><CameraId>c</CameraId><Command></Command></Camera>"},
        {"<Camera><CameraId>c</CameraId><Command>x</Command><Pan>x</Pan><Focus>In</Focus></Camera>",
         "<Camera><CameraId>c</CameraId><Command></Command><Pan></Pan><Focus>In</Focus></Camera>"},
        {"<Visca><CameraId>c</CameraId></Visca>", "<Visca><CameraId>c</CameraId><MsgType></MsgType><Msg></Msg></Visca>"},
        {"<TextMsg></TextMsg>", "<TextMsg><Text></Text></TextMsg>"},
        {"<BlockMedia></BlockMedia>", "<BlockMedia><Stream></Stream><Block>false</Block></BlockMedia>"},
        {"<MediaOff><Stream>Share</Stream></MediaOff>", "<MediaOff><Stream>Share</Stream><Off>false</Off></MediaOff>"},
    };
    for (const Case &c : cases)
    {
        std::string doc = kOpen + "<Version>v</Version><MessageId>1</MessageId>" + c.body + kClose;
        ZelCsConfMsgParserMessage *m = ZelCsConfMsgParserMessageCreateFromXmlCStr(doc.c_str(), poison.Get());
        ASSERT_NE(m, nullptr) << doc;
        EXPECT_EQ(Encode(m), kOpen + "<Version>v</Version><MessageId>1</MessageId>" + c.out + kClose);
        ZelCsConfMsgParserMessageDelete(m);
    }
    std::string bare = kOpen + "<Version>v</Version>" + kClose;
    ZelCsConfMsgParserMessage *m = ZelCsConfMsgParserMessageCreateFromXmlCStr(bare.c_str(), poison.Get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->MessageId, 0u);
    EXPECT_EQ(ZelCsConfMsgParserMsgGetType(&m->Msg), 0u);
    ZelCsConfMsgParserMessageDelete(m);
    EXPECT_EQ(poison.Outstanding(), 0);
}

}  // namespace
