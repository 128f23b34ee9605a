// The application-control schema binding: golden documents written byte for
// byte, every written document judged by xmllint against the generated XML
// Schema and read back by Python's ElementTree, a fixture of each message kind
// read into its records and written back unchanged, the reading rules, the
// schema table's census, and every allocation failing in turn.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "Ycap20Enumerations.h"
#include "YCAP20Schema.h"
#include "ZelProtocolConstants.h"

namespace {

// Only the root carries the prefix. Its children are written without one, so the paths given to
// ElementTree below name them plainly, as in Response/RequestID. The namespace macro is a string
// literal joined in at compile time.
const std::string kOpen = "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\">";
const std::string kClose = "</YCAP20:Root>";

// Shared ground for the binding tests: one counting allocator feeds the records, and the helpers
// wrap a body in its outer records, write it, parse it and judge it. A test has to destruct each
// record it constructs and delete each message it parses, or TearDown fails it.
class Ycap20Test : public SignalingTest
{
protected:
    void TearDown() override
    {
        // The base teardown runs first, so a block counts as leaked only if it is still held after
        // the base class has finished.
        SignalingTest::TearDown();
        EXPECT_EQ(alloc.outstanding(), 0u);
    }

    // The message written qualified (or plain), recorded for the
    // well-formedness judge.
    std::string Write(const YCAP20Message *m, bool qualified = true)
    {
        // The output string uses the counting allocator too, so its buffer is part of the leak
        // check. It is released on return, since the caller gets a std::string.
        TestString out(a);
        EXPECT_TRUE(YCAP20RootSerialize(m, qualified ? ZEL_TRUE : ZEL_FALSE, out.get()));
        return Written(out.str());
    }

    // Returns null when the text is refused. Otherwise the caller owns the message and ends it
    // with YCAP20RootDelete. The length is passed explicitly, so an empty text arrives as length
    // 0.
    YCAP20Message *Parse(const std::string &text)
    {
        return YCAP20RootCreateFromXml(text.data(), (ZelUint32)text.size(), a);
    }

    // xmllint's complaints about the document against the generated schema;
    // empty when it validates.
    static std::string SchemaErrors(const std::string &doc)
    {
        std::string file = TempFile(doc);
        int status;
        // xmllint reports its verdict on the error stream, so that stream is joined to the output
        // that is searched below.
        std::string out = RunCommand("xmllint --noout --schema " YCAP20_TEST_XSD " " + file + " 2>&1", &status);
        unlink(file.c_str());
        // Both the word and a zero status are needed for a pass. Otherwise the tool's whole output
        // is returned, so a test that compares with "" prints the complaints when it fails.
        return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
    }

    // The message holding one alternative, written qualified.
    template <class T>
    std::string WriteAlternative(YCAP20MessageSelection *(*construct)(YCAP20MessageSelection *, const T *,
                                                                       ZelAllocator *),
                                 const T *body)
    {
        // The constructor passed in decides which alternative is filled, for example
        // YCAP20MessageSelectionConstructResponse for a response. T ties that constructor to its
        // body type, so a mismatched pair does not compile.
        YCAP20MessageSelection choice;
        EXPECT_NE(construct(&choice, body, a), nullptr);
        YCAP20Message m;
        EXPECT_NE(YCAP20MessageConstruct(&m, &choice, a), nullptr);
        std::string text = Write(&m);
        // The text is already a separate std::string, so the records can go before it is returned.
        // Message and choice are destructed one by one, and the body stays the caller's to
        // destruct.
        YCAP20MessageDestruct(&m);
        YCAP20MessageSelectionDestruct(&choice);
        return text;
    }

    // A request with the given body, written qualified.
    template <class T>
    std::string WriteRequest(ZelUint32 id,
                             YCAP20RequestSelection *(*construct)(YCAP20RequestSelection *, const T *, ZelAllocator *),
                             const T *body)
    {
        // Adds the two request levels, selection and numbered message, and leaves the outer two to
        // WriteAlternative. With id 4 and a lecture body the result is Root, Request, RequestID 4
        // and then LectureMode.
        YCAP20RequestSelection choice;
        EXPECT_NE(construct(&choice, body, a), nullptr);
        YCAP20RequestMessage request;
        EXPECT_NE(YCAP20RequestMessageConstruct(&request, id, &choice, a), nullptr);
        std::string text = WriteAlternative(YCAP20MessageSelectionConstructRequest, &request);
        YCAP20RequestMessageDestruct(&request);
        YCAP20RequestSelectionDestruct(&choice);
        return text;
    }

    // Must stay declared before a: members are initialised in declaration order, and a takes its
    // pointer from alloc.
    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

// ---------------------------------------------------------------------------
// Golden documents

TEST_F(Ycap20Test, WritesResponseWithEmptyReasonCode)
{
    YCAP20ResponseMessage r;
    ASSERT_NE(YCAP20ResponseMessageConstruct(&r, 7, YCAP20RESPONSECODETYPE_OK, a), nullptr);
    // Setting an empty reason differs from setting none: the element is written with nothing
    // between its tags. A setter that treated "" as absent would lose the element and fail the
    // golden text.
    ASSERT_NE(YCAP20ResponseMessageSetReasonCodeCStr(&r, ""), nullptr);
    std::string text = WriteAlternative(YCAP20MessageSelectionConstructResponse, &r);
    YCAP20ResponseMessageDestruct(&r);
    EXPECT_EQ(text, kOpen +
                        "<Response><RequestID>7</RequestID><ResponseCode>OK</ResponseCode>"
                        "<ReasonCode></ReasonCode></Response>" +
                        kClose);
    EXPECT_EQ(SchemaErrors(text), "");
    // Each expression is evaluated with r as the document's root and comes back as Python's repr,
    // hence the quotes inside '7'. ElementTree gives None, not an empty string, for an element
    // without text.
    EXPECT_EQ(PyRead(text, {"r.find('Response/RequestID').text", "r.find('Response/ResponseCode').text",
                            "r.find('Response/ReasonCode').text"}),
              (std::vector<std::string>{"'7'", "'OK'", "None"}));

    YCAP20Message *back = Parse(text);
    ASSERT_NE(back, nullptr);
    const YCAP20ResponseMessage *rb = YCAP20MessageGetResponse(back);
    ASSERT_NE(rb, nullptr);
    // The getters return pointers to the stored values, so a value has to be dereferenced before
    // it is compared.
    EXPECT_EQ(*YCAP20ResponseMessageGetRequestID(rb), 7u);
    EXPECT_EQ(*YCAP20ResponseMessageGetResponseCode(rb), (ZelUint32)YCAP20RESPONSECODETYPE_OK);
    EXPECT_EQ(YCAP20ResponseMessageGetChoice(rb), nullptr);  // no body: its bit stays clear
    // Writing the parsed message again must give the same bytes, which also shows that the empty
    // ReasonCode survived the reading as present.
    EXPECT_EQ(Write(back), text);
    YCAP20RootDelete(back);
}

TEST_F(Ycap20Test, WritesRemoteControlWithCameraControlAlone)
{
    // Records are built from the innermost outwards, because each constructor takes the finished
    // inner record: command, remote control, selection, indication, and last the message inside
    // WriteAlternative.
    YCAP20CameraCommandType command;
    ASSERT_NE(YCAP20CameraCommandTypeConstruct(&command, YCAP20CameraControlType_PanLeft, a), nullptr);
    YCAP20RemoteControlIndication rc;
    ASSERT_NE(YCAP20RemoteControlIndicationConstruct(&rc, &command, a), nullptr);
    YCAP20IndicationSelection choice;
    ASSERT_NE(YCAP20IndicationSelectionConstructRemoteControl(&choice, &rc, a), nullptr);
    YCAP20IndicationMessage ind;
    ASSERT_NE(YCAP20IndicationMessageConstructCStr(&ind, "scxp:a@example.com", "scxp:b@example.com", 3, &choice, a),
              nullptr);
    std::string text = WriteAlternative(YCAP20MessageSelectionConstructIndication, &ind);
    // Each level is destructed on its own, in the reverse order of construction. Wrapping a record
    // in an outer one does not relieve the test of ending the inner one.
    YCAP20IndicationMessageDestruct(&ind);
    YCAP20IndicationSelectionDestruct(&choice);
    YCAP20RemoteControlIndicationDestruct(&rc);
    YCAP20CameraCommandTypeDestruct(&command);
    EXPECT_EQ(text, kOpen +
                        "<Indication><SourceUri>scxp:a@example.com</SourceUri>"
                        "<DestinationUri>scxp:b@example.com</DestinationUri><IndicationID>3</IndicationID>"
                        "<RemoteControl><CameraCommand><CameraContol>PanLeft</CameraContol></CameraCommand>"
                        "</RemoteControl></Indication>" +
                        kClose);
    EXPECT_EQ(SchemaErrors(text), "");
    // The child count of 1 shows that the command's optional id and data, which were not set,
    // leave no empty elements behind.
    EXPECT_EQ(PyRead(text, {"r.find('Indication/RemoteControl/CameraCommand/CameraContol').text",
                            "len(r.find('Indication/RemoteControl/CameraCommand'))"}),
              (std::vector<std::string>{"'PanLeft'", "1"}));
}

TEST_F(Ycap20Test, WritesLectureStatusWithAttributeOnly)
{
    YCAP20LectureStatusUpdateType status;
    ASSERT_NE(YCAP20LectureStatusUpdateTypeConstructDefault(&status, a), nullptr);
    // Only the attribute is set. The value 1 must come out as the word true on the start tag, and
    // the element keeps separate start and end tags although it has no content.
    ASSERT_NE(YCAP20LectureStatusUpdateTypeSetMuteAudio(&status, 1), nullptr);
    YCAP20LectureModeRequestSelection lm;
    ASSERT_NE(YCAP20LectureModeRequestSelectionConstructLectureStatusUpdate(&lm, &status, a), nullptr);
    YCAP20LectureModeRequest body;
    ASSERT_NE(YCAP20LectureModeRequestConstruct(&body, &lm, a), nullptr);
    std::string text = WriteRequest(4, YCAP20RequestSelectionConstructLectureMode, &body);
    YCAP20LectureModeRequestDestruct(&body);
    YCAP20LectureModeRequestSelectionDestruct(&lm);
    YCAP20LectureStatusUpdateTypeDestruct(&status);
    EXPECT_EQ(text, kOpen +
                        "<Request><RequestID>4</RequestID><LectureMode>"
                        "<LectureStatusUpdate muteAudio=\"true\"></LectureStatusUpdate></LectureMode></Request>" +
                        kClose);
    EXPECT_EQ(SchemaErrors(text), "");
    EXPECT_EQ(PyRead(text, {"r.find('Request/LectureMode/LectureStatusUpdate').get('muteAudio')"}),
              (std::vector<std::string>{"'true'"}));

    YCAP20Message *back = Parse(text);
    ASSERT_NE(back, nullptr);
    // The chain goes down one level per call: message, request, its choice, lecture mode, its
    // choice, status. The selection getters answer only for the alternative that is held, so each
    // name here has to match the document.
    const YCAP20LectureStatusUpdateType *sb = YCAP20LectureModeRequestSelectionGetLectureStatusUpdate(
        YCAP20LectureModeRequestGetChoice(YCAP20RequestSelectionGetLectureMode(
            YCAP20RequestMessageGetChoice(YCAP20MessageGetRequest(back)))));
    ASSERT_NE(sb, nullptr);
    // An optional field's getter returns null when the field is absent, so presence is asserted
    // before the value is read. The Lecture field, missing from the document, shows the null case
    // below.
    ASSERT_NE(YCAP20LectureStatusUpdateTypeGetMuteAudio(sb), nullptr);
    EXPECT_EQ(*YCAP20LectureStatusUpdateTypeGetMuteAudio(sb), 1);
    EXPECT_EQ(YCAP20LectureStatusUpdateTypeGetLecture(sb), nullptr);
    YCAP20RootDelete(back);
}

TEST_F(Ycap20Test, WritesRequestWithoutBodyAndEmptyRoot)
{
    // Neither is a valid document (the body and the message are required),
    // so xmllint judges only that they are well formed.
    YCAP20RequestSelection none;
    // A default selection holds no alternative. The request constructor still accepts it, and the
    // writer then puts nothing after RequestID.
    YCAP20RequestSelectionConstructDefault(&none, a);
    YCAP20RequestMessage request;
    ASSERT_NE(YCAP20RequestMessageConstruct(&request, 5, &none, a), nullptr);
    EXPECT_EQ(WriteAlternative(YCAP20MessageSelectionConstructRequest, &request),
              kOpen + "<Request><RequestID>5</RequestID></Request>" + kClose);
    YCAP20RequestMessageDestruct(&request);
    YCAP20RequestSelectionDestruct(&none);
    // 0 is the selector of an empty selection and 14 is no request kind either. The name function
    // answers both with a fixed text rather than null, so its result can be printed without a
    // check.
    EXPECT_STREQ(YCAP20RequestSelectionGetSelectionName(0), "Unknown enum");
    EXPECT_STREQ(YCAP20RequestSelectionGetSelectionName(14), "Unknown enum");
    EXPECT_STREQ(YCAP20RequestSelectionGetSelectionName(YCAP20REQUESTSELECTION_bindUser),
                 "YCAP20REQUESTSELECTION_bindUser");
    EXPECT_STREQ(YCAP20ResponseSelectionGetSelectionName(YCAP20RESPONSESELECTION_serverEventNotifyResponse),
                 "YCAP20RESPONSESELECTION_serverEventNotifyResponse");

    YCAP20Message empty;
    YCAP20MessageConstructDefault(&empty, a);
    // With no message inside, the root's tags are all that remains. The plain form differs from
    // the qualified one in dropping both the prefix and the namespace declaration.
    EXPECT_EQ(Write(&empty), kOpen + kClose);
    EXPECT_EQ(Write(&empty, false), "<Root></Root>");
    YCAP20MessageDestruct(&empty);
}

TEST_F(Ycap20Test, WritesTransferWithoutRoomPinAndSignedMaxParticipants)
{
    YCAP20TransferParticipantRequestGroup g;
    // The short constructor takes only the two required fields. RoomPIN stays unset, and the
    // golden text below has no element for it rather than an empty one.
    ASSERT_NE(YCAP20TransferParticipantRequestGroupConstructCStr(&g, "G1", "300", a), nullptr);
    YCAP20TransferParticipantRequest transfer;
    ASSERT_NE(YCAP20TransferParticipantRequestConstruct(&transfer, &g, a), nullptr);
    std::string text = WriteRequest(8, YCAP20RequestSelectionConstructTransferParticipant, &transfer);
    YCAP20TransferParticipantRequestDestruct(&transfer);
    YCAP20TransferParticipantRequestGroupDestruct(&g);
    EXPECT_EQ(text, kOpen +
                        "<Request><RequestID>8</RequestID><TransferParticipant><EndpointGuid>G1</EndpointGuid>"
                        "<ToExtension>300</ToExtension></TransferParticipant></Request>" +
                        kClose);
    EXPECT_EQ(SchemaErrors(text), "");

    // -1 needs a signed field. Read as unsigned it would be written back as 4294967295, and the
    // round trip at the end of the test would fail.
    const std::string layout = kOpen +
                               "<Request><RequestID>9</RequestID><SetLayout><EndpointGuid>G2</EndpointGuid>"
                               "<MaxParticipants>-1</MaxParticipants></SetLayout></Request>" +
                               kClose;
    YCAP20Message *m = Parse(layout);
    ASSERT_NE(m, nullptr);
    const YCAP20SetLayoutRequestGroup *sg = YCAP20SetLayoutRequestGetGroup(
        YCAP20RequestSelectionGetSetLayout(YCAP20RequestMessageGetChoice(YCAP20MessageGetRequest(m))));
    ASSERT_NE(sg, nullptr);
    ASSERT_NE(YCAP20SetLayoutRequestGroupGetMaxParticipants(sg), nullptr);
    EXPECT_EQ(*YCAP20SetLayoutRequestGroupGetMaxParticipants(sg), -1);
    // Layout is absent in the document, so its getter returns null, and the writer must not invent
    // an element for it.
    EXPECT_EQ(YCAP20SetLayoutRequestGroupGetLayout(sg), nullptr);
    std::string back = Write(m);
    EXPECT_EQ(back, layout);
    EXPECT_EQ(SchemaErrors(back), "");
    YCAP20RootDelete(m);
}

TEST_F(Ycap20Test, KeepsExtensionContentInOrder)
{
    const std::string text = kOpen +
                             "<Extension><Note>a &amp; b</Note><x:Flag xmlns:x=\"urn:example:x\" level=\"2\"></x:Flag>"
                             "<Deep><Inner>x</Inner></Deep></Extension>" +
                             kClose;
    YCAP20Message *m = Parse(text);
    ASSERT_NE(m, nullptr);
    // Extension content is kept as one string of markup per child element, in document order,
    // instead of being split into fields.
    const ZelVector_ZelString *items = YCAP20ExtensionMessageGetUnparsed(YCAP20MessageGetExtension(m));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->end - items->begin, 3);
    // The entity stays escaped in the stored text, so the writer has to copy these items out as
    // they are. Escaping them again would turn &amp; into &amp;amp; and break the round trip.
    EXPECT_EQ(Str(&items->begin[0]), "<Note>a &amp; b</Note>");
    EXPECT_EQ(Str(&items->begin[1]), "<x:Flag xmlns:x=\"urn:example:x\" level=\"2\"></x:Flag>");
    EXPECT_EQ(Str(&items->begin[2]), "<Deep><Inner>x</Inner></Deep>");
    std::string back = Write(m);
    EXPECT_EQ(back, text);
    EXPECT_EQ(SchemaErrors(back), "");
    // ElementTree writes a namespaced tag as {uri}name. The middle child must keep its own
    // namespace, while its neighbours, which have no prefix, stay in none.
    EXPECT_EQ(PyRead(back, {"[c.tag for c in r.find('Extension')]"}),
              (std::vector<std::string>{"['Note', '{urn:example:x}Flag', 'Deep']"}));
    YCAP20RootDelete(m);

    // Built through the setter, the same texts give the same document.
    ZelVector_ZelString texts;
    ZelVector_ZelStringConstructDefault(&texts, a);
    for (const char *t : {"<Note>a &amp; b</Note>", "<x:Flag xmlns:x=\"urn:example:x\" level=\"2\"></x:Flag>",
                          "<Deep><Inner>x</Inner></Deep>"})
    {
        // s ends with each turn of the loop while the list is used after it, so the list has to
        // hold text of its own.
        TestString s(a, t);
        ASSERT_TRUE(ZelVector_ZelStringPushBack(&texts, s.get()));
    }
    YCAP20ExtensionMessage ext;
    YCAP20ExtensionMessageConstructDefault(&ext, a);
    // The setter takes ready markup, the same form the parser stores, so a message built by hand
    // and a parsed one write the same bytes.
    ASSERT_NE(YCAP20ExtensionMessageSetUnparsedWithString_(&ext, &texts), nullptr);
    EXPECT_EQ(WriteAlternative(YCAP20MessageSelectionConstructExtension, &ext), text);
    YCAP20ExtensionMessageDestruct(&ext);
    ZelVector_ZelStringDestruct(&texts);
}

// ---------------------------------------------------------------------------
// One fixture of each kind: read into the expected record, written back
// unchanged, valid against the schema, and read the same by ElementTree.

struct KindCase
{
    // Only what stands between the root's tags; the loop adds kOpen and kClose. It must be spelled
    // exactly as the writer would, with the fields in schema order and paired tags for empty
    // elements, because the written text is compared byte for byte.
    const char *body;
    ZelUint32 message;                                         // the message alternative
    std::function<ZelUint32(const YCAP20Message *)> kind;      // the body's selector
    ZelUint32 expectedKind;
    std::function<std::string(const YCAP20Message *)> field;   // one value of the body, from the record
    // A Python expression that must yield a string, since its repr is compared with the field's
    // text in single quotes. A bare number or None would carry no quotes and fail.
    const char *pyField;                                       // the same value, read by ElementTree
};

// Valid only for a message that holds a request, which is why the loop checks the message
// alternative first.
ZelUint32 RequestKind(const YCAP20Message *m)
{
    return YCAP20RequestSelectionGetSelection(YCAP20RequestMessageGetChoice(YCAP20MessageGetRequest(m)));
}
ZelUint32 ResponseKind(const YCAP20Message *m)
{
    // A response may have no body, and its choice is then a null pointer. That is reported as 0,
    // the selector of an empty selection, instead of being dereferenced.
    const YCAP20ResponseSelection *c = YCAP20ResponseMessageGetChoice(YCAP20MessageGetResponse(m));
    return c != nullptr ? YCAP20ResponseSelectionGetSelection(c) : 0;
}
const YCAP20RequestSelection *Req(const YCAP20Message *m)
{
    return YCAP20RequestMessageGetChoice(YCAP20MessageGetRequest(m));
}
std::string Text(const char *s)
{
    // A std::string must not be built from a null pointer, so an absent field becomes a visible
    // word and the comparison fails with a readable message.
    return s != nullptr ? s : "None";
}
std::string Number(long long v)
{
    // long long holds the signed and unsigned 32-bit fields as well as the pointer differences
    // used as list lengths.
    return std::to_string(v);
}

TEST_F(Ycap20Test, ReadsAndWritesEveryMessageKind)
{
    // Each row picks one value deep inside its body, so a row passes only if the nested records
    // were filled and not merely the selector. To add a kind, give the fixture, both selectors and
    // the same value read in two ways.
    const std::vector<KindCase> cases = {
        {"<Request><RequestID>1</RequestID><BindUser><Username>alice</Username><Challenge>c1</Challenge>"
         "<UserProfile><DisplayName>Alice &amp; &lt;Bob></DisplayName><Language>en</Language><BitrateLimits>"
         "<BitrateLimit><MediaChannel><MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
         "<Bitrate>512</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio</MediaType>"
         "<MediaSource>Local</MediaSource></MediaChannel></BitrateLimit></BitrateLimits><DSCPValues>"
         "<Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46</MediaAudio><MediaData>18</MediaData>"
         "<OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_bindUser,
         [](const YCAP20Message *m) {
             // This row joins four values into "Alice & <Bob>|2|512|16": the unescaped name, the
             // number of bitrate limits, the first limit's rate and the OAM value. The second
             // limit has no Bitrate, so only the first one's pointer is dereferenced.
             const YCAP20UserProfileType *p = YCAP20BindUserRequestGetUserProfile(YCAP20RequestSelectionGetBindUser(Req(m)));
             const ZelVector_YCAP20BitrateLimitType *l =
                 YCAP20BirrateLimitSetGetBitrateLimit(YCAP20UserProfileTypeGetBitrateLimits(p));
             return Text(YCAP20UserProfileTypeGetDisplayNameCStr(p)) + "|" + Number(l->end - l->begin) + "|" +
                    Number(*YCAP20BitrateLimitTypeGetBitrate(&l->begin[0])) + "|" +
                    Number(*YCAP20DSCPValueSetGetOAM(YCAP20UserProfileTypeGetDSCPValues(p)));
         },
         "'|'.join([r.find('Request/BindUser/UserProfile/DisplayName').text, "
         "str(len(r.findall('Request/BindUser/UserProfile/BitrateLimits/BitrateLimit'))), "
         "r.find('Request/BindUser/UserProfile/BitrateLimits/BitrateLimit/Bitrate').text, "
         "r.find('Request/BindUser/UserProfile/DSCPValues/OAM').text])"},
        {"<Request><RequestID>2</RequestID><BindUserAck><bindSuccess>true</bindSuccess></BindUserAck></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_bindUserAck,
         [](const YCAP20Message *m) {
             // The record holds a number, so it is turned back into the word that the document
             // uses and that ElementTree returns.
             return std::string(*YCAP20BindUserAckRequestGetBindSuccess(YCAP20RequestSelectionGetBindUserAck(Req(m)))
                                    ? "true"
                                    : "false");
         },
         "r.find('Request/BindUserAck/bindSuccess').text"},
        {"<Request><RequestID>3</RequestID><UnbindUser><reason>bye</reason></UnbindUser></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_unbindUser,
         [](const YCAP20Message *m) {
             return Text(YCAP20UnbindUserRequestGetReasonCStr(YCAP20RequestSelectionGetUnbindUser(Req(m))));
         },
         "r.find('Request/UnbindUser/reason').text"},
        {"<Request><RequestID>4</RequestID><MediaControl><Command>Mute</Command><MediaChannel>"
         "<MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel><MediaChannel>"
         "<MediaType>Video</MediaType><MediaSource>Remote</MediaSource></MediaChannel></MediaControl></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_mediaControl,
         [](const YCAP20Message *m) {
             // Gives "Mute|Remote". The source is taken from the second channel, so the row also
             // shows that a repeated element fills a list in order instead of overwriting one
             // record.
             const YCAP20MediaControlRequest *mc = YCAP20RequestSelectionGetMediaControl(Req(m));
             const ZelVector_YCAP20MediaChannelType *ch = YCAP20MediaControlRequestGetMediaChannel(mc);
             return Text(YCAP20MediaControlCommandTypeGetName(*YCAP20MediaControlRequestGetCommand(mc))) + "|" +
                    Text(YCAP20MediaSourceTypeGetName(ch->begin[1].MediaSource));
         },
         "r.find('Request/MediaControl/Command').text + '|' + "
         "r.findall('Request/MediaControl/MediaChannel')[1].find('MediaSource').text"},
        {"<Request><RequestID>5</RequestID><Keypress><KeyExtension>Remote</KeyExtension><KeyCode>35</KeyCode>"
         "</Keypress></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_keypress,
         [](const YCAP20Message *m) {
             return Number(*YCAP20KeypressRequestGetKeyCode(YCAP20RequestSelectionGetKeypress(Req(m))));
         },
         "r.find('Request/Keypress/KeyCode').text"},
        {"<Request><RequestID>6</RequestID><EventNotify><ResourceIdentifer>scxp:room@example.com</ResourceIdentifer>"
         "<FeccEndpointUpdate><FeccEndpointUri>scxp:a@example.com</FeccEndpointUri>"
         "<FeccEndpointUri>scxp:b@example.com</FeccEndpointUri></FeccEndpointUpdate></EventNotify></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_eventNotify,
         [](const YCAP20Message *m) {
             // The second of the two addresses is read, for the same reason: an element that
             // repeats must land in the list at its own position.
             const ZelVector_ZelString *uris = YCAP20FeccEndpointListTypeGetFeccEndpointUri(
                 YCAP20EventNotifyRequestSelectionGetFeccEndpointUpdate(
                     YCAP20EventNotifyRequestGetChoice(YCAP20RequestSelectionGetEventNotify(Req(m)))));
             return Text(ZelStringCStr(&uris->begin[1]));
         },
         "r.findall('Request/EventNotify/FeccEndpointUpdate/FeccEndpointUri')[1].text"},
        {"<Request><RequestID>7</RequestID><EventSubscribe><EventType>FeccEndpointUpdate</EventType>"
         "<Subscribe>true</Subscribe></EventSubscribe></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_eventSubscribe,
         [](const YCAP20Message *m) {
             // The enumeration value goes back through its name table, so the comparison covers
             // the mapping from word to value and from value to word.
             return Text(YCAP20EventNotifyTypeGetName(
                 *YCAP20EventSubscribeRequestGetEventType(YCAP20RequestSelectionGetEventSubscribe(Req(m)))));
         },
         "r.find('Request/EventSubscribe/EventType').text"},
        {"<Request><RequestID>8</RequestID><PublishCapabilities><ControllableCameraCapability><ControllableCamera>"
         "<CameraIdentifier>cam0</CameraIdentifier></ControllableCamera></ControllableCameraCapability>"
         "</PublishCapabilities></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_publishCapabilities,
         [](const YCAP20Message *m) {
             const ZelVector_YCAP20ControllableCameraType *cams =
                 YCAP20ControllableCameraCapabilityTypeGetControllableCamera(
                     YCAP20PublishRequestSelectionGetControllableCameraCapability(
                         YCAP20PublishRequestGetChoice(YCAP20RequestSelectionGetPublishCapabilities(Req(m)))));
             return Text(YCAP20ControllableCameraTypeGetCameraIdentifierCStr(&cams->begin[0]));
         },
         "r.find('Request/PublishCapabilities/ControllableCameraCapability/ControllableCamera/CameraIdentifier').text"},
        {"<Request><RequestID>9</RequestID><ServerEventNotify><ServerConferenceInfoUpdate><FullInfo>true</FullInfo>"
         "<RecordersAdded>false</RecordersAdded><RecorderCount>1</RecorderCount><WebcastersAdded>true</WebcastersAdded>"
         "<WebcastCount>2</WebcastCount></ServerConferenceInfoUpdate></ServerEventNotify></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_serverEventNotify,
         [](const YCAP20Message *m) {
             return Number(*YCAP20ServerConferenceInfoUpdateTypeGetWebcastCount(
                 YCAP20ServerEventNotifyRequestGetServerConferenceInfoUpdate(
                     YCAP20RequestSelectionGetServerEventNotify(Req(m)))));
         },
         "r.find('Request/ServerEventNotify/ServerConferenceInfoUpdate/WebcastCount').text"},
        {"<Request><RequestID>10</RequestID><LectureMode><UserStatusUpdate><HandDismissedNotification>"
         "<Description>later</Description></HandDismissedNotification></UserStatusUpdate></LectureMode></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_lectureMode,
         [](const YCAP20Message *m) {
             // Two choices are nested here: the request's choice selects lecture mode, and the
             // lecture mode's own choice selects the user status.
             return Text(YCAP20HandDismissedNotificationGetDescriptionCStr(
                 YCAP20UserStatusUpdateTypeGetHandDismissedNotification(YCAP20LectureModeRequestSelectionGetUserStatusUpdate(
                     YCAP20LectureModeRequestGetChoice(YCAP20RequestSelectionGetLectureMode(Req(m)))))));
         },
         "r.find('Request/LectureMode/UserStatusUpdate/HandDismissedNotification/Description').text"},
        {"<Request><RequestID>11</RequestID><JoinToLegacy><Token>t</Token><Prefix>9</Prefix>"
         "<FromUserName>alice</FromUserName><FromExtNumber>100</FromExtNumber><ToExtension>200</ToExtension>"
         "<EndpointGuid>G1</EndpointGuid></JoinToLegacy></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_joinToLegacy,
         [](const YCAP20Message *m) {
             return Text(YCAP20JoinToLegacyRequestGroupGetFromExtNumberCStr(
                 YCAP20JoinToLegacyRequestGetGroup(YCAP20RequestSelectionGetJoinToLegacy(Req(m)))));
         },
         "r.find('Request/JoinToLegacy/FromExtNumber').text"},
        {"<Request><RequestID>12</RequestID><TransferParticipant><EndpointGuid>G1</EndpointGuid>"
         "<ToExtension>300</ToExtension><RoomPIN>1234</RoomPIN></TransferParticipant></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_transferParticipant,
         [](const YCAP20Message *m) {
             return Text(YCAP20TransferParticipantRequestGroupGetRoomPINCStr(
                 YCAP20TransferParticipantRequestGetGroup(YCAP20RequestSelectionGetTransferParticipant(Req(m)))));
         },
         "r.find('Request/TransferParticipant/RoomPIN').text"},
        {"<Request><RequestID>13</RequestID><SetLayout><EndpointGuid>G1</EndpointGuid><Layout>grid</Layout>"
         "<MaxParticipants>16</MaxParticipants></SetLayout></Request>",
         YCAP20MESSAGESELECTION_request, RequestKind, YCAP20REQUESTSELECTION_setLayout,
         [](const YCAP20Message *m) {
             return Text(YCAP20SetLayoutRequestGroupGetLayoutCStr(
                 YCAP20SetLayoutRequestGetGroup(YCAP20RequestSelectionGetSetLayout(Req(m)))));
         },
         "r.find('Request/SetLayout/Layout').text"},
        {"<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode><BindUser>"
         "<ChallengeResponse>r1</ChallengeResponse></BindUser></Response>",
         YCAP20MESSAGESELECTION_response, ResponseKind, YCAP20RESPONSESELECTION_bindUser,
         [](const YCAP20Message *m) {
             return Text(YCAP20BindUserResponseGetChallengeResponseCStr(YCAP20ResponseSelectionGetBindUser(
                 YCAP20ResponseMessageGetChoice(YCAP20MessageGetResponse(m)))));
         },
         "r.find('Response/BindUser/ChallengeResponse').text"},
        {"<Response><RequestID>8</RequestID><ResponseCode>Error</ResponseCode><ReasonCode>404</ReasonCode>"
         "<ReasonText>no camera</ReasonText><EndpointCapabilities></EndpointCapabilities></Response>",
         YCAP20MESSAGESELECTION_response, ResponseKind, YCAP20RESPONSESELECTION_endpointCapabilities,
         [](const YCAP20Message *m) {
             // The body element is empty, so the compared value comes from the response around it.
             // The kind check in the loop still proves that the empty element selected its
             // alternative.
             return Text(YCAP20ResponseMessageGetReasonTextCStr(YCAP20MessageGetResponse(m)));
         },
         "r.find('Response/ReasonText').text"},
        {"<Response><RequestID>9</RequestID><ResponseCode>OK</ResponseCode>"
         "<ServerEventNotifyResponse></ServerEventNotifyResponse></Response>",
         YCAP20MESSAGESELECTION_response, ResponseKind, YCAP20RESPONSESELECTION_serverEventNotifyResponse,
         [](const YCAP20Message *m) {
             return Text(YCAP20ResponseCodeTypeGetName(*YCAP20ResponseMessageGetResponseCode(YCAP20MessageGetResponse(m))));
         },
         "r.find('Response/ResponseCode').text"},
        {"<Indication><SourceUri>scxp:a@example.com</SourceUri><DestinationUri>scxp:b@example.com</DestinationUri>"
         "<IndicationID>12</IndicationID><RemoteControl><CameraCommand><CameraContol>ViscaCommand</CameraContol>"
         "<CameraCommandId>cam0</CameraCommandId><CameraCommandData>8101060103</CameraCommandData></CameraCommand>"
         "</RemoteControl></Indication>",
         YCAP20MESSAGESELECTION_indication,
         [](const YCAP20Message *m) {
             return YCAP20IndicationSelectionGetSelection(YCAP20IndicationMessageGetChoice(YCAP20MessageGetIndication(m)));
         },
         YCAP20INDICATIONSELECTION_remoteControl,
         [](const YCAP20Message *m) {
             // Gives "ViscaCommand|8101060103". The command data is a text field, so its digits
             // are compared as characters and not converted to a number.
             const YCAP20CameraCommandType *c = YCAP20RemoteControlIndicationGetCameraCommand(
                 YCAP20IndicationSelectionGetRemoteControl(YCAP20IndicationMessageGetChoice(YCAP20MessageGetIndication(m))));
             return Text(YCAP20CameraControlTypeGetName(*YCAP20CameraCommandTypeGetCameraContol(c))) + "|" +
                    Text(YCAP20CameraCommandTypeGetCameraCommandDataCStr(c));
         },
         "r.find('Indication/RemoteControl/CameraCommand/CameraContol').text + '|' + "
         "r.find('Indication/RemoteControl/CameraCommand/CameraCommandData').text"},
    };
    for (const KindCase &c : cases)
    {
        SCOPED_TRACE(c.body);
        const std::string doc = kOpen + c.body + kClose;
        // The fixture is judged before it is parsed, so a mistake in the fixture shows up as a
        // schema complaint rather than looking like a fault of the reader.
        EXPECT_EQ(SchemaErrors(doc), "");
        YCAP20Message *m = Parse(doc);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(YCAP20MessageSelectionGetSelection(YCAP20MessageGetChoice(m)), c.message);
        EXPECT_EQ(c.kind(m), c.expectedKind);
        std::string fromRecord = c.field(m);
        std::vector<std::string> fromPython = PyRead(doc, {c.pyField});
        // The size is asserted because the next comparison indexes the first result.
        ASSERT_EQ(fromPython.size(), 1u);
        // ElementTree's value comes back as Python's repr of the text.
        EXPECT_EQ("'" + fromRecord + "'", fromPython[0]);
        // This closes the circle: since doc has been validated and the written text equals it, the
        // writer's output needs no second run of xmllint.
        EXPECT_EQ(Write(m), doc);
        YCAP20RootDelete(m);
    }
}

TEST_F(Ycap20Test, KeepsForeignElementsWithTheirNamespace)
{
    // The foreign elements stand at two levels, one inside UnbindUser and one after it in the
    // request. Each declares its own prefix, so each kept text is complete by itself and can be
    // written back in place.
    const std::string doc = kOpen +
                            "<Request><RequestID>3</RequestID><UnbindUser><reason>r</reason>"
                            "<v:Why xmlns:v=\"urn:example:v\"><v:Code>7</v:Code></v:Why></UnbindUser>"
                            "<v:Trace xmlns:v=\"urn:example:v\">t</v:Trace></Request>" +
                            kClose;
    EXPECT_EQ(SchemaErrors(doc), "");
    YCAP20Message *m = Parse(doc);
    ASSERT_NE(m, nullptr);
    std::string back = Write(m);
    EXPECT_EQ(back, doc);
    EXPECT_EQ(SchemaErrors(back), "");
    YCAP20RootDelete(m);
}

TEST_F(Ycap20Test, SchemaRefusesRequestIdZero)
{
    const std::string doc = kOpen +
                            "<Request><RequestID>0</RequestID><UnbindUser></UnbindUser></Request>" + kClose;
    // This rule belongs to the schema. The second document differs only in having 1 as its id,
    // which shows that the zero alone causes the refusal.
    EXPECT_NE(SchemaErrors(doc), "");
    EXPECT_EQ(SchemaErrors(kOpen + "<Request><RequestID>1</RequestID><UnbindUser></UnbindUser></Request>" + kClose),
              "");
}

// ---------------------------------------------------------------------------
// Reading rules

TEST_F(Ycap20Test, ReadsValuesByTheRuntimeRules)
{
    // Values are positions in the list of words: Video is 0 and Speaker is 5. A word that differs
    // only in case, or an empty one, gives all bits set, and the message is still accepted.
    struct ValueCase
    {
        const char *text;
        ZelUint32 mediaType;
    } mediaTypes[] = {{"Video", 0}, {"Speaker", 5}, {"video", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu}};
    for (const ValueCase &c : mediaTypes)
    {
        SCOPED_TRACE(c.text);
        YCAP20Message *m = Parse(kOpen + "<Request><RequestID>1</RequestID><MediaControl><Command>Pause</Command>"
                                         "<MediaChannel><MediaType>" + c.text +
                                 "</MediaType><MediaSource>Local</MediaSource></MediaChannel></MediaControl>"
                                 "</Request>" + kClose);
        ASSERT_NE(m, nullptr);
        const ZelVector_YCAP20MediaChannelType *ch =
            YCAP20MediaControlRequestGetMediaChannel(YCAP20RequestSelectionGetMediaControl(Req(m)));
        // The cast lets the unknown value, -1 as a signed number, be compared as 0xFFFFFFFF.
        EXPECT_EQ((ZelUint32)ch->begin[0].MediaType, c.mediaType);
        YCAP20RootDelete(m);
    }
    // True, true and 1 read as one. The other words tried here read as zero, even "yes", and none
    // of them makes the parser refuse the document.
    struct FlagCase
    {
        const char *text;
        ZelUint8 value;
    } flags[] = {{"True", 1}, {"true", 1}, {"1", 1}, {"0", 0}, {"yes", 0}, {"false", 0}};
    for (const FlagCase &c : flags)
    {
        SCOPED_TRACE(c.text);
        YCAP20Message *m = Parse(kOpen + "<Request><RequestID>1</RequestID><BindUserAck><bindSuccess>" + c.text +
                                 "</bindSuccess></BindUserAck></Request>" + kClose);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(*YCAP20BindUserAckRequestGetBindSuccess(YCAP20RequestSelectionGetBindUserAck(Req(m))), c.value);
        YCAP20RootDelete(m);
    }
    // Integers by the runtime's conversion: automatic base.
    YCAP20Message *m = Parse(kOpen + "<Request><RequestID>0x10</RequestID><UnbindUser></UnbindUser></Request>" + kClose);
    ASSERT_NE(m, nullptr);
    // With an automatic base the prefix 0x selects hexadecimal, so 0x10 is 16. A decimal-only
    // reader would stop at the x and give 0.
    EXPECT_EQ(*YCAP20RequestMessageGetRequestID(YCAP20MessageGetRequest(m)), 16u);
    YCAP20RootDelete(m);
    // A response code that matches neither word reads unknown.
    m = Parse(kOpen + "<Response><RequestID>1</RequestID><ResponseCode>Fine</ResponseCode></Response>" + kClose);
    ASSERT_NE(m, nullptr);
    // The field is present although its word is unknown, so the getter returns a pointer to the
    // unknown value and not null.
    EXPECT_EQ((ZelUint32)*YCAP20ResponseMessageGetResponseCode(YCAP20MessageGetResponse(m)), 0xFFFFFFFFu);
    YCAP20RootDelete(m);
}

TEST_F(Ycap20Test, ReadsRootForms)
{
    // Unqualified reads like qualified.
    YCAP20Message *m = Parse("<Root><Response><RequestID>3</RequestID><ResponseCode>Error</ResponseCode></Response></Root>");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*YCAP20ResponseMessageGetResponseCode(YCAP20MessageGetResponse(m)),
              (ZelUint32)YCAP20RESPONSECODETYPE_Error);
    YCAP20RootDelete(m);

    // Keep the order: the log check after the loop uses entry 4, the document with the Extra
    // element. The last two entries are an empty text and a root that is never closed.
    const char *refused[] = {
        // Two messages in one root.
        "<Root><Request><RequestID>1</RequestID><UnbindUser></UnbindUser></Request>"
        "<Response><RequestID>1</RequestID><ResponseCode>OK</ResponseCode></Response></Root>",
        // Another root name.
        "<Message><Extension></Extension></Message>",
        // A media control without a channel.
        "<Root><Request><RequestID>1</RequestID><MediaControl><Command>Mute</Command></MediaControl></Request></Root>",
        // A request whose body is none of the kinds.
        "<Root><Request><RequestID>1</RequestID><Bogus></Bogus></Request></Root>",
        // An undeclared element where the type keeps no unparsed content.
        "<Root><Indication><SourceUri>a</SourceUri><DestinationUri>b</DestinationUri><IndicationID>1</IndicationID>"
        "<RemoteControl><CameraCommand><CameraContol>ZoomIn</CameraContol></CameraCommand><Extra></Extra>"
        "</RemoteControl></Indication></Root>",
        "",
        "<Root>",
    };
    for (const char *text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(text), nullptr);
    }
    {
        // A null result alone does not tell why a document was refused. The log line ties this
        // refusal to the undeclared element, and the inner block ends the log's life before the
        // remaining calls.
        ParserLog log;
        EXPECT_EQ(Parse(refused[4]), nullptr);
        EXPECT_TRUE(log.Has("Could not find element Extra in schema")) << ::testing::PrintToString(log.lines);
    }
    EXPECT_EQ(YCAP20RootCreateFromXml(nullptr, 0, a), nullptr);
    // 13 is the exact length of the text, so the length argument is in order and the allocator is
    // the argument left out.
    EXPECT_EQ(YCAP20RootCreateFromXml("<Root></Root>", 13, nullptr), nullptr);
    EXPECT_EQ(YCAP20RootCreateFromXmlCStr(nullptr, a), nullptr);
}

TEST_F(Ycap20Test, KeepsEveryElementAfterTheFirstUndeclaredOne)
{
    // Once "unparsed" has taken an element, it takes the later siblings too,
    // also one the type declares.
    const std::string doc = kOpen +
                            "<Request><RequestID>1</RequestID><UnbindUser><Other a=\"1\"><In>x</In></Other>"
                            "<reason>late</reason></UnbindUser></Request>" +
                            kClose;
    YCAP20Message *m = Parse(doc);
    ASSERT_NE(m, nullptr);
    const YCAP20UnbindUserRequest *u = YCAP20RequestSelectionGetUnbindUser(Req(m));
    // The declared reason came after Other, so it went to the unparsed list and the field itself
    // stays unset. Code that looks only at the field will not see it.
    EXPECT_EQ(YCAP20UnbindUserRequestGetReason(u), nullptr);
    const ZelVector_ZelString *kept = YCAP20UnbindUserRequestGetUnparsed(u);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->end - kept->begin, 2);
    EXPECT_EQ(Str(&kept->begin[0]), "<Other a=\"1\"><In>x</In></Other>");
    EXPECT_EQ(Str(&kept->begin[1]), "<reason>late</reason>");
    // Both elements are written from the list in their original order, so the document comes back
    // unchanged even though the declared one was not read as a field.
    EXPECT_EQ(Write(m), doc);
    YCAP20RootDelete(m);
}

// ---------------------------------------------------------------------------
// Records and their operations

TEST_F(Ycap20Test, ConstructsRecordsSoundly)
{
    // Scalars and enumerations start at zero whatever the memory held.
    YCAP20DSCPValueSet dscp;
    // Filling the memory with a non-zero pattern first makes the test fail if the default
    // constructor skips a field. Fresh stack memory could happen to be zero and hide that.
    memset(&dscp, 0xA5, sizeof dscp);
    YCAP20DSCPValueSetConstructDefault(&dscp, a);
    EXPECT_EQ(dscp.Signaling + dscp.MediaVideo + dscp.MediaAudio + dscp.MediaData + dscp.OAM, 0u);
    YCAP20MediaChannelType channel;
    memset(&channel, 0xA5, sizeof channel);
    YCAP20MediaChannelTypeConstructDefault(&channel, a);
    EXPECT_EQ(channel.MediaType, 0);
    EXPECT_EQ(channel.MediaSource, 0);

    // A required list with no items cannot be constructed.
    YCAP20MediaControlRequest mc;
    // The channel pointer is valid here and only the count is 0, so it is the count that causes
    // the refusal. After a failed construct there is nothing to destruct, and the same storage is
    // used again for the successful call below.
    EXPECT_EQ(YCAP20MediaControlRequestConstruct(&mc, YCAP20MEDIACONTROLCOMMANDTYPE_Mute, &channel, 0, a), nullptr);
    YCAP20BirrateLimitSet limits;
    EXPECT_EQ(YCAP20BirrateLimitSetConstruct(&limits, nullptr, 0, a), nullptr);
    // The same call with one item succeeds, as the counterpart to the refusal above. channel is
    // read here, so it is destructed only afterwards.
    ASSERT_NE(YCAP20MediaControlRequestConstruct(&mc, YCAP20MEDIACONTROLCOMMANDTYPE_Unmute, &channel, 1, a), nullptr);
    YCAP20MediaControlRequestDestruct(&mc);
    YCAP20MediaChannelTypeDestruct(&channel);

    // Setting an alternative twice: the selector names the last one.
    YCAP20RequestSelection s;
    YCAP20RequestSelectionConstructDefault(&s, a);
    YCAP20UnbindUserRequest unbind;
    YCAP20UnbindUserRequestConstructDefault(&unbind, a);
    // The reason gives the first alternative some text of its own, so replacing it later has
    // something to release. The count of outstanding blocks in TearDown would show it if it were
    // kept.
    YCAP20UnbindUserRequestSetReasonCStr(&unbind, "first");
    ASSERT_NE(YCAP20RequestSelectionSetUnbindUser(&s, &unbind), nullptr);
    YCAP20BindUserRequest bind;
    YCAP20BindUserRequestConstructDefault(&bind, a);
    YCAP20BindUserRequestSetUsernameCStr(&bind, "bob");
    ASSERT_NE(YCAP20RequestSelectionSetBindUser(&s, &bind), nullptr);
    EXPECT_EQ(YCAP20RequestSelectionGetSelection(&s), (ZelUint32)YCAP20REQUESTSELECTION_bindUser);
    // After the second set, the getter of the replaced alternative returns null, so a caller can
    // test the getters instead of the selector.
    EXPECT_EQ(YCAP20RequestSelectionGetUnbindUser(&s), nullptr);
    EXPECT_STREQ(YCAP20BindUserRequestGetUsernameCStr(YCAP20RequestSelectionGetBindUser(&s)), "bob");
    YCAP20BindUserRequestDestruct(&bind);
    YCAP20UnbindUserRequestDestruct(&unbind);
    YCAP20RequestSelectionDestruct(&s);
    // Destructing also resets the selector to 0, so the record reads as empty afterwards and no
    // longer names bindUser.
    EXPECT_EQ(YCAP20RequestSelectionGetSelection(&s), 0u);

    // The message's own alternative setter refuses a null message.
    YCAP20ExtensionMessage ext;
    YCAP20ExtensionMessageConstructDefault(&ext, a);
    EXPECT_EQ(YCAP20MessageSetExtension(nullptr, &ext), nullptr);
    YCAP20ExtensionMessageDestruct(&ext);
}

TEST_F(Ycap20Test, EnumerationsShareTheMappingsWords)
{
    // The word tables end with a null pointer, and a word's position is its enumeration value.
    // Walking the table therefore compares the two lookups for each value without a count written
    // down here.
    for (ZelUint32 i = 0; YCAP20MediaTypeNames[i] != nullptr; ++i)
        EXPECT_STREQ(YCAP20MediaTypeGetName((YCAP20MediaType)i), YCAP20MediaTypeNames[i]);
    for (ZelUint32 i = 0; YCAP20CameraControlTypeNames[i] != nullptr; ++i)
        EXPECT_STREQ(YCAP20CameraControlTypeGetName((YCAP20CameraControlType)i), YCAP20CameraControlTypeNames[i]);
    EXPECT_STREQ(YCAP20MediaSourceTypeGetName((YCAP20MediaSourceType)2), "Remote");
    // A value outside the table gives "ERROR!", a different text from the "Unknown enum" that the
    // selection names return.
    EXPECT_STREQ(YCAP20MediaTypeGetName((YCAP20MediaType)-1), "ERROR!");
    EXPECT_STREQ(YCAP20KeypressExtensionGetName(2), "ERROR!");

    YCAP20CameraControlType v = YCAP20CameraControlType_None;
    // Matching is exact, including case. A caller that must detect an unknown word needs to preset
    // the variable, since a failed match changes nothing.
    YCAP20CameraControlTypeParse(&v, "PanRight");
    EXPECT_EQ(v, YCAP20CameraControlType_PanRight);
    YCAP20CameraControlTypeParse(&v, "panright");  // no match leaves the value
    EXPECT_EQ(v, YCAP20CameraControlType_PanRight);

    TestString out(a);
    EXPECT_TRUE(YCAP20EventNotifyTypeAppendName(YCAP20EVENTNOTIFYTYPE_ConferenceInfoUpdate, out.get()));
    // 7 is no event type: the call returns false and adds nothing, so the string compared below
    // holds only the first name.
    EXPECT_FALSE(YCAP20EventNotifyTypeAppendName(7, out.get()));
    EXPECT_EQ(out.str(), "ConferenceInfoUpdate");
}

// ---------------------------------------------------------------------------
// The schema table

void CountParticles(const ZelXsdParticle *p, std::set<const ZelXsdParticle *> *particles,
                    std::set<const ZelXsdType *> *types, std::set<const ZelXsdAttribute *> *attributes)
{
    // The set doubles as the visited mark. insert reports false for a particle already seen, which
    // counts a shared one once and ends the recursion if the schema refers back to itself.
    if (p == nullptr || !particles->insert(p).second)
        return;
    for (ZelUint32 i = 0; i < p->childCount; ++i)
        CountParticles(p->children[i], particles, types, attributes);
    const ZelXsdType *t = p->type;
    // Types are guarded in the same way, because several elements can share one type. Its content
    // then has to be walked only once.
    if (t == nullptr || !types->insert(t).second)
        return;
    // A type may lack either kind of content; the null check at the top of the function takes care
    // of that.
    CountParticles(t->choiceContent, particles, types, attributes);
    CountParticles(t->sequenceContent, particles, types, attributes);
    for (ZelUint32 i = 0; i < t->attributeCount; ++i)
    {
        attributes->insert(t->attributes[i]);
        // An attribute's type is recorded without walking into it, since an attribute value has no
        // child elements.
        types->insert(t->attributes[i]->type);
    }
}

TEST_F(Ycap20Test, SchemaTableCensus)
{
    const ZelXsdParticle *const *schema = YCAP20GetSchema();
    ASSERT_NE(schema[0], nullptr);
    // The table is a list of root elements ended by null, and this schema has exactly one root.
    EXPECT_EQ(schema[1], nullptr);
    EXPECT_STREQ(schema[0]->name, "Root");
    std::set<const ZelXsdParticle *> particles;
    std::set<const ZelXsdType *> types;
    std::set<const ZelXsdAttribute *> attributes;
    CountParticles(schema[0], &particles, &types, &attributes);
    // The kind is used directly as an index, so the array needs a slot for every kind value that
    // occurs in the table.
    int byKind[6] = {};
    for (const ZelXsdParticle *p : particles)
        byKind[p->kind]++;
    // The four kinds below add up to this total: 143 + 45 + 7 + 3 = 198. A change to the schema
    // that adds an element has to change both the total and its kind's count.
    EXPECT_EQ(particles.size(), 198u);
    EXPECT_EQ(byKind[ZELXSD_KIND_ELEMENT], 143);
    EXPECT_EQ(byKind[ZELXSD_KIND_SEQUENCE], 45);
    EXPECT_EQ(byKind[ZELXSD_KIND_CHOICE], 7);
    EXPECT_EQ(byKind[ZELXSD_KIND_ALL], 3);
    EXPECT_EQ(attributes.size(), 1u);
    // The types reached: the schema's enumerations and records (53), and the
    // built-in ones (string, anyURI, anyType, boolean, the unsigned and the
    // signed integer).
    int schemaTypes = 0;
    // A match adds 1 and a mismatch 0. Only the first six characters are compared, so a type
    // belongs to the schema when its name starts with YCAP20.
    for (const ZelXsdType *t : types)
        schemaTypes += strncmp(t->name, "YCAP20", 6) == 0;
    EXPECT_EQ(schemaTypes, 53);
    EXPECT_EQ(types.size() - (size_t)schemaTypes, 6u);
}

// ---------------------------------------------------------------------------
// Running out of memory

TEST_F(Ycap20Test, EveryAllocationFailureIsCleanedUp)
{
    // Chosen to reach many kinds of allocation in one document: strings, nested records, a list
    // with two items, and undeclared elements kept at two levels, More in the profile and Note in
    // the request.
    const std::string doc = kOpen +
                            "<Request><RequestID>1</RequestID><BindUser><Username>alice</Username><UserProfile>"
                            "<DisplayName>Alice</DisplayName><BitrateLimits><BitrateLimit><MediaChannel>"
                            "<MediaType>Video</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
                            "<Bitrate>512</Bitrate></BitrateLimit><BitrateLimit><MediaChannel><MediaType>Audio"
                            "</MediaType><MediaSource>Local</MediaSource></MediaChannel></BitrateLimit>"
                            "</BitrateLimits><More a=\"1\">1</More></UserProfile></BindUser>"
                            "<Note>n</Note></Request>" +
                            kClose;
    // A run without failures comes first. It shows that the document parses and writes back
    // unchanged, so trouble in the runs below comes from the failing allocator.
    YCAP20Message *plain = Parse(doc);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Write(plain), doc);
    YCAP20RootDelete(plain);
    // Parse, copy, assign and write.
    EveryAllocationFails([&](ZelAllocator *fa) {
        // The callback returns true only if the whole sequence succeeded and false as soon as
        // something could not be done. In either case it must have released everything it took
        // from fa.
        YCAP20Message *m = YCAP20RootCreateFromXml(doc.data(), (ZelUint32)doc.size(), fa);
        // A failed parse returns null and leaves the caller nothing to delete.
        if (m == nullptr)
            return false;
        bool ok = true;
        YCAP20Message copy;
        if (YCAP20MessageConstructCopy(&copy, m) != nullptr)
        {
            YCAP20Message target;
            YCAP20MessageConstructDefault(&target, fa);
            // The call stands before "&& ok", so it runs even when ok is already false. Written
            // the other way round, an earlier failure would skip it.
            ok = YCAP20MessageAssign(&target, &copy) != nullptr && ok;
            ZelString out;
            ZelStringConstructDefault(&out, fa);
            // Writing goes ahead even if the assignment failed, so a target left by a failed
            // assign still has to be a record that can be written and destructed.
            ok = YCAP20RootSerialize(&target, ZEL_TRUE, &out) && ok;
            // The text is compared only after a complete run, since a failure on the way may have
            // cut it short.
            if (ok)
                ok = std::string(ZelStringCStr(&out), ZelStringLength(&out)) == doc;
            // From here on the clean-up does not depend on ok. out and target were constructed
            // regardless of what followed, and copy is known to exist in this branch.
            ZelStringDestruct(&out);
            YCAP20MessageDestruct(&target);
            YCAP20MessageDestruct(&copy);
        }
        else
        {
            // A failed copy must not be destructed, so only the failure is noted. The parsed
            // message is still deleted below.
            ok = false;
        }
        YCAP20RootDelete(m);
        return ok;
    });
    // Construction of a message from its parts.
    EveryAllocationFails([&](ZelAllocator *fa) {
        // Each constructor is tried only inside the success branch of the one before it, and each
        // destruct stands at the end of that branch. A failure at any depth therefore ends exactly
        // the levels that were built.
        YCAP20JoinToLegacyRequestGroup g;
        if (YCAP20JoinToLegacyRequestGroupConstructCStr(&g, "t", "p", "u", "n", "e", "g", fa) == nullptr)
            return false;
        bool ok = false;
        YCAP20JoinToLegacyRequest j;
        if (YCAP20JoinToLegacyRequestConstruct(&j, &g, fa) != nullptr)
        {
            YCAP20RequestSelection s;
            if (YCAP20RequestSelectionConstructJoinToLegacy(&s, &j, fa) != nullptr)
            {
                YCAP20RequestMessage r;
                if (YCAP20RequestMessageConstruct(&r, 2, &s, fa) != nullptr)
                {
                    YCAP20MessageSelection ms;
                    if (YCAP20MessageSelectionConstructRequest(&ms, &r, fa) != nullptr)
                    {
                        YCAP20Message m;
                        if (YCAP20MessageConstruct(&m, &ms, fa) != nullptr)
                        {
                            // The only place where ok becomes true: all five outer constructors
                            // have succeeded, and the request can be reached from the finished
                            // message.
                            ok = YCAP20MessageGetRequest(&m) != nullptr;
                            YCAP20MessageDestruct(&m);
                        }
                        YCAP20MessageSelectionDestruct(&ms);
                    }
                    YCAP20RequestMessageDestruct(&r);
                }
                YCAP20RequestSelectionDestruct(&s);
            }
            YCAP20JoinToLegacyRequestDestruct(&j);
        }
        // The group was constructed first and goes last. It is destructed whether or not the
        // levels above it could be built.
        YCAP20JoinToLegacyRequestGroupDestruct(&g);
        return ok;
    });
}

}  // namespace
