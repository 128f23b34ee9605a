// The portal schema's request side: the texts its records write, byte for
// byte; every request alternative written qualified, judged by xmllint against
// the generated XML Schema, read back and written again unchanged, with every
// member present and with only the required ones; the request choice's rules;
// the reading rules; and every allocation failing in turn.
#include <functional>
#include <string>
#include <vector>

#include "SignalingTestSupport.h"
#include "YcsoapSchema.h"
#include "ZelProtocolConstants.h"

namespace {

// Only the root carries the prefix and the namespace; the request elements between the two strings
// are unprefixed. Nearly all expected texts are built from this pair, so a change in how the root
// is written shows up throughout the tests.
const std::string kOpen = "<Ycsoap:soap_Body xmlns:Ycsoap=\"" ZEL_NAMESPACE_YCSOAP "\">";
const std::string kClose = "</Ycsoap:soap_Body>";

// An element holding text.
std::string E(const std::string &name, const std::string &text)
{
    // The text goes in unescaped. That lets calls nest to build whole subtrees, but a caller who
    // wants a literal ampersand or angle bracket has to pass it already escaped.
    return "<" + name + ">" + text + "</" + name + ">";
}

// A kept foreign element (the request types that keep unknown content take
// elements of other namespaces only, by the schema).
const std::string kMore = "<x:more xmlns:x=\"urn:example:x\">m<x:y></x:y></x:more>";
// The members stand in the order in which the writer emits them, because documents built from this
// string are compared byte for byte with what is written back. Moving one would break the round
// trip although it still names the same values.
const std::string kFilterFull =
    E("Filter", E("start", "1") + E("limit", "2") + E("sortBy", "s") + E("dir", "ASC") + E("EntityType", "Legacy") +
                    E("query", "q"));
const std::string kApplication = E("applicationName", "n") + E("applicationVersion", "1.0") +
                                 E("applicationOs", "os") + E("deviceModel", "d");

// Gives each test a counting allocator and the helpers that turn records into text and text into
// records. Whatever a test constructs or parses through it has to be destructed or deleted before
// the test ends, since TearDown compares the number of outstanding allocations with zero.
class PortalRequestsTest : public SignalingTest
{
protected:
    void TearDown() override
    {
        SignalingTest::TearDown();
        // A forgotten Destruct or Delete shows up here, after the test body, and not at the
        // statement that leaked. The test's local strings are already gone by then, so they do not
        // count.
        EXPECT_EQ(alloc.outstanding(), 0u);
    }

    std::string Write(const YcsoapRequests *r, bool qualified = true)
    {
        TestString out(a);
        // EXPECT is used and not ASSERT because the fatal form can only be used in functions that
        // return void. After a failed write the caller still gets whatever text was produced, and
        // its own comparison reports the difference.
        EXPECT_TRUE(YcsoapRequestsWriteXml(r, out.get(), qualified ? ZEL_TRUE : ZEL_FALSE, ZEL_FALSE));
        return Written(out.str());
    }

    YcsoapRequests *Parse(const std::string &text)
    {
        // Returns null for a refused document. Otherwise the caller owns the root and gives it
        // back with YcsoapRequestsDelete. The length is passed explicitly, so the reader gets
        // exactly the bytes of the string.
        return YcsoapRequestsCreateFromXmlBuffer(text.data(), (ZelUint32)text.size(), a);
    }

    // xmllint's complaints about the document against the generated schema;
    // empty when it validates.
    static std::string SchemaErrors(const std::string &doc)
    {
        std::string file = TempFile(doc);
        int status;
        // xmllint reports on its error stream, even its word that a file validates, so that stream
        // has to be merged into the captured output.
        std::string out = RunCommand("xmllint --noout --schema " YCSOAP_TEST_XSD " " + file + " 2>&1", &status);
        unlink(file.c_str());
        // Both signs are required, the word and exit status 0. In all other cases the captured
        // text is returned, which lets a test compare with the empty string for valid and for
        // refused documents alike.
        return out.find(" validates") != std::string::npos && status == 0 ? "" : out;
    }

    // One record written under its request element name.
    template <class T>
    std::string WriteRecord(ZelBool (*encode)(const T *, const char *, const char *, const char *, ZelBool, ZelString *),
                            const T *record, const char *name)
    {
        // T is deduced from the encoder as well as from the record, so pairing an encoder with a
        // record of another type does not compile. The element name comes from the caller, because
        // a record by itself does not fix the name it is written under.
        TestString out(a);
        EXPECT_TRUE(encode(record, name, "", "", ZEL_FALSE, out.get()));
        return Written(out.str(), true);
    }

    // Has to stay declared before the pointer below, whose initializer calls get on it; members
    // are initialized in the order of their declaration.
    ZelTextTestAllocator alloc;
    ZelAllocator *a = alloc.get();
};

// ---------------------------------------------------------------------------
// The records' texts

TEST_F(PortalRequestsTest, RecordsWriteTheirTexts)
{
    YcsoapLinkEndpointRequestParam link;
    // The constructors that copy text return null when they fail, hence the fatal assertion: the
    // calls that follow would work on a record that was never built.
    ASSERT_NE(YcsoapLinkEndpointRequestParamConstructCStr(&link, "e1", a), nullptr);
    // Enumeration members are held as numbers and written as their texts: 3 becomes W here, and 10
    // is L in the enumeration test.
    YcsoapLinkEndpointRequestParamSetClientType(&link, 3);
    EXPECT_EQ(WriteRecord(YcsoapLinkEndpointRequestParamEncode, &link, "LinkEndpointRequest"),
              "<LinkEndpointRequest><EID>e1</EID><clientType>W</clientType></LinkEndpointRequest>");
    // pak2 holding 2 is true.
    YcsoapLinkEndpointRequestParamSetPak2(&link, 2);
    EXPECT_EQ(WriteRecord(YcsoapLinkEndpointRequestParamEncode, &link, "LinkEndpointRequest"),
              "<LinkEndpointRequest><EID>e1</EID><clientType>W</clientType><pak2>true</pak2></LinkEndpointRequest>");
    YcsoapLinkEndpointRequestParamDestruct(&link);

    YcsoapJoinConferenceRequestParamChoice target;
    ASSERT_NE(YcsoapJoinConferenceRequestParamChoiceConstructExtensionCStr(&target, "1234", a), nullptr);
    YcsoapJoinConferenceRequestParam join;
    // The record takes its own copy of the choice. That is why target is destructed separately at
    // the end of this block, and why the changes made through c below do not touch it.
    ASSERT_NE(YcsoapJoinConferenceRequestParamConstruct(&join, &target, a), nullptr);
    ASSERT_NE(YcsoapJoinConferenceRequestParamSetReferenceNumberCStr(&join, "r9"), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapJoinConferenceRequestParamEncode, &join, "JoinConferenceRequest"),
              "<JoinConferenceRequest><extension>1234</extension><referenceNumber>r9</referenceNumber>"
              "</JoinConferenceRequest>");
    // Selecting conferenceID then extension leaves only extension.
    YcsoapJoinConferenceRequestParamChoice *c = YcsoapJoinConferenceRequestParamGetChoice(&join);
    // c points into join and is not a copy, so what is selected or destructed through it changes
    // what join writes next.
    ASSERT_NE(YcsoapJoinConferenceRequestParamChoiceSetConferenceIDCStr(c, "77"), nullptr);
    ASSERT_NE(YcsoapJoinConferenceRequestParamChoiceSetExtensionCStr(c, "88"), nullptr);
    EXPECT_EQ(YcsoapJoinConferenceRequestParamChoiceGetConferenceID(c), nullptr);
    EXPECT_STREQ(YcsoapJoinConferenceRequestParamChoiceGetExtensionCStr(c), "88");
    // The join choice has two alternatives, so 3 lies outside its selectors and gets the fallback
    // text instead of a null pointer.
    EXPECT_STREQ(YcsoapJoinConferenceRequestParamChoiceGetSelectionName(3), "Unknown enum");
    EXPECT_STREQ(YcsoapJoinConferenceRequestParamChoiceGetSelectionName(1),
                 "ZELXSDCHOICEYCSOAPJOINCONFERENCEREQUESTPARAM_conferenceID");
    // A present but empty PIN is an empty element; with nothing selected the
    // choice writes nothing.
    YcsoapJoinConferenceRequestParamChoiceDestruct(c);
    // The choice was destructed in place just above, yet join stays usable: a destructed choice
    // counts as one with nothing selected, so join can still be encoded and then destructed as a
    // whole.
    ASSERT_NE(YcsoapJoinConferenceRequestParamSetPINCStr(&join, ""), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapJoinConferenceRequestParamEncode, &join, "JoinConferenceRequest"),
              "<JoinConferenceRequest><PIN></PIN><referenceNumber>r9</referenceNumber></JoinConferenceRequest>");
    YcsoapJoinConferenceRequestParamDestruct(&join);
    YcsoapJoinConferenceRequestParamChoiceDestruct(&target);

    YcsoapFilterParam filter;
    YcsoapFilterParamConstruct(&filter, a);
    YcsoapSearchRequestParam search;
    ASSERT_NE(YcsoapSearchRequestParamConstruct(&search, &filter, a), nullptr);
    // Filter itself is required, so its tags are written even though none of its members is set.
    // The optional members inside leave no trace until they are given a value.
    EXPECT_EQ(WriteRecord(YcsoapSearchRequestParamEncode, &search, "SearchRequest"),
              "<SearchRequest><Filter></Filter></SearchRequest>");
    // The edits go through the getter because search holds its own filter; setting the limit on
    // the local filter would not change the text written for search.
    YcsoapFilterParamSetLimit(YcsoapSearchRequestParamGetFilter(&search), 50);
    ASSERT_NE(YcsoapFilterParamSetQueryCStr(YcsoapSearchRequestParamGetFilter(&search), "ann"), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapSearchRequestParamEncode, &search, "SearchRequest"),
              "<SearchRequest><Filter><limit>50</limit><query>ann</query></Filter></SearchRequest>");
    YcsoapSearchRequestParamDestruct(&search);
    YcsoapFilterParamDestruct(&filter);

    YcsoapPortalPrefixRequestParam prefix;
    YcsoapPortalPrefixRequestParamConstruct(&prefix, a);
    // The unset attribute is left out entirely and not written as an empty one. After the set call
    // below it appears inside the start tag.
    EXPECT_EQ(WriteRecord(YcsoapPortalPrefixRequestParamEncode, &prefix, "PortalPrefixRequest"),
              "<PortalPrefixRequest></PortalPrefixRequest>");
    ASSERT_NE(YcsoapPortalPrefixRequestParamSetUnparsedAttrCStr(&prefix, "x"), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapPortalPrefixRequestParamEncode, &prefix, "PortalPrefixRequest"),
              "<PortalPrefixRequest unparsedAttr=\"x\"></PortalPrefixRequest>");
    YcsoapPortalPrefixRequestParamDestruct(&prefix);

    YcsoapMuteAudioRequestParam mute;
    ASSERT_NE(YcsoapMuteAudioRequestParamConstructCStr(&mute, "a&b<c\"d>e'f", "p", a), nullptr);
    // In element text the ampersand, the less-than sign and the double quote are escaped, while
    // the greater-than sign and the apostrophe stay as they are. The round trip tests depend on
    // this exact choice, since they compare bytes and not meaning.
    EXPECT_EQ(WriteRecord(YcsoapMuteAudioRequestParamEncode, &mute, "MuteAudioRequest"),
              "<MuteAudioRequest><conferenceID>a&amp;b&lt;c&quot;d>e'f</conferenceID>"
              "<participantID>p</participantID></MuteAudioRequest>");
    YcsoapMuteAudioRequestParamDestruct(&mute);

    YcsoapmuteVideoServerAllRequestParam video;
    ASSERT_NE(YcsoapmuteVideoServerAllRequestParamConstructCStr(&video, "4711", 1, a), nullptr);
    // muteState is a boolean, so the 1 given above is written as true. The silenceState of the
    // next record is an integer, and the same 1 stays a digit.
    EXPECT_EQ(WriteRecord(YcsoapmuteVideoServerAllRequestParamEncode, &video, "muteVideoServerAllRequest"),
              "<muteVideoServerAllRequest><conferenceID>4711</conferenceID><muteState>true</muteState>"
              "</muteVideoServerAllRequest>");
    YcsoapmuteVideoServerAllRequestParamDestruct(&video);

    YcsoapSilenceSpeakerServerRequestParam silence;
    ASSERT_NE(YcsoapSilenceSpeakerServerRequestParamConstructCStr(&silence, "4711", 1, a), nullptr);
    // Set after construction, yet written between the two members given to the constructor: the
    // order of the output follows the schema and not the order of the calls.
    YcsoapSilenceSpeakerServerRequestParamSetParticipantID(&silence, 12);
    EXPECT_EQ(WriteRecord(YcsoapSilenceSpeakerServerRequestParamEncode, &silence, "SilenceSpeakerServerRequest"),
              "<SilenceSpeakerServerRequest><conferenceID>4711</conferenceID><participantID>12</participantID>"
              "<silenceState>1</silenceState></SilenceSpeakerServerRequest>");
    YcsoapSilenceSpeakerServerRequestParamDestruct(&silence);

    YcsoapGenerateAuthTokenRequestParam token;
    ASSERT_NE(YcsoapGenerateAuthTokenRequestParamConstructCStr(&token, 3600, "e1", a), nullptr);
    EXPECT_EQ(WriteRecord(YcsoapGenerateAuthTokenRequestParamEncode, &token, "GenerateAuthTokenRequest"),
              "<GenerateAuthTokenRequest><validityTime>3600</validityTime><endpointId>e1</endpointId>"
              "</GenerateAuthTokenRequest>");
    YcsoapGenerateAuthTokenRequestParamDestruct(&token);

    // The empty types write their tags only; the older writer name gives the same.
    YcsoapLogInGuestRequestParam guest;
    YcsoapLogInGuestRequestParamConstruct(&guest, a);
    TestString out(a);
    EXPECT_TRUE(YcsoapLogInGuestRequestParamSerialize(&guest, "LogInGuestRequest", out.get()));
    EXPECT_EQ(out.str(), "<LogInGuestRequest></LogInGuestRequest>");
    YcsoapLogInGuestRequestParamDestruct(&guest);

    // The root, unqualified.
    YcsoapLogInTypeRequestParam type;
    YcsoapLogInTypeRequestParamConstruct(&type, a);
    YcsoapRequests root;
    ASSERT_NE(YcsoapRequestsConstructLogInTypeRequest(&root, &type, a), nullptr);
    // For a whole root the caller passes no element names. The root name is fixed, and the inner
    // name follows from the alternative that is selected.
    EXPECT_EQ(Write(&root, false), "<soap_Body><LogInTypeRequest></LogInTypeRequest></soap_Body>");
    YcsoapRequestsDestruct(&root);
    YcsoapLogInTypeRequestParamDestruct(&type);
}

TEST_F(PortalRequestsTest, EnumerationsNameTheirValues)
{
    EXPECT_STREQ(YcsoapClientTypeEnumToCStr(10), "L");
    // These tables are indexed from zero, and the first number past the end gives the error text:
    // client types end at 10, the endpoint feature has the single value 0, and entity types end at
    // 2.
    EXPECT_STREQ(YcsoapClientTypeEnumGetName(11), "ERROR!");
    EXPECT_STREQ(YcsoapEndpointFeatureNameEnumGetName(1), "ERROR!");
    EXPECT_STREQ(YcsoapEntityTypeEnumGetName(0xFFFFFFFFu), "ERROR!");
    // Starts at a known value so that a parse which leaves its target alone can be told from one
    // that stores something. Reading a document behaves differently: there an unknown text is
    // stored as 0xFFFFFFFF, as a later test shows.
    YcsoapSortDirEnum dir = 0;
    YcsoapSortDirEnumParse(&dir, "asc");  // letter case counts: unchanged
    EXPECT_EQ(dir, 0u);
    YcsoapSortDirEnumConvXml2C(&dir, "ASC");
    EXPECT_EQ(dir, 1u);
    TestString out(a);
    // Besides returning false, the refused value must add nothing to the string; the final
    // comparison would otherwise find more than Legacy.
    EXPECT_FALSE(YcsoapEntityTypeEnumAppendName(3, out.get()));
    EXPECT_TRUE(YcsoapEntityTypeEnumAppend(2, out.get()));
    EXPECT_EQ(out.str(), "Legacy");
}

// ---------------------------------------------------------------------------
// Every alternative

struct Alternative
{
    // The number the choice reports for this alternative, from 1 to 72. Zero is left for a choice
    // with nothing selected.
    ZelUint32 selector;
    // Kept apart from the function name because the two can differ in their first letter: selector
    // 51 is read as getLoginAndWelcomeBannerRequest but reached through functions spelled with a
    // capital G.
    const char *element;
    std::string full;     // every member present
    std::string minimal;  // only the required ones
    // Copies the parsed root's alternative into a new root through the
    // alternative's own construct, set and get.
    std::function<bool(const YcsoapRequests *, YcsoapRequests *, ZelAllocator *)> copy;
};

// Builds one table row and pastes Fn into the names of the getter and the setter, so a row that
// pairs a selector with the wrong functions fails in the test. The lambda returns false before it
// constructs out if the parsed root holds another alternative; out may be destructed only after it
// returns true.
#define ALT(sel, Fn, element, full, minimal)                                                        \
    Alternative                                                                                     \
    {                                                                                               \
        sel, element, full, minimal, [](const YcsoapRequests *in, YcsoapRequests *out, ZelAllocator *al) { \
            auto *record = YcsoapRequestsGet##Fn(in);                                              \
            if (record == nullptr)                                                                 \
                return false;                                                                      \
            YcsoapRequestsConstructDefault(out, al);                                               \
            return YcsoapRequestsSet##Fn(out, record) != nullptr &&                                \
                   YcsoapRequestsGet##Fn(out) != nullptr;                                          \
        }                                                                                          \
    }

std::vector<Alternative> Alternatives()
{
    // Stands last in the rows that use it, because kept foreign elements are written after the
    // declared members.
    const std::string u = kMore;
    const std::string conf = E("conferenceID", "c");
    const std::string room = E("roomID", "r");
    const std::string pin = E("moderatorPIN", "9");
    const std::string two = conf + E("participantID", "p");
    // Each row gives the content of the request element twice, with members in the order the
    // writer emits them. LockRoomRequest, for example, has roomID, moderatorPIN and a foreign
    // element in full, and roomID alone in its minimal form. An empty minimal text means that no
    // member is required, as for LogInRequest. The table needs one row for each selector, and the
    // test below checks the count.
    return {
        ALT(1, ClientVersionRequest, "ClientVersionRequest", E("ClientType", "W"), E("ClientType", "M")),
        ALT(2, BrowserAccessKeyRequest, "BrowserAccessKeyRequest", E("UserName", "u") + E("SAK", "k"),
            E("UserName", "") + E("SAK", "")),
        ALT(3, JoinConferenceRequest, "JoinConferenceRequest", conf + E("PIN", "1") + E("referenceNumber", "r"),
            E("extension", "e")),
        ALT(4, JoinIPCConferenceRequest, "JoinIPCConferenceRequest",
            E("localPart", "l") + E("domain", "d") + E("PIN", "1") + E("referenceNumber", "r"),
            E("localPart", "l") + E("domain", "d")),
        ALT(5, StartMyConferenceRequest, "StartMyConferenceRequest", E("referenceNumber", "r"), ""),
        ALT(6, LogInRequest, "LogInRequest", E("ClientType", "X"), ""),
        ALT(7, LinkEndpointRequest, "LinkEndpointRequest",
            E("EID", "e") + E("clientType", "L") + kApplication + E("pak2", "true"), E("EID", "e")),
        ALT(8, LogInGuestRequest, "LogInGuestRequest", "", ""),
        ALT(9, LinkEndpointGuestRequest, "LinkEndpointGuestRequest",
            E("clientType", "S") + kApplication + E("pak2", "false"), ""),
        ALT(10, GuestJoinConferenceRequest, "GuestJoinConferenceRequest", E("referenceNumber", "r"), ""),
        ALT(11, SearchRequest, "SearchRequest", kFilterFull, "<Filter></Filter>"),
        ALT(12, DirectCallRequest, "DirectCallRequest", E("invite", "i"), E("entityID", "e")),
        ALT(13, SearchMyContactsRequest, "SearchMyContactsRequest", kFilterFull + u, "<Filter></Filter>"),
        ALT(14, MyAccountRequest, "MyAccountRequest", u, ""),
        ALT(15, AddToMyContactsRequest, "AddToMyContactsRequest", E("entityID", "e") + u, E("entityID", "e")),
        ALT(16, RemoveFromMyContactsRequest, "RemoveFromMyContactsRequest", E("entityID", "e") + u,
            E("entityID", "e")),
        ALT(17, SearchByEntityIDRequest, "SearchByEntityIDRequest", E("entityID", "e") + kFilterFull + u,
            E("entityID", "e")),
        ALT(18, GetEntityByEntityIDRequest, "GetEntityByEntityIDRequest", E("entityID", "e") + u, E("entityID", "e")),
        ALT(19, InviteToConferenceRequest, "InviteToConferenceRequest", conf + E("entityID", "e") + u,
            conf + E("invite", "i")),
        ALT(20, GetParticipantsRequest, "GetParticipantsRequest", conf + kFilterFull + u, conf),
        ALT(21, CreateRoomRequest, "CreateRoomRequest", E("name", "n") + E("extension", "1") + u,
            E("name", "n") + E("extension", "1")),
        ALT(22, DeleteRoomRequest, "DeleteRoomRequest", room + u, room),
        ALT(23, CreateRoomPINRequest, "CreateRoomPINRequest", room + E("PIN", "1") + u, room + E("PIN", "1")),
        ALT(24, RemoveRoomPINRequest, "RemoveRoomPINRequest", room + u, room),
        ALT(25, LockRoomRequest, "LockRoomRequest", room + pin + u, room),
        ALT(26, UnlockRoomRequest, "UnlockRoomRequest", room + pin + u, room),
        ALT(27, LogOutRequest, "LogOutRequest", u, ""),
        ALT(28, LeaveConferenceRequest, "LeaveConferenceRequest", two + u, two),
        ALT(29, GetPortalVersionRequest, "GetPortalVersionRequest", u, ""),
        ALT(30, MuteAudioRequest, "MuteAudioRequest", two + u, two),
        ALT(31, UnmuteAudioRequest, "UnmuteAudioRequest", two + u, two),
        ALT(32, StartVideoRequest, "StartVideoRequest", two + u, two),
        ALT(33, StopVideoRequest, "StopVideoRequest", two + u, two),
        ALT(34, GetUserNameRequest, "GetUserNameRequest", u, ""),
        ALT(35, GetEntityByRoomKeyRequest, "GetEntityByRoomKeyRequest", "", ""),
        ALT(36, CreateRoomURLRequest, "CreateRoomURLRequest", room + u, room),
        ALT(37, RemoveRoomURLRequest, "RemoveRoomURLRequest", room + u, room),
        ALT(38, UpdatePasswordRequest, "UpdatePasswordRequest", E("password", "pw") + u, E("password", "pw")),
        ALT(39, CreateWebcastURLRequest, "CreateWebcastURLRequest", room + u, room),
        ALT(40, RemoveWebcastURLRequest, "RemoveWebcastURLRequest", room + u, room),
        ALT(41, GetWebcastURLRequest, "GetWebcastURLRequest", room + u, room),
        ALT(42, CreateWebcastPINRequest, "CreateWebcastPINRequest", room + E("PIN", "1") + u, room + E("PIN", "1")),
        ALT(43, RemoveWebcastPINRequest, "RemoveWebcastPINRequest", room + u, room),
        ALT(44, CreateModeratorPINRequest, "CreateModeratorPINRequest", room + E("PIN", "1") + u,
            room + E("PIN", "1")),
        ALT(45, RemoveModeratorPINRequest, "RemoveModeratorPINRequest", room + u, room),
        ALT(46, CreateScheduledRoomRequest, "CreateScheduledRoomRequest", E("setPIN", "true") + u, ""),
        ALT(47, GetInviteContentRequest, "GetInviteContentRequest", u, ""),
        ALT(48, GetConferenceIDRequest, "GetConferenceIDRequest", u, ""),
        ALT(49, GenerateAuthTokenRequest, "GenerateAuthTokenRequest",
            E("validityTime", "3600") + E("endpointId", "e") + u, E("validityTime", "1") + E("endpointId", "e")),
        ALT(50, GetPortalFeaturesRequest, "GetPortalFeaturesRequest", u, ""),
        ALT(51, GetLoginAndWelcomeBannerRequest, "getLoginAndWelcomeBannerRequest", u, ""),
        ALT(52, GetModeratorURLWithTokenRequest, "GetModeratorURLWithTokenRequest", room + u, room),
        ALT(53, StartRecordingRequest, "StartRecordingRequest",
            conf + E("recorderPrefix", "rp") + E("webcast", "false") + pin + u,
            conf + E("recorderPrefix", "rp") + E("webcast", "true")),
        ALT(54, StopRecordingRequest, "StopRecordingRequest", conf + E("recorderID", "7") + pin + u,
            conf + E("recorderID", "7")),
        ALT(55, PauseRecordingRequest, "PauseRecordingRequest", conf + E("recorderID", "7") + pin + u,
            conf + E("recorderID", "7")),
        ALT(56, ResumeRecordingRequest, "ResumeRecordingRequest", conf + E("recorderID", "7") + pin + u,
            conf + E("recorderID", "7")),
        ALT(57, GetRoomAccessOptionsRequest, "GetRoomAccessOptionsRequest", u, ""),
        ALT(58, GetRecordingProfilesRequest, "GetRecordingProfilesRequest", u, ""),
        ALT(59, PortalPrefixRequest, "PortalPrefixRequest", u, ""),
        ALT(60, RaiseHandRequest, "RaiseHandRequest", u, ""),
        ALT(61, UnraiseHandRequest, "UnraiseHandRequest", u, ""),
        ALT(62, SetEndpointDetailsRequest, "SetEndpointDetailsRequest",
            E("EID", "e") + E("EndpointFeature", E("feature", "LectureMode") + E("enable", "true")) +
                E("EndpointFeature", E("feature", "LectureMode") + E("enable", "false")) + kApplication + u,
            E("EID", "e") + E("EndpointFeature", E("feature", "LectureMode") + E("enable", "true"))),
        ALT(63, LogoutAllOtherSessionsRequest, "LogoutAllOtherSessionsRequest", u, ""),
        ALT(64, GetChangePasswordHtmlUrlWithTokenRequest, "GetChangePasswordHtmlUrlWithTokenRequest", u, ""),
        ALT(65, DisconnectConferenceAllRequest, "disconnectConferenceAllRequest", conf + pin + u, conf),
        ALT(66, MuteAudioServerAllRequest, "muteAudioServerAllRequest", conf + E("muteState", "true") + pin + u,
            conf + E("muteState", "false")),
        ALT(67, MuteAudioClientAllRequest, "muteAudioClientAllRequest", conf + pin + u, conf),
        ALT(68, MuteVideoServerAllRequest, "muteVideoServerAllRequest", conf + E("muteState", "true") + pin + u,
            conf + E("muteState", "false")),
        ALT(69, MuteVideoClientAllRequest, "muteVideoClientAllRequest", conf + pin + u, conf),
        ALT(70, LogInTypeRequest, "LogInTypeRequest", u, ""),
        ALT(71, SilenceSpeakerServerRequest, "SilenceSpeakerServerRequest",
            conf + E("participantID", "12") + E("silenceState", "1") + pin, conf + E("silenceState", "1")),
        ALT(72, SilenceSpeakerServerAllRequest, "SilenceSpeakerServerAllRequest",
            conf + E("participantID", "12") + E("silenceState", "2") + pin, conf + E("silenceState", "2")),
    };
}

// The request types that declare the catch-all attribute.
bool TakesAttribute(ZelUint32 selector)
{
    // True for 13 to 34, 59, 63 and 65 to 70. Selector 22 therefore gets an attribute in the full
    // pass and 35 does not. A new request type that declares the attribute has to be added here,
    // or its attribute goes untested.
    return (selector >= 13 && selector <= 34 && selector != 11 && selector != 12) || selector == 59 ||
           selector == 63 || (selector >= 65 && selector <= 70);
}

// Sends each document along several paths that must all end in the same bytes: parse and write,
// copy through the alternative's own functions, assignment, and a second parse of what was
// written. The documents are also collected so that the schema can judge them together at the end.
TEST_F(PortalRequestsTest, EveryAlternativeRoundTrips)
{
    std::vector<Alternative> all = Alternatives();
    // Catches a missing or surplus row before the loop, which by itself would simply run over
    // whatever the table holds.
    ASSERT_EQ(all.size(), 72u);
    std::string everyDocument;
    for (const Alternative &alt : all)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            const bool full = pass == 0;
            SCOPED_TRACE(std::string(alt.element) + (full ? " full" : " minimal"));
            // The value contains an escaped ampersand, so the attribute has to be unescaped on
            // reading and escaped again on writing for the bytes to match.
            std::string attr = full && TakesAttribute(alt.selector) ? " unparsedAttr=\"v&amp;w\"" : "";
            std::string doc = kOpen + "<" + alt.element + attr + ">" + (full ? alt.full : alt.minimal) + "</" +
                              alt.element + ">" + kClose;
            // The script below takes one document per line, so no text in the table may contain a
            // line break.
            everyDocument += doc + "\n";
            YcsoapRequests *parsed = Parse(doc);
            ASSERT_NE(parsed, nullptr) << doc;
            EXPECT_EQ(YcsoapRequestsGetSelection(parsed), alt.selector);
            // Passing this means that the reader lost nothing and the writer added nothing,
            // because the document was already in the writer's own form.
            EXPECT_EQ(Write(parsed), doc);
            // Through the alternative's own construct, copy and assignment.
            YcsoapRequests copy;
            // copy is raw storage up to this call; the row's function constructs it. The assertion
            // has to be fatal, because writing or destructing it after a false return would touch
            // an object that may never have been constructed.
            ASSERT_TRUE(alt.copy(parsed, &copy, a));
            EXPECT_EQ(Write(&copy), doc);
            YcsoapRequests assigned;
            YcsoapRequestsConstructDefault(&assigned, a);
            // The target is still empty here, so the alternative has to be built from nothing. The
            // next line assigns over one that is already held, which takes a different path.
            ASSERT_NE(YcsoapRequestsAssign(&assigned, &copy), nullptr);
            ASSERT_NE(YcsoapRequestsAssign(&assigned, parsed), nullptr);  // the same alternative, in place
            EXPECT_EQ(Write(&assigned), doc);
            // Parses the text written from the assigned root, not the original document, so the
            // check covers what a receiver of that text would read.
            YcsoapRequests *again = Parse(Write(&assigned));
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(Write(again), doc);
            // Roots that came from a parse are deleted, and roots in local storage are only
            // destructed. All four are independent by now, so none relies on another that is
            // released earlier.
            YcsoapRequestsDelete(again);
            YcsoapRequestsDestruct(&assigned);
            YcsoapRequestsDestruct(&copy);
            YcsoapRequestsDelete(parsed);
        }
    }
    // One xmllint run judges all 144 documents against the generated schema.
    std::string script = "import sys, subprocess\nbad = []\n"
                         "for n, doc in enumerate(open(sys.argv[1]).read().splitlines()):\n"
                         "    p = subprocess.run(['xmllint', '--noout', '--schema', '" YCSOAP_TEST_XSD "', '-'],"
                         " input=doc, text=True, capture_output=True)\n"
                         "    if p.returncode != 0:\n        bad.append(doc + ' ' + p.stderr)\n"
                         "print('\\n'.join(bad))\n";
    std::string docs = TempFile(everyDocument);
    std::string py = TempFile(script);
    int status;
    // A single Python process goes through the lines and starts xmllint for each of them with the
    // document on standard input. The error stream is merged, so a failure of the script itself
    // also ends up in the compared output.
    std::string out = RunCommand("/usr/bin/python3 " + py + " " + docs + " 2>&1", &status);
    unlink(docs.c_str());
    unlink(py.c_str());
    // The status tells only that the script ran to its end. Refused documents do not change it;
    // they are listed in the output checked next.
    EXPECT_EQ(status, 0);
    // Printing the joined empty list gives a lone line break. Anything more is a refused document
    // together with the complaint about it.
    EXPECT_EQ(out, "\n");
}

// ---------------------------------------------------------------------------
// The request choice

TEST_F(PortalRequestsTest, ChoiceRules)
{
    // Selector names.
    EXPECT_STREQ(YcsoapRequestsGetSelectionName(0), "Unknown enum");
    // 72 is the last alternative, so 73 is the first number past the end. 0 is the state of an
    // empty choice and has no name of its own either.
    EXPECT_STREQ(YcsoapRequestsGetSelectionName(73), "Unknown enum");
    EXPECT_STREQ(YcsoapRequestsGetSelectionName(6), "ZELXSDCHOICEYCSOAPREQUESTS_logInRequest");
    EXPECT_STREQ(YcsoapRequestsGetSelectionName(72), "ZELXSDCHOICEYCSOAPREQUESTS_silenceSpeakerServerAllRequest");
    EXPECT_EQ(ZELXSDCHOICEYCSOAPREQUESTS_getLoginAndWelcomeBannerRequest, 51);

    // A default choice writes nothing.
    YcsoapRequests r;
    // The same root is used down to the encoding checks, so each part below starts from what the
    // one before left selected. Moving a block changes what the later ones expect.
    YcsoapRequestsConstructDefault(&r, a);
    EXPECT_EQ(YcsoapRequestsGetSelection(&r), 0u);
    TestString nothing(a);
    // Serialize writes the selected alternative alone, without the soap_Body element. That is why
    // it gives an empty string here while the full writer still gives the bare root.
    EXPECT_TRUE(YcsoapRequestsSerialize(&r, nothing.get()));
    EXPECT_EQ(nothing.str(), "");
    EXPECT_EQ(Write(&r), kOpen + kClose);

    // The two silence alternatives share one record; the selector tells them apart.
    YcsoapSilenceSpeakerServerRequestParam silence;
    ASSERT_NE(YcsoapSilenceSpeakerServerRequestParamConstructCStr(&silence, "4711", 1, a), nullptr);
    ASSERT_NE(YcsoapRequestsSetSilenceSpeakerServerAllRequest(&r, &silence), nullptr);
    // The shared record type does not make the getters interchangeable: each answers only for its
    // own selector and returns null for its sibling.
    EXPECT_EQ(YcsoapRequestsGetSilenceSpeakerServerRequest(&r), nullptr);
    EXPECT_EQ(YcsoapRequestsGetSelection(&r), 72u);
    TestString all(a);
    EXPECT_TRUE(YcsoapRequestsSerialize(&r, all.get()));
    EXPECT_EQ(all.str(), "<SilenceSpeakerServerAllRequest><conferenceID>4711</conferenceID>"
                         "<silenceState>1</silenceState></SilenceSpeakerServerAllRequest>");
    YcsoapSilenceSpeakerServerRequestParamDestruct(&silence);

    // LogIn then LogOut: only the second is held.
    YcsoapLogInRequestParam login;
    YcsoapLogInRequestParamConstruct(&login, a);
    YcsoapLogOutRequestParam logout;
    YcsoapLogOutRequestParamConstruct(&logout, a);
    ASSERT_NE(YcsoapRequestsSetLogInRequest(&r, &login), nullptr);
    // The new alternative replaces the old one, whose record has to be released in the process; a
    // leftover would be counted in TearDown.
    ASSERT_NE(YcsoapRequestsSetLogOutRequest(&r, &logout), nullptr);
    EXPECT_EQ(YcsoapRequestsGetSelection(&r), 27u);
    EXPECT_EQ(YcsoapRequestsGetLogInRequest(&r), nullptr);
    EXPECT_NE(YcsoapRequestsGetLogOutRequest(&r), nullptr);
    // The getter accepts a null root and answers null, so a caller may pass on the result of a
    // failed parse without testing it first.
    EXPECT_EQ(YcsoapRequestsGetLogOutRequest(nullptr), nullptr);
    // Both sources are destructed while the root is still in use. The encoding checks below can
    // work only because the root holds its own copies.
    YcsoapLogInRequestParamDestruct(&login);
    YcsoapLogOutRequestParamDestruct(&logout);

    // Encode with the prefix and namespace writes what WriteXml writes.
    TestString encoded(a);
    EXPECT_TRUE(YcsoapRequestsEncode(&r, "Ycsoap", ZEL_NAMESPACE_YCSOAP, ZEL_FALSE, encoded.get()));
    EXPECT_EQ(encoded.str(), Write(&r));
    EXPECT_EQ(encoded.str(), kOpen + "<LogOutRequest></LogOutRequest>" + kClose);
    TestString plain(a);
    // Without prefix and namespace the tags are plain, the same text as the unqualified form of
    // the full writer.
    EXPECT_TRUE(YcsoapRequestsEncode(&r, nullptr, nullptr, ZEL_FALSE, plain.get()));
    EXPECT_EQ(plain.str(), Write(&r, false));
    YcsoapRequestsDestruct(&r);

    // Assignment keeps the target's choice allocator for the same
    // alternative and takes the source's for another.
    ZelTextTestAllocator other;
    YcsoapDirectCallRequestParam call;
    YcsoapDirectCallRequestParamConstructDefault(&call, a);
    YcsoapJoinConferenceRequestParam join;
    YcsoapJoinConferenceRequestParamConstructDefault(&join, a);
    YcsoapRequests source, same, different;
    // The source holds a DirectCall from the fixture's allocator. Both targets start on the other
    // allocator, one with the same alternative and one with a JoinConference, so after the
    // assignments the allocator tells whether a target was updated in place or rebuilt.
    ASSERT_NE(YcsoapRequestsConstructDirectCallRequest(&source, &call, a), nullptr);
    ASSERT_NE(YcsoapRequestsConstructDirectCallRequest(&same, &call, other.get()), nullptr);
    ASSERT_NE(YcsoapRequestsConstructJoinConferenceRequest(&different, &join, other.get()), nullptr);
    ASSERT_NE(YcsoapRequestsAssign(&same, &source), nullptr);
    ASSERT_NE(YcsoapRequestsAssign(&different, &source), nullptr);
    EXPECT_EQ(same.Choice.allocator, other.get());
    EXPECT_EQ(different.Choice.allocator, a);
    EXPECT_EQ(YcsoapRequestsGetSelection(&different), 12u);
    YcsoapRequestsDestruct(&source);
    YcsoapRequestsDestruct(&same);
    YcsoapRequestsDestruct(&different);
    YcsoapDirectCallRequestParamDestruct(&call);
    YcsoapJoinConferenceRequestParamDestruct(&join);
}

TEST_F(PortalRequestsTest, ReadsTheRequestRoot)
{
    // Selector 0 stands for a root that reads with nothing selected, which is not a refusal. The
    // rows show that the root may come without its namespace and that a foreign prefix on the
    // request element is accepted. Letter case counts in element names, and a root takes at most
    // one request. A wrong root name, an unclosed element and an empty text are refused.
    struct Case
    {
        std::string text;
        ZelUint32 selector;  // 0xFFFFFFFF: refused
    } cases[] = {
        {kOpen + kClose, 0},
        {"<soap_Body></soap_Body>", 0},
        {kOpen + "<req:LogOutRequest xmlns:req=\"urn:r\"></req:LogOutRequest>" + kClose, 27},
        {kOpen + "<getLoginAndWelcomeBannerRequest/>" + kClose, 51},
        {kOpen + "<LogInTypeRequest/>" + kClose, 70},
        {kOpen + "<GetLoginAndWelcomeBannerRequest/>" + kClose, 0xFFFFFFFFu},
        {kOpen + "<LogOutRequest/><LogOutRequest/>" + kClose, 0xFFFFFFFFu},
        {"<Body><LogOutRequest/></Body>", 0xFFFFFFFFu},
        {kOpen + "<LogOutRequest>", 0xFFFFFFFFu},
        // A type without the wildcard refuses an undeclared element.
        {kOpen + "<LogInRequest><Extra/></LogInRequest>" + kClose, 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.text);
        YcsoapRequests *r = Parse(c.text);
        if (c.selector == 0xFFFFFFFFu)
        {
            // A refused document yields no root, so there is nothing to delete before going on;
            // the leak check in TearDown shows that the partly read content was released.
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(YcsoapRequestsGetSelection(r), c.selector);
        YcsoapRequestsDelete(r);
    }
    {
        ParserLog log;
        // Refers to the table by position: row 5 is the banner request spelled with a capital G. A
        // row inserted before it would make this check parse another document.
        EXPECT_EQ(Parse(cases[5].text), nullptr);
        EXPECT_TRUE(log.Has("Could not find element GetLoginAndWelcomeBannerRequest in schema"))
            << ::testing::PrintToString(log.lines);
    }
    std::string ok = kOpen + kClose;
    // Null input and a null allocator are answered with null, as a refused document is.
    EXPECT_EQ(YcsoapRequestsCreateFromXmlBuffer(nullptr, 0, a), nullptr);
    EXPECT_EQ(YcsoapRequestsCreateFromXmlBuffer(ok.data(), (ZelUint32)ok.size(), nullptr), nullptr);
    EXPECT_EQ(YcsoapRequestsCreateFromXml(nullptr, a), nullptr);
    // This form takes no length and therefore needs a terminated string, which is why c_str is
    // passed here and data with a size above.
    YcsoapRequests *r = YcsoapRequestsCreateFromXml(ok.c_str(), a);
    ASSERT_NE(r, nullptr);
    YcsoapRequestsDelete(r);
    const ZelXsdParticle *const *schema = YcsoapRequestsGetSchema();
    // The schema is a list of particles closed by a null pointer. It holds one entry, the root
    // element, so the second slot is the end mark.
    ASSERT_NE(schema[0], nullptr);
    EXPECT_STREQ(schema[0]->name, "soap_Body");
    EXPECT_EQ(schema[1], nullptr);
}

// An endpoint feature whose content the record around it keeps (its first
// member missing, or an element it does not declare first) is still an entry
// of the feature list, as an empty one is: with the list left empty the text
// written back would lack the required feature and not read again.
TEST_F(PortalRequestsTest, FeatureWhoseContentIsKeptAroundItIsStillAnEntry)
{
    // Each case is read, counted, written, read again and written again. The members of a feature
    // that could not be taken inside it reappear after it, in the record around it.
    const std::string open = "<SetEndpointDetailsRequest><EID>e</EID>";
    const std::string close = "</SetEndpointDetailsRequest>";
    const std::string lecture = E("EndpointFeature", E("feature", "LectureMode") + E("enable", "true"));
    // What an entry with default values writes, since a default feature holds 0 for both members:
    // LectureMode and false. Given only enable, the first case becomes this entry, then the stray
    // enable element, then deviceModel.
    const std::string unset = E("EndpointFeature", E("feature", "LectureMode") + E("enable", "false"));
    struct
    {
        std::string body;
        // The number of entries expected in the list. The third case has two: the complete one,
        // and a default one for the feature whose members came in the wrong order.
        size_t features;
        std::string written;  // the request element written back
    } cases[] = {
        {E("EndpointFeature", E("enable", "false")) + E("deviceModel", "d"), 1,
         unset + E("enable", "false") + E("deviceModel", "d")},
        {E("EndpointFeature", "<x:more xmlns:x=\"urn:example:x\">m</x:more>"), 1,
         unset + "<x:more xmlns:x=\"urn:example:x\">m</x:more>"},
        {lecture + E("EndpointFeature", E("enable", "true") + E("feature", "LectureMode")), 2,
         lecture + unset + E("enable", "true") + E("feature", "LectureMode")},
        {E("EndpointFeature", "") + E("deviceModel", "d"), 1, unset + E("deviceModel", "d")},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.body);
        YcsoapRequests *r = Parse(kOpen + open + c.body + close + kClose);
        ASSERT_NE(r, nullptr);
        const ZelVector_YcsoapEndpointFeatureParam *list =
            YcsoapSetEndpointDetailsRequestParamGetEndpointFeature(YcsoapRequestsGetSetEndpointDetailsRequest(r));
        ASSERT_NE(list, nullptr);
        // The list is a contiguous range from begin to end, so the difference of the pointers is
        // the number of entries.
        EXPECT_EQ(size_t(list->end - list->begin), c.features);
        const std::string written = Write(r);
        EXPECT_EQ(written, kOpen + open + c.written + close + kClose);
        // The list belongs to this root and must not be used after the deletion. The written text
        // is a separate string and stays valid for the second parse.
        YcsoapRequestsDelete(r);
        YcsoapRequests *again = Parse(written);
        ASSERT_NE(again, nullptr) << "what was written must read back";
        // The first writing may differ from the input, because default members are filled in. From
        // then on the text has to be stable.
        EXPECT_EQ(Write(again), written);
        YcsoapRequestsDelete(again);
    }
}

TEST_F(PortalRequestsTest, ReadsValuesByTheRuntimeRules)
{
    // Enumeration texts, signed integers and booleans.
    YcsoapRequests *r = Parse(kOpen + "<SearchRequest><Filter><start>-3</start><dir>asc</dir></Filter></SearchRequest>" +
                              kClose);
    ASSERT_NE(r, nullptr);
    const YcsoapFilterParam *f = YcsoapSearchRequestParamGetFilter(YcsoapRequestsGetSearchRequest(r));
    // Getters of optional members return a pointer so that an absent member can be told from a
    // zero; this one is present and negative.
    EXPECT_EQ(*YcsoapFilterParamGetStart(f), -3);
    // An unknown text does not make the document fail. The member counts as present with a value
    // outside the table, which is why an empty dir element is written below instead of none.
    EXPECT_EQ(*YcsoapFilterParamGetDir(f), 0xFFFFFFFFu);
    // The unknown value writes an empty element (which the schema refuses).
    std::string back = Write(r);
    EXPECT_EQ(back, kOpen + "<SearchRequest><Filter><start>-3</start><dir></dir></Filter></SearchRequest>" + kClose);
    EXPECT_NE(SchemaErrors(back), "");
    YcsoapRequestsDelete(r);

    r = Parse(kOpen + "<SearchRequest><Filter><dir>ASC</dir></Filter></SearchRequest>" + kClose);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*YcsoapFilterParamGetDir(YcsoapSearchRequestParamGetFilter(YcsoapRequestsGetSearchRequest(r))), 1u);
    YcsoapRequestsDelete(r);

    // Signed members have to keep their sign through reading and writing. The second text goes
    // down to the smallest 32-bit value, where a detour through an unsigned type or a negation
    // would show.
    const std::string negative[] = {
        "<StopRecordingRequest><conferenceID>c</conferenceID><recorderID>-7</recorderID></StopRecordingRequest>",
        "<SilenceSpeakerServerRequest><conferenceID>c</conferenceID><participantID>-1</participantID>"
        "<silenceState>-2147483648</silenceState></SilenceSpeakerServerRequest>",
    };
    for (const std::string &body : negative)
    {
        r = Parse(kOpen + body + kClose);
        ASSERT_NE(r, nullptr) << body;
        EXPECT_EQ(Write(r), kOpen + body + kClose);
        YcsoapRequestsDelete(r);
    }
    r = Parse(kOpen + "<StopRecordingRequest><conferenceID>c</conferenceID><recorderID>0x10</recorderID>"
                      "</StopRecordingRequest>" + kClose);
    ASSERT_NE(r, nullptr);
    // The integer reader also takes hexadecimal notation: 0x10 arrives as 16 and not as 0 or 10.
    EXPECT_EQ(*YcsoapStopRecordingRequestParamGetRecorderID(YcsoapRequestsGetStopRecordingRequest(r)), 16);
    YcsoapRequestsDelete(r);

    struct
    {
        const char *text;
        // True, TRUE and 1 give 1. Other texts read as 0 and are not refused: yes leaves a member
        // that is present and false, as the null check on the getter in the loop confirms.
        ZelUint8 value;
    } booleans[] = {{"True", 1}, {"1", 1}, {"TRUE", 1}, {"false", 0}, {"0", 0}, {"yes", 0}};
    for (const auto &b : booleans)
    {
        SCOPED_TRACE(b.text);
        r = Parse(kOpen + "<LinkEndpointGuestRequest><pak2>" + b.text + "</pak2></LinkEndpointGuestRequest>" + kClose);
        ASSERT_NE(r, nullptr);
        const ZelUint8 *pak2 = YcsoapLinkEndpointGuestRequestParamGetPak2(YcsoapRequestsGetLinkEndpointGuestRequest(r));
        ASSERT_NE(pak2, nullptr);
        EXPECT_EQ(*pak2, b.value);
        YcsoapRequestsDelete(r);
    }

    // Of two undeclared attributes the second stays.
    r = Parse(kOpen + "<LockRoomRequest a=\"1\" b=\"2\"><roomID>42</roomID></LockRoomRequest>" + kClose);
    ASSERT_NE(r, nullptr);
    const YcsoapLockRoomRequestParam *lock = YcsoapRequestsGetLockRoomRequest(r);
    // The record has a single slot for undeclared attributes. The 1 of the first is replaced by
    // the 2 of the second, and the attribute names are not kept in the value.
    EXPECT_STREQ(YcsoapLockRoomRequestParamGetUnparsedAttrCStr(lock), "2");
    EXPECT_EQ(YcsoapLockRoomRequestParamGetModeratorPIN(lock), nullptr);
    EXPECT_EQ(YcsoapLockRoomRequestParamGetUnparsed(lock), nullptr);
    YcsoapRequestsDelete(r);

    // A client type outside the list writes an empty element, which the schema refuses.
    YcsoapClientVersionRequestParam version;
    // The constructor does not check the range. 11 is one past the last client type, and it comes
    // to light only when the record is written.
    YcsoapClientVersionRequestParamConstruct(&version, 11, a);
    YcsoapRequests root;
    ASSERT_NE(YcsoapRequestsConstructClientVersionRequest(&root, &version, a), nullptr);
    std::string written = Write(&root);
    EXPECT_EQ(written, kOpen + "<ClientVersionRequest><ClientType></ClientType></ClientVersionRequest>" + kClose);
    EXPECT_NE(SchemaErrors(written), "");
    YcsoapRequestsDestruct(&root);

    // Default construction leaves no scalar undefined.
    YcsoapmuteAudioServerAllRequestParam mute;
    // The fill pattern stands for whatever was in memory before. A member the constructor forgot
    // would read as 0xA5 bytes instead of zero, where fresh storage might hide the omission by
    // chance.
    memset(&mute, 0xA5, sizeof mute);
    YcsoapmuteAudioServerAllRequestParamConstructDefault(&mute, a);
    EXPECT_EQ(mute.muteState, 0);
    YcsoapmuteAudioServerAllRequestParamDestruct(&mute);
    YcsoapEndpointFeatureParam feature;
    memset(&feature, 0xA5, sizeof feature);
    YcsoapEndpointFeatureParamConstructDefault(&feature, a);
    EXPECT_EQ(feature.feature, 0u);
    EXPECT_EQ(feature.enable, 0);
    YcsoapSilenceSpeakerServerRequestParam s;
    memset(&s, 0xA5, sizeof s);
    YcsoapSilenceSpeakerServerRequestParamConstructDefault(&s, a);
    EXPECT_EQ(s.silenceState, 0);
    YcsoapSilenceSpeakerServerRequestParamDestruct(&s);
    YcsoapGenerateAuthTokenRequestParam t;
    memset(&t, 0xA5, sizeof t);
    YcsoapGenerateAuthTokenRequestParamConstructDefault(&t, a);
    EXPECT_EQ(t.validityTime, 0);
    YcsoapGenerateAuthTokenRequestParamDestruct(&t);
}

TEST_F(PortalRequestsTest, AssignElementsLeavesTheAttribute)
{
    YcsoapGetUserNameRequestParam source, target;
    YcsoapGetUserNameRequestParamConstruct(&source, a);
    YcsoapGetUserNameRequestParamConstruct(&target, a);
    ASSERT_NE(YcsoapGetUserNameRequestParamSetUnparsedAttrCStr(&source, "s"), nullptr);
    ASSERT_NE(YcsoapGetUserNameRequestParamSetUnparsedAttrCStr(&target, "t"), nullptr);
    // The narrower assignment has to be tried first. Once the full one has run, both records hold
    // "s" and the difference between the two could no longer be seen.
    ASSERT_NE(YcsoapGetUserNameRequestParamAssignElements(&target, &source), nullptr);
    EXPECT_STREQ(YcsoapGetUserNameRequestParamGetUnparsedAttrCStr(&target), "t");
    ASSERT_NE(YcsoapGetUserNameRequestParamAssign(&target, &source), nullptr);
    EXPECT_STREQ(YcsoapGetUserNameRequestParamGetUnparsedAttrCStr(&target), "s");
    YcsoapGetUserNameRequestParamDestruct(&source);
    YcsoapGetUserNameRequestParamDestruct(&target);
}

// ---------------------------------------------------------------------------
// Running out of memory

TEST_F(PortalRequestsTest, EveryAllocationFailureIsCleanedUp)
{
    // The documents are chosen for the kinds of storage they need: a feature list with three
    // entries and two kept foreign elements, an attribute next to a selected choice, and a nested
    // filter. They have to be in the writer's own form, because the results are compared with them
    // byte for byte.
    const std::string docs[] = {
        kOpen + "<SetEndpointDetailsRequest><EID>e</EID><EndpointFeature><feature>LectureMode</feature>"
                "<enable>true</enable></EndpointFeature><EndpointFeature><feature>LectureMode</feature>"
                "<enable>false</enable></EndpointFeature><EndpointFeature><feature>LectureMode</feature>"
                "<enable>true</enable></EndpointFeature><deviceModel>d</deviceModel>" +
            kMore + kMore + "</SetEndpointDetailsRequest>" + kClose,
        kOpen + "<InviteToConferenceRequest unparsedAttr=\"a\"><conferenceID>c</conferenceID><invite>i</invite>" +
            kMore + "</InviteToConferenceRequest>" + kClose,
        kOpen + "<GetParticipantsRequest><conferenceID>c</conferenceID>" + kFilterFull +
            "</GetParticipantsRequest>" + kClose,
    };
    for (const std::string &doc : docs)
    {
        SCOPED_TRACE(doc);
        // Runs the document once without failures. Otherwise a text that never round trips would
        // look the same as one that suffers from a failed allocation.
        YcsoapRequests *plain = Parse(doc);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(Write(plain), doc);
        YcsoapRequestsDelete(plain);
        // Parse, copy, assign and write.
        EveryAllocationFails([&](ZelAllocator *fa) {
            // fa is the allocator whose requests fail in turn. The function answers true only if
            // the whole chain succeeded, and after a failure it must have released everything it
            // had obtained.
            YcsoapRequests *m = YcsoapRequestsCreateFromXmlBuffer(doc.data(), (ZelUint32)doc.size(), fa);
            if (m == nullptr)
                return false;
            // A document that reads despite a failed allocation is whole: no
            // item or value was dropped on the way.
            TestString whole(a);
            // Writes into a string on the fixture's allocator, so this check neither fails by
            // itself nor takes part in the allocations being tried.
            EXPECT_TRUE(YcsoapRequestsWriteXml(m, whole.get(), ZEL_TRUE, ZEL_FALSE));
            EXPECT_EQ(whole.str(), doc);
            bool ok = false;
            YcsoapRequests copy;
            // A failed copy construction returns null and leaves nothing to destruct, so copy is
            // destructed only inside this branch.
            if (YcsoapRequestsConstructCopy(&copy, m) != nullptr)
            {
                YcsoapRequests target;
                YcsoapRequestsConstructDefault(&target, fa);
                // The result is stored and not returned at once, because the target, the output
                // string and the copy have to be destructed whether or not the assignment worked.
                // A target whose assignment failed must still be fit for destruction.
                ok = YcsoapRequestsAssign(&target, &copy) != nullptr;
                ZelString out;
                // The output string uses the failing allocator as well, so growth during writing
                // is among the allocations that can fail.
                ZelStringConstructDefault(&out, fa);
                ok = ok && YcsoapRequestsWriteXml(&target, &out, ZEL_TRUE, ZEL_FALSE);
                // Reached only if the write succeeded, since ok is tested first; a partial text
                // after a failure is not compared.
                ok = ok && std::string(ZelStringCStr(&out), ZelStringLength(&out)) == doc;
                ZelStringDestruct(&out);
                YcsoapRequestsDestruct(&target);
                YcsoapRequestsDestruct(&copy);
            }
            YcsoapRequestsDelete(m);
            return ok;
        });
    }
    // Construction from parts.
    EveryAllocationFails([&](ZelAllocator *fa) {
        YcsoapInviteToConferenceRequestParamChoice who;
        // At this level nothing has been constructed yet, so a failure can return directly.
        // Further down each object is destructed exactly where its own construction succeeded.
        if (YcsoapInviteToConferenceRequestParamChoiceConstructInviteCStr(&who, "someone", fa) == nullptr)
            return false;
        bool ok = false;
        YcsoapInviteToConferenceRequestParam invite;
        if (YcsoapInviteToConferenceRequestParamConstructCStr(&invite, "conf", &who, fa) != nullptr)
        {
            ok = YcsoapInviteToConferenceRequestParamSetUnparsedAttrCStr(&invite, "x") != nullptr;
            YcsoapRequests r;
            // ok is tested first, so the root is constructed only when the attribute was stored.
            // It is then destructed in this branch alone, as otherwise it was never built.
            if (ok && YcsoapRequestsConstructInviteToConferenceRequest(&r, &invite, fa) != nullptr)
            {
                ZelString out;
                ZelStringConstructDefault(&out, fa);
                ok = YcsoapRequestsWriteXml(&r, &out, ZEL_FALSE, ZEL_FALSE) &&
                     std::string(ZelStringCStr(&out), ZelStringLength(&out)) ==
                         "<soap_Body><InviteToConferenceRequest unparsedAttr=\"x\"><conferenceID>conf</conferenceID>"
                         "<invite>someone</invite></InviteToConferenceRequest></soap_Body>";
                ZelStringDestruct(&out);
                YcsoapRequestsDestruct(&r);
            }
            else
            {
                // Needed because ok is still true when the attribute was stored but the root could
                // not be constructed. Without this line such a failure would be reported as a
                // success.
                ok = false;
            }
            YcsoapInviteToConferenceRequestParamDestruct(&invite);
        }
        // Runs on success and failure alike: the invite record has its own copy of the choice, so
        // this one still belongs to the function.
        YcsoapInviteToConferenceRequestParamChoiceDestruct(&who);
        return ok;
    });
}

}  // namespace
