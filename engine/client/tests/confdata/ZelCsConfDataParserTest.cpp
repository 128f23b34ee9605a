// The conference data document's generated binding: every written document
// judged by xmllint against a schema written by hand from the format, the
// reading rules as a table of literal documents and what they write back,
// the refusals with the runtime's reason, and the value operations.
#include <string>
#include <vector>

#include "ConfDocTestSupport.h"
#include "ZelCsConfDataParserSchema.h"

namespace {

const std::string kOpen =
    "<ZelCsConfDataParser:ConfDataMessage xmlns:ZelCsConfDataParser=\"" ZEL_NAMESPACE_CONFDATA "\">";
const std::string kClose = "</ZelCsConfDataParser:ConfDataMessage>";
const std::string kHead = "<Version>1.0.1.0</Version><MessageId>7</MessageId><MessageType>Pub</MessageType>";

class ZelCsConfDataParserTest : public ConfDocTest
{
protected:
    std::string Encode(const ZelCsConfDataParserMessage *m, bool withNamespace = true)
    {
        TestString out(a);
        EXPECT_TRUE(ZelCsConfDataParserMessageEncodeRoot(m, withNamespace ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE, out.get()));
        return Written(out.str());
    }

    // Decodes and encodes again; "<null>" when the text does not decode.
    std::string Reencode(const std::string &text)
    {
        ZelCsConfDataParserMessage *m = ZelCsConfDataParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
        if (m == nullptr)
            return "<null>";
        std::string again = Encode(m);
        ZelCsConfDataParserMessageDelete(m);
        return again;
    }

    ZelCsConfDataParserMessage *Parse(const std::string &body)
    {
        std::string text = kOpen + body + kClose;
        return ZelCsConfDataParserMessageCreateFromXml(text.data(), (ZelUint32)text.size(), a);
    }

    ZelCsConfDataParserCameraType Camera(const char *altId, bool withOptionals)
    {
        ZelCsConfDataParserCameraType c;
        ZelCsConfDataParserCameraTypeConstruct(&c, ZELCSCONFDATAPARSERITEMTYPE_Add, altId, "cam1", a);
        if (withOptionals)
        {
            ZelCsConfDataParserCameraTypeSetCameraNameCStr(&c, "Front <A&B> \"x\" 'y'");
            ZelCsConfDataParserCameraTypeSetCameraTypeCStr(&c, "ptz");
            ZelCsConfDataParserCameraTypeSetCameraControlCStr(&c, "Remote");
            ZelCsConfDataParserCameraTypeSetCameraSourceCStr(&c, "1");
            ZelCsConfDataParserCameraTypeSetCameraStatusCStr(&c, "Ready");
            ZelCsConfDataParserCameraTypeSetParticipantUriCStr(&c, "sip:a@example.com");
        }
        return c;
    }
};

// Every table with every item kind, with and without each optional child.
TEST_F(ZelCsConfDataParserTest, WrittenDocumentsValidateAndReadBackEqual)
{
    std::vector<std::string> docs;
    for (bool full : {false, true})
    {
        ZelCsConfDataParserMessage m;
        ZelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 4294967295u, ZELCSCONFDATAPARSERMESSAGETYPES_Notify, a);
        if (full)
        {
            ZelCsConfDataParserSubInfoType sub;
            ZelCsConfDataParserSubInfoTypeConstruct(&sub, ZEL_TRUE, a);
            ZelCsConfDataParserMessageSetSubInfo(&m, &sub);
            ZelCsConfDataParserSubInfoTypeDestruct(&sub);
            ZelCsConfDataParserOtherInfoType other;
            ZelCsConfDataParserOtherInfoTypeConstructDefault(&other, a);
            ZelCsConfDataParserMessageSetOtherInfo(&m, &other);
            ZelCsConfDataParserOtherInfoTypeDestruct(&other);
        }
        ZelCsConfDataParserCameraType cams[2] = {Camera("1", false), Camera("2", true)};
        ZelCsConfDataParserCameraListType camList;
        ASSERT_NE(ZelCsConfDataParserCameraListTypeConstruct(&camList, cams, full ? 2 : 1, a), nullptr);
        ZelCsConfDataParserCameraTableType camTable;
        ZelCsConfDataParserCameraTableTypeConstruct(&camTable, ZEL_TRUE, &camList, a);
        ZelCsConfDataParserMessageSetCameraTable(&m, &camTable);
        ZelCsConfDataParserCameraTableTypeDestruct(&camTable);
        ZelCsConfDataParserCameraListTypeDestruct(&camList);
        ZelCsConfDataParserCameraTypeDestruct(&cams[0]);
        ZelCsConfDataParserCameraTypeDestruct(&cams[1]);

        ZelCsConfDataParserRecorderType rec;
        ZelCsConfDataParserRecorderTypeConstruct(&rec, ZELCSCONFDATAPARSERITEMTYPE_Change, "3", "rec1", a);
        if (full)
        {
            ZelCsConfDataParserRecorderTypeSetRecorderNameCStr(&rec, "R");
            ZelCsConfDataParserRecorderTypeSetRecorderTypeCStr(&rec, "t");
            ZelCsConfDataParserRecorderTypeSetRecorderControlCStr(&rec, "c");
            ZelCsConfDataParserRecorderTypeSetRecorderSourceCStr(&rec, "s");
            ZelCsConfDataParserRecorderTypeSetRecorderStatusCStr(&rec, "Recording|Paused");
            ZelCsConfDataParserRecorderTypeSetParticipantUriCStr(&rec, "sip:r@example.com");
        }
        ZelCsConfDataParserRecorderListType recList;
        ZelCsConfDataParserRecorderListTypeConstruct(&recList, &rec, 1, a);
        ZelCsConfDataParserRecorderTableType recTable;
        ZelCsConfDataParserRecorderTableTypeConstruct(&recTable, ZEL_FALSE, &recList, a);
        ZelCsConfDataParserMessageSetRecorderTable(&m, &recTable);
        ZelCsConfDataParserRecorderTableTypeDestruct(&recTable);
        ZelCsConfDataParserRecorderListTypeDestruct(&recList);
        ZelCsConfDataParserRecorderTypeDestruct(&rec);

        ZelCsConfDataParserParticipantType part;
        ZelCsConfDataParserParticipantTypeConstruct(&part, ZELCSCONFDATAPARSERITEMTYPE_Remove, "4", a);
        if (full)
        {
            ZelCsConfDataParserParticipantTypeSetEndpointIdCStr(&part, "ep");
            ZelCsConfDataParserParticipantTypeSetParticipantUriCStr(&part, "sip:p@example.com");
            ZelCsConfDataParserParticipantTypeSetUserIdCStr(&part, "u");
            ZelCsConfDataParserParticipantTypeSetClientTypeCStr(&part, "Guest");
            ZelCsConfDataParserParticipantTypeSetClearanceCStr(&part, "Owner");
            ZelCsConfDataParserParticipantTypeSetJobCStr(&part, "Lecturer");
            ZelCsConfDataParserParticipantTypeSetVideoBlocked(&part, 1);
            ZelCsConfDataParserParticipantTypeSetAudioBlocked(&part, 0);
            ZelCsConfDataParserParticipantTypeSetShareBlocked(&part, 1);
        }
        ZelCsConfDataParserParticipantListType partList;
        ZelCsConfDataParserParticipantListTypeConstruct(&partList, &part, 1, a);
        ZelCsConfDataParserParticipantTableType partTable;
        ZelCsConfDataParserParticipantTableTypeConstruct(&partTable, ZEL_TRUE, &partList, a);
        ZelCsConfDataParserMessageSetParticipantTable(&m, &partTable);
        ZelCsConfDataParserParticipantTableTypeDestruct(&partTable);
        ZelCsConfDataParserParticipantListTypeDestruct(&partList);
        ZelCsConfDataParserParticipantTypeDestruct(&part);

        ZelCsConfDataParserRouterType router;
        ZelCsConfDataParserRouterTypeConstruct(&router, ZELCSCONFDATAPARSERITEMTYPE_Other, "r1", a);
        if (full)
        {
            ZelCsConfDataParserOnJoinRequestType req;
            ZelCsConfDataParserOnJoinRequestTypeConstruct(&req, ZELCSCONFDATAPARSERONJOINTYPE_Active, -5, a);
            ZelCsConfDataParserRouterTypeSetVideoBlockOnJoin(&router, &req);
            ZelCsConfDataParserRouterTypeSetAudioBlockOnJoin(&router, &req);
            ZelCsConfDataParserRouterTypeSetShareBlockOnJoin(&router, &req);
            ZelCsConfDataParserRouterTypeSetVideoOffOnJoin(&router, &req);
            ZelCsConfDataParserOnJoinRequestTypeSetAge(&req, 9223372036854775807LL);
            ZelCsConfDataParserRouterTypeSetAudioOffOnJoin(&router, &req);
            ZelCsConfDataParserOnJoinRequestTypeDestruct(&req);
        }
        ZelCsConfDataParserRouterListType routerList;
        ZelCsConfDataParserRouterListTypeConstruct(&routerList, &router, 1, a);
        ZelCsConfDataParserRouterTableType routerTable;
        ZelCsConfDataParserRouterTableTypeConstruct(&routerTable, ZEL_TRUE, &routerList, a);
        ZelCsConfDataParserMessageSetRouterTable(&m, &routerTable);
        ZelCsConfDataParserRouterTableTypeDestruct(&routerTable);
        ZelCsConfDataParserRouterListTypeDestruct(&routerList);
        ZelCsConfDataParserRouterTypeDestruct(&router);

        docs.push_back(Encode(&m));
        ZelCsConfDataParserMessageDestruct(&m);
    }
    // Only the three required elements, and an empty table.
    ZelCsConfDataParserMessage m;
    ZelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 0, ZELCSCONFDATAPARSERMESSAGETYPES_Sub, a);
    docs.push_back(Encode(&m));
    ZelCsConfDataParserCameraTableType empty;
    ZelCsConfDataParserCameraTableTypeConstructDefault(&empty, a);
    ZelCsConfDataParserMessageSetCameraTable(&m, &empty);
    ZelCsConfDataParserCameraTableTypeDestruct(&empty);
    docs.push_back(Encode(&m));
    EXPECT_EQ(docs.back(), kOpen +
                               "<Version>1.0.1.0</Version><MessageId>0</MessageId><MessageType>Sub</MessageType>"
                               "<CameraTable><Full>false</Full><Updates></Updates></CameraTable>" +
                               kClose);
    ZelCsConfDataParserMessageDestruct(&m);

    EXPECT_NE(docs[1].find("<CameraName>Front &lt;A&amp;B> &quot;x&quot; 'y'</CameraName>"), std::string::npos);
    EXPECT_NE(docs[1].find("<MessageId>4294967295</MessageId>"), std::string::npos);
    EXPECT_NE(docs[1].find("<Age>-5</Age>"), std::string::npos);
    for (const std::string &doc : docs)
    {
        EXPECT_EQ(SchemaErrors(doc, "ZelCsConfDataParser.xsd"), "") << doc;
        EXPECT_EQ(doc.find('\n'), std::string::npos);
        EXPECT_EQ(Reencode(doc), doc);
    }
}

TEST_F(ZelCsConfDataParserTest, LiteralDocumentsReadByTheRuntimesRulesAndWriteBack)
{
    const std::string cam = "<InfoType>Add</InfoType><AltId>1</AltId><CameraId>c</CameraId>";
    struct Case
    {
        std::string in;   // the document
        std::string out;  // what it writes back ("<null>": refused)
    } cases[] = {
        {kOpen + kHead + kClose, kOpen + kHead + kClose},
        // Escapes: '<', '&' and '"' escaped, '>' and '\'' as they are.
        {kOpen + "<Version>a&lt;b&amp;c&quot;d&gt;e'f</Version><MessageId>1</MessageId><MessageType>Pub</MessageType>" + kClose,
         kOpen + "<Version>a&lt;b&amp;c&quot;d>e'f</Version><MessageId>1</MessageId><MessageType>Pub</MessageType>" + kClose},
        // Numbers by the runtime's automatic base.
        {kOpen + "<Version>v</Version><MessageId>0x10</MessageId><MessageType>Pub</MessageType>" + kClose,
         kOpen + "<Version>v</Version><MessageId>16</MessageId><MessageType>Pub</MessageType>" + kClose},
        {kOpen + "<Version>v</Version><MessageId>010</MessageId><MessageType>Pub</MessageType>" + kClose,
         kOpen + "<Version>v</Version><MessageId>8</MessageId><MessageType>Pub</MessageType>" + kClose},
        // Booleans: "1" and "true" in any case are true, anything else false.
        {kOpen + kHead + "<SubInfo><Activate>1</Activate></SubInfo>" + kClose,
         kOpen + kHead + "<SubInfo><Activate>true</Activate></SubInfo>" + kClose},
        {kOpen + kHead + "<SubInfo><Activate>TRUE</Activate></SubInfo>" + kClose,
         kOpen + kHead + "<SubInfo><Activate>true</Activate></SubInfo>" + kClose},
        {kOpen + kHead + "<SubInfo><Activate>yes</Activate></SubInfo>" + kClose,
         kOpen + kHead + "<SubInfo><Activate>false</Activate></SubInfo>" + kClose},
        // A text matching no value is kept unknown and written empty.
        {kOpen + "<Version>v</Version><MessageId>1</MessageId><MessageType>notify</MessageType>" + kClose,
         kOpen + "<Version>v</Version><MessageId>1</MessageId><MessageType></MessageType>" + kClose},
        // The signed 64-bit age.
        {kOpen + kHead + "<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>r</RouterId>"
                         "<VideoBlockOnJoin><Indication>Active</Indication><Age>-5</Age></VideoBlockOnJoin></Routers></Updates>"
                         "</RouterTable>" + kClose,
         kOpen + kHead + "<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>r</RouterId>"
                         "<VideoBlockOnJoin><Indication>Active</Indication><Age>-5</Age></VideoBlockOnJoin></Routers></Updates>"
                         "</RouterTable>" + kClose},
        // The root without a prefix, and under another prefix.
        {"<ConfDataMessage>" + kHead + "</ConfDataMessage>", kOpen + kHead + kClose},
        {"<x:ConfDataMessage xmlns:x=\"urn:other\">" + kHead + "</x:ConfDataMessage>", kOpen + kHead + kClose},
        // A second table of a kind is kept raw in the message's slot.
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"
                         "<CameraTable><Full>false</Full><Updates></Updates></CameraTable>" + kClose,
         kOpen + kHead + "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>"
                         "<CameraTable><Full>false</Full><Updates></Updates></CameraTable>" + kClose},
        // An unknown element takes itself and the rest of the item into the
        // item's slot, in place; before a required child it fails.
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Cameras>" + cam +
             "<CameraName>n</CameraName><Odd a=\"&quot;\">t<b/></Odd><CameraStatus>Ready</CameraStatus></Cameras>"
             "</Updates></CameraTable>" + kClose,
         kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Cameras>" + cam +
             "<CameraName>n</CameraName><Odd a=\"&quot;\">t<b></b></Odd><CameraStatus>Ready</CameraStatus></Cameras>"
             "</Updates></CameraTable>" + kClose},
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>1</AltId>"
                         "<Odd/><CameraId>c</CameraId></Cameras></Updates></CameraTable>" + kClose,
         "<null>"},
        // An unknown trailing element is written back in its place.
        {kOpen + kHead + "<OtherInfo><Note>n</Note></OtherInfo><Extra>e</Extra>" + kClose,
         kOpen + kHead + "<OtherInfo><Note>n</Note></OtherInfo><Extra>e</Extra>" + kClose},
        // The list types have no slot: anything but the item fails.
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Odd/></Updates></CameraTable>" + kClose, "<null>"},
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Cameras>" + cam + "</Cameras><Odd/></Updates></CameraTable>" +
             kClose,
         "<null>"},
        // A second "Full" would pass over the required "Updates".
        {kOpen + kHead + "<CameraTable><Full>true</Full><Full>true</Full><Updates></Updates></CameraTable>" + kClose,
         "<null>"},
        // A namespace declaration anywhere is ignored.
        {kOpen + "<Version xmlns:q=\"urn:q\">v</Version><MessageId>1</MessageId><MessageType>Pub</MessageType>" + kClose,
         kOpen + "<Version>v</Version><MessageId>1</MessageId><MessageType>Pub</MessageType>" + kClose},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Reencode(c.in), c.out) << c.in;

    // The moved camera: its status is not read, the slot holds both texts.
    ZelCsConfDataParserMessage *m = Parse(kHead + "<CameraTable><Full>true</Full><Updates><Cameras>" + cam +
                                          "<CameraName>n</CameraName><Odd/><CameraStatus>Ready</CameraStatus></Cameras>"
                                          "</Updates></CameraTable>");
    ASSERT_NE(m, nullptr);
    const ZelVector_ZelCsConfDataParserCameraType *cams =
        ZelCsConfDataParserCameraListTypeGetCameras(&ZelCsConfDataParserMessageGetCameraTable(m)->Updates);
    ASSERT_EQ(ZelVector_ZelCsConfDataParserCameraTypeSize(cams), 1u);
    EXPECT_STREQ(ZelCsConfDataParserCameraTypeGetCameraNameCStr(&cams->begin[0]), "n");
    EXPECT_EQ(ZelCsConfDataParserCameraTypeGetCameraStatus(&cams->begin[0]), nullptr);
    const ZelVector_ZelString *raw = ZelCsConfDataParserCameraTypeGetUnparsed(&cams->begin[0]);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(ZelVector_ZelStringSize(raw), 2u);
    EXPECT_EQ(Str(&raw->begin[1]), "<CameraStatus>Ready</CameraStatus>");
    ZelCsConfDataParserMessageDelete(m);

    // The enumeration and number values as read.
    m = Parse("<Version>v</Version><MessageId>0x10</MessageId><MessageType>notify</MessageType>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageId(m), 16u);
    EXPECT_EQ(*ZelCsConfDataParserMessageGetMessageType(m), 0xFFFFFFFFu);
    EXPECT_EQ(ZelCsConfDataParserMessageGetSubInfo(m), nullptr);
    ZelCsConfDataParserMessageDelete(m);
}

TEST_F(ZelCsConfDataParserTest, RefusalsGiveNullAndTheRuntimesReason)
{
    struct Case
    {
        std::string doc;
        std::string reason;  // the parser's error record
    } cases[] = {
        {"<ConfMsgMessage>" + kHead + "</ConfMsgMessage>", "Could not find element ConfMsgMessage in schema"},
        {kOpen + "<Version a=\"1\">v</Version><MessageId>1</MessageId><MessageType>Pub</MessageType>" + kClose,
         "Attribute \"a\" NOT FOUND."},
        {kOpen + "<Version>v</Version><MessageType>Pub</MessageType>" + kClose, "Occurrences of MessageId < 1"},
        {kOpen + kHead + "<CameraTable><Full>true</Full><Updates><Cameras a=\"1\"></Cameras></Updates></CameraTable>" + kClose,
         "Attribute \"a\" NOT FOUND."},
        {kOpen + kHead + "<Extra>" + kClose, ""},
    };
    for (const Case &c : cases)
    {
        ParserLog log;
        ZelCsConfDataParserMessage *m =
            ZelCsConfDataParserMessageCreateFromXml(c.doc.data(), (ZelUint32)c.doc.size(), a);
        EXPECT_EQ(m, nullptr) << c.doc;
        if (m != nullptr)
            ZelCsConfDataParserMessageDelete(m);
        if (!c.reason.empty()) {
            EXPECT_TRUE(log.Has(c.reason)) << c.doc << "\n" << Joined(log.lines);
        }
    }
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXml(nullptr, 0, a), nullptr);
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXmlCStr(kHead.c_str(), nullptr), nullptr);
}

TEST_F(ZelCsConfDataParserTest, ValueOperations)
{
    EXPECT_STREQ(ZelCsConfDataParserMessageTypesToString(4), "ERROR!");
    EXPECT_STREQ(ZelCsConfDataParserMessageTypesToString(1), "Pub");
    ZelCsConfDataParserItemType t = ZELCSCONFDATAPARSERITEMTYPE_Change;
    ZelCsConfDataParserItemTypeConvXml2C(&t, "add");
    EXPECT_EQ(t, (ZelUint32)ZELCSCONFDATAPARSERITEMTYPE_Change);
    ZelCsConfDataParserItemTypeConvXml2C(&t, "Add");
    EXPECT_EQ(t, (ZelUint32)ZELCSCONFDATAPARSERITEMTYPE_Add);
    TestString text(a);
    EXPECT_FALSE(ZelCsConfDataParserOnJoinTypeConvC2Xml(3, text.get()));
    EXPECT_EQ(text.str(), "");
    EXPECT_TRUE(ZelCsConfDataParserOnJoinTypeConvC2Xml(2, text.get()));
    EXPECT_EQ(text.str(), "Cleared");

    // A list is made from at least one item, each copied.
    ZelCsConfDataParserCameraType cam = Camera("1", true);
    ZelCsConfDataParserCameraListType list;
    EXPECT_EQ(ZelCsConfDataParserCameraListTypeConstruct(&list, &cam, 0, a), nullptr);
    ASSERT_NE(ZelCsConfDataParserCameraListTypeConstruct(&list, &cam, 1, a), nullptr);
    ZelCsConfDataParserCameraTypeSetCameraNameCStr(&cam, "changed");
    EXPECT_STREQ(ZelCsConfDataParserCameraTypeGetCameraNameCStr(&list.Cameras.begin[0]), "Front <A&B> \"x\" 'y'");
    ZelCsConfDataParserCameraListTypeDestruct(&list);

    // Optional strings: absent is null, set to "" is written empty; assign
    // brings a present child in and takes an absent one out.
    ZelCsConfDataParserCameraType bare = Camera("2", false);
    EXPECT_EQ(ZelCsConfDataParserCameraTypeGetCameraNameCStr(&bare), nullptr);
    ZelCsConfDataParserCameraTypeAssign(&bare, &cam);
    EXPECT_STREQ(ZelCsConfDataParserCameraTypeGetCameraNameCStr(&bare), "changed");
    ZelCsConfDataParserCameraType other = Camera("3", false);
    ZelCsConfDataParserCameraTypeAssign(&bare, &other);
    EXPECT_EQ(ZelCsConfDataParserCameraTypeGetCameraName(&bare), nullptr);
    EXPECT_EQ(bare.presence, 0u);
    EXPECT_STREQ(ZelCsConfDataParserCameraTypeSetCameraNameCStr(&bare, ""), "");
    TestString out(a);
    EXPECT_TRUE(ZelCsConfDataParserCameraTypeEncode(&bare, "Cameras", "", "", ZEL_FALSE, out.get()));
    EXPECT_EQ(Written(out.str(), true), "<Cameras><InfoType>Add</InfoType><AltId>3</AltId><CameraId>cam1</CameraId>"
                                        "<CameraName></CameraName></Cameras>");
    ZelCsConfDataParserCameraTypeDestruct(&other);
    ZelCsConfDataParserCameraTypeDestruct(&bare);
    ZelCsConfDataParserCameraTypeDestruct(&cam);

    // The plain root, as the binding allows.
    ZelCsConfDataParserMessage m;
    ZelCsConfDataParserMessageConstruct(&m, "1.0.1.0", 3, ZELCSCONFDATAPARSERMESSAGETYPES_Notify, a);
    EXPECT_EQ(Encode(&m, false), "<ConfDataMessage><Version>1.0.1.0</Version><MessageId>3</MessageId>"
                                 "<MessageType>Notify</MessageType></ConfDataMessage>");
    ZelCsConfDataParserMessageDestruct(&m);
}

// Required elements missing at the end of their parent and texts matching
// no value leave no field unset: under the poisoning allocator (and under
// valgrind's memcheck in the plain build) every read is of a set value.
TEST_F(ZelCsConfDataParserTest, UninitialisedFieldsNeverRead)
{
    ZelRuntimeTestAllocator poison;
    const std::string doc = kOpen +
                            "<Version>v</Version><SubInfo></SubInfo><CameraTable><Updates><Cameras><InfoType>add</InfoType>"
                            "</Cameras></Updates></CameraTable><RouterTable><Full>true</Full><Updates><Routers>"
                            "<InfoType>Add</InfoType><RouterId>r</RouterId><VideoBlockOnJoin></VideoBlockOnJoin>"
                            "</Routers></Updates></RouterTable>" + kClose;
    // "MessageId" and "MessageType" are passed over before "SubInfo": refused.
    EXPECT_EQ(ZelCsConfDataParserMessageCreateFromXmlCStr(doc.c_str(), poison.Get()), nullptr);
    const std::string trailing = kOpen + "<Version>v</Version>" + kClose;
    ZelCsConfDataParserMessage *m = ZelCsConfDataParserMessageCreateFromXmlCStr(trailing.c_str(), poison.Get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->MessageId, 0u);
    EXPECT_EQ(m->MessageType, 0xFFFFFFFFu);
    EXPECT_EQ(Encode(m), kOpen + "<Version>v</Version><MessageId>0</MessageId><MessageType></MessageType>" + kClose);
    ZelCsConfDataParserMessageDelete(m);

    const std::string items = kOpen + kHead + "<SubInfo></SubInfo><CameraTable><Full>true</Full><Updates><Cameras>"
                              "<InfoType>add</InfoType></Cameras></Updates></CameraTable><RouterTable><Full>true</Full>"
                              "<Updates><Routers><InfoType>Add</InfoType><RouterId>r</RouterId><VideoBlockOnJoin>"
                              "</VideoBlockOnJoin></Routers></Updates></RouterTable>" + kClose;
    m = ZelCsConfDataParserMessageCreateFromXmlCStr(items.c_str(), poison.Get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelCsConfDataParserMessageGetSubInfo(m)->Activate, 0);
    const ZelCsConfDataParserCameraType *cam = ZelCsConfDataParserMessageGetCameraTable(m)->Updates.Cameras.begin;
    EXPECT_EQ(cam->InfoType, 0xFFFFFFFFu);
    EXPECT_STREQ(ZelCsConfDataParserCameraTypeGetAltIdCStr(cam), "");
    const ZelCsConfDataParserOnJoinRequestType *req = ZelCsConfDataParserRouterTypeGetVideoBlockOnJoin(
        ZelCsConfDataParserMessageGetRouterTable(m)->Updates.Routers.begin);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->Indication, 0xFFFFFFFFu);
    EXPECT_EQ(req->Age, 0);
    std::string again = Encode(m);
    EXPECT_NE(again.find("<VideoBlockOnJoin><Indication></Indication><Age>0</Age></VideoBlockOnJoin>"), std::string::npos);
    ZelCsConfDataParserMessageDelete(m);
    EXPECT_EQ(poison.Outstanding(), 0);
}

}  // namespace
