// The conference message builders and readers.
#include "ConfDataStoreTestSupport.h"

namespace
{

// Builds conference messages, writes them as XML, and reads messages back from XML. A builder
// fills storage that the fixture supplies and returns null when it refuses its arguments. Storage
// and Keep therefore work as a pair around each builder call, and the tear-down destructs whatever
// was kept. Messages parsed from text live on the heap and are owned by ParsedMsg instead. The
// tests cover the accepted ranges on both sides, the log lines written on refusal, and a round
// trip through the encoder.
class ConfMsgOps : public ConfModules
{
protected:
    void TearDown() override
    {
        // Everything in the list was built successfully, because Keep drops the slot of a refused
        // message. Destructing a slot that was never built is thereby avoided.
        for (ZelCsConfMsg &m : built_)
            ZelCsConfMsgParserMessageDestruct(&m);
        ConfModules::TearDown();
    }
    // The built message's document, checked against the hand-written schema.
    std::string Xml(const ZelCsConfMsg *message, bool validate = true)
    {
        ZelString s;
        // On failure the string is treated as not constructed and so is not destructed. The empty
        // text then fails the comparison in the calling test.
        if (ZelCsConfMsgEncodeToXml(&s, message) == NULL)
            return "";
        // Copied before the string is destructed, since the pointer refers to the string's own
        // characters.
        std::string text = ZelStringCStr(&s);
        ZelStringDestruct(&s);
        if (validate) {
            EXPECT_EQ(SchemaErrors(text, "ZelCsConfMsgParser.xsd"), "") << text;
        }
        return text;
    }
    ZelCsConfMsg *Storage()
    {
        // Each call opens a new slot at the end, which Keep may take back. A builder call must
        // therefore be wrapped in its own Keep before Storage is called again.
        built_.emplace_back();
        return &built_.back();
    }
    // Keeps a built message for the tear-down; null stays null.
    ZelCsConfMsg *Keep(ZelCsConfMsg *message)
    {
        // Removes the last slot, which is the refused message's own as long as no other Storage
        // call came in between.
        if (message == NULL)
            built_.pop_back();
        return message;
    }
    // Cuts out the part from the message id to the closing root tag, so the expected texts need
    // neither version nor namespace. If either mark is missing the whole text is returned, and a
    // failing comparison then shows it.
    static std::string Body(const std::string &xml)
    {
        size_t start = xml.find("<MessageId>");
        size_t end = xml.rfind("</ZelCsConfMsgParser:ConfMsgMessage>");
        return start == std::string::npos || end == std::string::npos ? xml : xml.substr(start, end - start);
    }

    // A deque, because adding or removing at its end leaves the other elements where they are. The
    // tests hold pointers to earlier messages while new ones are added; a vector could move them.
    std::deque<ZelCsConfMsg> built_;
};

TEST_F(ConfMsgOps, BuildersApplyTheirRangesAndDefaults)
{
    ConfText camera("cam1"), text("hi");
    // Directions are passed by address, and null means that the direction is not given. That is
    // why these constants need names.
    const ZelCsConfMsgParserCameraTiltType up = ZELCSCONFMSGPARSERCAMERATILTTYPE_Up;
    // Lies outside the list of pan values. The builder takes it anyway, and the oddity appears
    // only in the written XML.
    const ZelCsConfMsgParserCameraPanType seven = 7;
    // All messages are built while this table is initialised, before the loop starts. The entries
    // are evaluated in order, which keeps each Storage and Keep pair together. A timeout of 0 asks
    // for the default of 800, which is also the longest accepted, so 801 is refused. Presets and
    // sources end at 15.
    struct Case
    {
        const char *name;
        ZelCsConfMsg *message;
        const char *body;  // null: refused
    } cases[] = {
        {"start with the default timeout",
         Keep(ZelCsConfMsgConstructCameraStart(Storage(), 3, &camera, NULL, &up, NULL, NULL, 0)),
         "<MessageId>3</MessageId><Camera><CameraId>cam1</CameraId><Command>Start</Command><Tilt>Up</Tilt>"
         "<Timeout>800</Timeout></Camera>"},
        {"start at the longest timeout", Keep(ZelCsConfMsgConstructCameraStart(Storage(), 4, &camera, NULL, &up, NULL, NULL, 800)),
         "<MessageId>4</MessageId><Camera><CameraId>cam1</CameraId><Command>Start</Command><Tilt>Up</Tilt>"
         "<Timeout>800</Timeout></Camera>"},
        {"start past the longest timeout",
         Keep(ZelCsConfMsgConstructCameraStart(Storage(), 5, &camera, NULL, &up, NULL, NULL, 801)), nullptr},
        {"start without a direction", Keep(ZelCsConfMsgConstructCameraStart(Storage(), 5, &camera, NULL, NULL, NULL, NULL, 9)),
         nullptr},
        {"an unlisted pan writes an empty element",
         Keep(ZelCsConfMsgConstructCameraStart(Storage(), 6, &camera, &seven, NULL, NULL, NULL, 5)),
         "<MessageId>6</MessageId><Camera><CameraId>cam1</CameraId><Command>Start</Command><Pan></Pan>"
         "<Timeout>5</Timeout></Camera>"},
        {"highest preset", Keep(ZelCsConfMsgConstructCameraStorePreset(Storage(), 7, &camera, 15)),
         "<MessageId>7</MessageId><Camera><CameraId>cam1</CameraId><Command>StorePreset</Command><Val>15</Val></Camera>"},
        {"preset past the highest", Keep(ZelCsConfMsgConstructCameraStorePreset(Storage(), 7, &camera, 16)), nullptr},
        {"source past the highest", Keep(ZelCsConfMsgConstructCameraSelectSource(Storage(), 7, &camera, 16)), nullptr},
        {"continue", Keep(ZelCsConfMsgConstructCameraContinue(Storage(), 8, &camera)),
         "<MessageId>8</MessageId><Camera><CameraId>cam1</CameraId><Command>Continue</Command></Camera>"},
        {"text broadcast only for 1", Keep(ZelCsConfMsgConstructText(Storage(), 9, &text, 2)),
         "<MessageId>9</MessageId><TextMsg><Text>hi</Text></TextMsg>"},
        {"text broadcast", Keep(ZelCsConfMsgConstructText(Storage(), 10, &text, 1)),
         "<MessageId>10</MessageId><TextMsg><Text>hi</Text><Broadcast>true</Broadcast></TextMsg>"},
        {"media off audio", Keep(ZelCsConfMsgConstructMediaOff(Storage(), 11, ZELCSCONFMSGPARSERSTREAMTYPE_Audio, 1, 0)),
         "<MessageId>11</MessageId><MediaOff><Stream>Audio</Stream><Off>true</Off></MediaOff>"},
        {"media off share", Keep(ZelCsConfMsgConstructMediaOff(Storage(), 12, ZELCSCONFMSGPARSERSTREAMTYPE_Share, 1, 0)),
         nullptr},
        {"block media", Keep(ZelCsConfMsgConstructBlockMedia(Storage(), 13, ZELCSCONFMSGPARSERSTREAMTYPE_Share, 1, 1)),
         "<MessageId>13</MessageId><BlockMedia><Stream>Share</Stream><Block>true</Block><Broadcast>true</Broadcast>"
         "</BlockMedia>"},
        {"null camera", Keep(ZelCsConfMsgConstructCameraStop(Storage(), 1, NULL)), nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.body == nullptr)
        {
            // Nothing is left to encode for a refused message, so the loop goes on with the next
            // case.
            EXPECT_EQ(c.message, nullptr);
            continue;
        }
        ASSERT_NE(c.message, nullptr);
        // A direction outside its list is written as an empty element, which
        // the schema's enumeration does not take.
        std::string xml = Xml(c.message, std::string(c.body).find("<Pan></Pan>") == std::string::npos);
        EXPECT_EQ(Body(xml), c.body) << xml;
        EXPECT_NE(xml.find("<Version>1.0.2</Version>"), std::string::npos);
    }
    // Written by the case without a direction while the table was built. The log was not cleared
    // since, so the line can still be found.
    EXPECT_TRUE(MsgLog().Has("ERROR ConfMsgConstructCameraStart failed - No parameters set.")) << MsgLog().All();
    EXPECT_TRUE(MsgLog().Has("ERROR ConfMsgConstructMediaOff failed - Share stream type not allwoed."));
}

// Puts a body behind a fixed version and message id. The body goes in unescaped and may hold
// anything, which lets the tests form messages that the builders refuse to make.
std::string MsgDoc(const std::string &body)
{
    return "<ZelCsConfMsgParser:ConfMsgMessage xmlns:ZelCsConfMsgParser=\"" ZEL_NAMESPACE_CONFMSG
           "\"><Version>1.0.2</Version><MessageId>1</MessageId>" +
           body + "</ZelCsConfMsgParser:ConfMsgMessage>";
}

// Owns a message parsed from text; the pointer is null when parsing failed.
struct ParsedMsg
{
    explicit ParsedMsg(const std::string &doc) : m(ZelCsConfMsgConstructFromXml(doc.data(), (ZelUint32)doc.size())) {}
    ~ParsedMsg()
    {
        // Parsing allocates the message itself, so it is deleted here, while the fixture's
        // messages are destructed in place.
        if (m != NULL)
            ZelCsConfMsgParserMessageDelete(m);
    }
    // A copy would hold the same pointer, and the message would be deleted twice.
    ParsedMsg(const ParsedMsg &) = delete;
    ParsedMsg &operator=(const ParsedMsg &) = delete;
    ZelCsConfMsg *m;
};

// Both readers run on each message, so one of them always meets a command that is not its own. It
// has to return false without a log line; a line is expected when the command fits but a value is
// missing or out of range. Unlike in the builder, a timeout of 0 is no request for the default
// here and is refused.
TEST_F(ConfMsgOps, ReadersRefuseMissingAndOutOfRangeValues)
{
    struct Case
    {
        const char *camera;   // the Camera element's content after CameraId
        bool startOk;         // ZelCsConfMsgGetCameraStart
        bool presetOk;        // ZelCsConfMsgGetCameraStorePreset
        // Null is the stricter case: the log must then be empty.
        const char *record;   // the one record expected, or null
    } cases[] = {
        {"<Command>Start</Command><Tilt>Down</Tilt><Timeout>800</Timeout>", true, false, nullptr},
        {"<Command>Start</Command><Tilt>Down</Tilt><Timeout>0</Timeout>", false, false,
         "ERROR ConfMsgGetCameraStart failed - timeout parameter missing or out of range."},
        {"<Command>Start</Command><Tilt>Down</Tilt><Timeout>801</Timeout>", false, false,
         "ERROR ConfMsgGetCameraStart failed - timeout parameter missing or out of range."},
        {"<Command>Start</Command><Timeout>10</Timeout>", false, false,
         "ERROR ConfMsgGetCameraStart failed - message did not contain at least one directional parameter."},
        {"<Command>SelectSource</Command><Val>3</Val>", false, false, nullptr},
        {"<Command>StorePreset</Command>", false, false,
         "ERROR ConfMsgGetStorePreset failed - preset number parameter missing or out of range."},
        {"<Command>StorePreset</Command><Val>16</Val>", false, false,
         "ERROR ConfMsgGetStorePreset failed - preset number parameter missing or out of range."},
        {"<Command>StorePreset</Command><Val>15</Val>", false, true, nullptr},
        // A command word the reader does not know holds the unknown value.
        {"<Command>Sideways</Command><Tilt>Down</Tilt><Timeout>5</Timeout>", false, false, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.camera);
        // Cleared before parsing, so the check for an empty log covers the parser as well as the
        // two readers.
        MsgLog().lines.clear();
        ParsedMsg parsed(MsgDoc(std::string("<Camera><CameraId>c</CameraId>") + c.camera + "</Camera>"));
        ASSERT_NE(parsed.m, nullptr);
        EXPECT_EQ(ZelCsConfMsgGetMessageType(parsed.m), 1u);
        // Left unset on purpose of the out parameters; they are looked at only when the reader has
        // succeeded.
        const ZelCsConfMsgParserCameraPanType *pan;
        const ZelCsConfMsgParserCameraTiltType *tilt;
        const ZelCsConfMsgParserCameraZoomType *zoom;
        const ZelCsConfMsgParserCameraFocusType *focus;
        // Both start outside the accepted ranges, so a reader that reports success without writing
        // them is noticed.
        ZelUint32 timeout = 0, preset = 99;
        EXPECT_EQ(ZelCsConfMsgGetCameraStart(parsed.m, &pan, &tilt, &zoom, &focus, &timeout) != ZEL_FALSE, c.startOk);
        EXPECT_EQ(ZelCsConfMsgGetCameraStorePreset(parsed.m, &preset) != ZEL_FALSE, c.presetOk);
        if (c.startOk)
        {
            // One case in the table is accepted as a start, and its timeout is 800.
            EXPECT_EQ(timeout, 800u);
            ASSERT_NE(tilt, nullptr);
            EXPECT_EQ(*tilt, (ZelUint32)ZELCSCONFMSGPARSERCAMERATILTTYPE_Down);
            // A direction missing from the message comes back as a null pointer, not as some
            // neutral value.
            EXPECT_EQ(pan, nullptr);
        }
        if (c.presetOk) {
            EXPECT_EQ(preset, 15u);
        }
        if (c.record != nullptr)
            EXPECT_TRUE(MsgLog().Has(c.record)) << MsgLog().All();
        else
            EXPECT_EQ(MsgLog().lines.size(), 0u) << MsgLog().All();
    }
    ParsedMsg unknown(MsgDoc("<Camera><CameraId>c</CameraId><Command>Sideways</Command></Camera>"));
    ZelCsConfMsgParserCameraCommandType command = 0;
    // The getter succeeds on an unknown word and hands out 0xFFFFFFFF, so a caller has to check
    // the value as well as the return.
    ASSERT_TRUE(ZelCsConfMsgGetCameraCommand(unknown.m, &command));
    EXPECT_EQ(command, 0xFFFFFFFFu);
    EXPECT_EQ(ZelCsConfMsgConstructFromXml("<x/>", 0), nullptr);
    EXPECT_EQ(ZelCsConfMsgConstructFromXml(NULL, 4), nullptr);
}

TEST_F(ConfMsgOps, ViscaSharesTheCallersBytesAndTextReadsBack)
{
    // Five bytes make one full group of three and a rest of two. In Base64 that is eight
    // characters with one padding sign, the "gQEGAf8=" expected below.
    const ZelUint8 bytes[] = {0x81, 0x01, 0x06, 0x01, 0xFF};
    ZelDataBuffer buffer;
    ASSERT_NE(ZelDataBufferConstructWithBytes(&buffer, bytes, sizeof bytes, ZelAllocatorGetMalloc()), nullptr);
    ConfText camera("c");
    ZelCsConfMsg *visca = Keep(ZelCsConfMsgConstructVisca(Storage(), 2, &camera, ZELCSCONFMSGPARSERVISCATYPE_Command, &buffer));
    ASSERT_NE(visca, nullptr);
    const ZelString *id;
    ZelCsConfMsgParserViscaType type;
    const ZelDataBuffer *shared;
    ASSERT_TRUE(ZelCsConfMsgGetVisca(visca, &id, &type, &shared));
    // The same address on both sides shows that the bytes were shared and not copied.
    EXPECT_EQ(ZelDataBufferGetDataConst(shared), ZelDataBufferGetDataConst(&buffer));
    EXPECT_EQ(ZelDataBufferGetLength(shared), sizeof bytes);
    EXPECT_EQ(type, (ZelUint32)ZELCSCONFMSGPARSERVISCATYPE_Command);
    EXPECT_NE(Xml(visca).find("<Msg>gQEGAf8=</Msg>"), std::string::npos) << Xml(visca);
    // Gives up the caller's reference. The pointer read from the message stays usable, since it
    // refers to the message's own buffer object.
    ZelDataBufferDestruct(&buffer);
    // The message keeps the bytes alive on its own reference.
    EXPECT_EQ(ZelDataBufferGetDataConst(shared)[4], 0xFF);

    // Holds characters that have a meaning in XML, so the text survives only if writing escapes
    // them and reading restores them.
    ConfText hello("a < b & \"c\"");
    ZelCsConfMsg *text = Keep(ZelCsConfMsgConstructText(Storage(), 3, &hello, 0));
    std::string xml = Xml(text);
    ParsedMsg back(xml);
    ASSERT_NE(back.m, nullptr);
    const ZelString *read;
    // Starts at 9, so the 0 found later was written by the reader although the message has no
    // Broadcast element.
    ZelUint8 broadcast = 9;
    ASSERT_TRUE(ZelCsConfMsgGetText(back.m, &read, &broadcast));
    EXPECT_STREQ(ZelStringCStr(read), "a < b & \"c\"");
    EXPECT_EQ(broadcast, 0);
    EXPECT_EQ(ZelCsConfMsgGetMessageId(back.m), 3u);
    EXPECT_STREQ(ZelStringCStr(ZelCsConfMsgGetVersionString(back.m)), "1.0.2");
    ZelCsConfMsgParserStreamType stream;
    ZelUint8 off;
    // The message is a text, so the reader for another kind has to refuse it.
    EXPECT_FALSE(ZelCsConfMsgGetMediaOff(back.m, &stream, &off, &broadcast));
}

TEST_F(ConfMsgOps, VersionAndTypeNames)
{
    struct
    {
        const char *version;
        bool compatible;
    } versions[] = {{"1.0.2", true}, {"1.0.9.7", true}, {"1.0", true}, {"1.1", false}, {"2.0.2", false}, {".1", false}};
    for (const auto &v : versions)
        EXPECT_EQ(ZelCsConfMsgVersionIsCompatible(v.version) != ZEL_FALSE, v.compatible) << v.version;
    ZelUint32 n[4];
    ZelCsConfMsgGetVersionNumbers(&n[0], &n[1], &n[2], &n[3]);
    // Folds the four numbers into one value for a single comparison: 1, 0, 2, 0 gives 1000 + 0 +
    // 20 + 0 = 1020.
    EXPECT_EQ(n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3], 1020u);
    EXPECT_STREQ(ZelStringCStr(ZelCsConfMsgGetModuleVersionString()), "1.0.2");
    // The conference data has a version check of its own, tried here with the same rule: another
    // third number passes, another second one does not.
    EXPECT_TRUE(ZelCsConfDataVersionIsCompatible("1.0.7"));
    EXPECT_FALSE(ZelCsConfDataVersionIsCompatible("1.1.1.0"));
    struct
    {
        // 6 is the last type with a name. The 7 after it gives "Unknown", the same text as type 0.
        ZelUint32 type;
        const char *name;
    } names[] = {{0, "Unknown"}, {3, "Text"}, {6, "Other"}, {7, "Unknown"}, {1, "Camera"}};
    for (const auto &t : names)
        EXPECT_STREQ(ZelCsConfMsgTypeToString(t.type), t.name);
}

}  // namespace
