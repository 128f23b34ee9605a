// The portal requests byte for byte: each builder's text for the cases the
// operation tables distinguish, every one well formed for xmllint, and
// values escaped so a page's text stays one element's content.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "AppYcsoapFrame.h"
#include "AppYcsoapTestSupport.h"

namespace {

using ycsoaptest::SoapTest;

// Building blocks of the expected texts. Each piece carries its own line break, so a builder that
// drops or adds a newline between declaration, envelope and body fails the comparison.
const std::string D = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string B = "<soapenv:Body>\n";
const std::string EndBE = "</soapenv:Body>\n</soapenv:Envelope>\n";

// Gives the envelope's opening tag, which binds one prefix besides soapenv. Both arguments go in
// as they are, so they must already be fit for an attribute; E("gues", portal + "/guest") binds
// gues to the guest namespace.
std::string E(const std::string &prefix, const std::string &ns)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:" + prefix + "=\"" +
           ns + "\">\n";
}

class AppYcsoapRequestsTest : public SoapTest
{
protected:
    // Runs one builder on a fresh string and returns the text as a std::string. Without ok a
    // refusing builder fails the test here; with ok the result goes to the caller instead, so a
    // refusal can be the expected outcome.
    std::string Build(const std::function<ZelBool(ZelString *)> &builder, bool *ok = nullptr)
    {
        ZelString text;
        // The string draws on the fixture's counting allocator, so whatever a builder leaves
        // behind shows up in TearDown.
        ZelStringConstructDefault(&text, allocator.get());
        ZelBool built = builder(&text);
        if (ok != nullptr)
            *ok = built == ZEL_TRUE;
        else
            EXPECT_TRUE(built);
        // Copied by length, not up to the first zero byte, and before the destruct below gives the
        // buffer back.
        std::string out(ZelStringCStr(&text), ZelStringLength(&text));
        ZelStringDestruct(&text);
        return out;
    }
};

TEST_F(AppYcsoapRequestsTest, RequestTextsMatchTheTemplatesByteForByte)
{
    // Roots of the XML namespaces, not the host the fixture's context is constructed with. The
    // license namespace hangs off ws, the guest and user ones off portal.
    const std::string portal = "http://portal.example.com";
    const std::string ws = "http://ws.example.com";
    // The records start zeroed, so a text field that is not filled in reads as an empty string and
    // a number as 0.
    AppYcsoapClientVersionRecord version = {};
    // Type 3 is written as the letter R; the letters test below holds the whole mapping.
    version.clientType = 3;
    AppYcsoapLogInGuestRecord guest = {};
    strcpy(guest.roomKey, "Rk7");
    strcpy(guest.guestName, "Bea");
    AppYcsoapLinkEndpointGuestRecord link = {};
    // The largest unsigned 32-bit value: the expected text has all ten digits, where signed
    // formatting would print -1.
    link.guestId = 4294967295u;
    strcpy(link.endpointId, "EP1");
    strcpy(link.vrIp, "10.0.0.9");
    link.clientType = 1;
    link.pak2 = 1;
    strcpy(link.details.applicationName, "App");
    strcpy(link.details.applicationVersion, "1.2");
    strcpy(link.details.applicationOs, "Linux");
    // A hundred letters go in, but the CDR 2 case expects only 73 of them in the request, which
    // pins the cut of a long model name.
    memset(link.details.deviceModel, 'm', 100);
    AppYcsoapJoinConferenceGuestRecord joinGuest = {};
    joinGuest.guestId = 12;
    strcpy(joinGuest.pin, "1234");
    strcpy(joinGuest.referenceNumber, "R9");
    AppYcsoapLogInRecord login = {};
    // Type 2 is the letter W. The same record serves two cases: the flag passed to the builder,
    // not the record, decides whether the ClientType element is written.
    login.clientType = 2;
    AppYcsoapJoinConferenceRecord join = {};
    strcpy(join.conferenceId, "c42");
    strcpy(join.pin, "77");
    // Both fields stay empty, to show that they are treated differently: the conferenceID element
    // is still written, with no content, while the pin element is left out.
    AppYcsoapJoinConferenceRecord joinEmpty = {};
    AppYcsoapJoinIpcConferenceRecord ipc = {};
    strcpy(ipc.localPart, "room");
    strcpy(ipc.domain, "other.test");
    // A copy that differs only in its PIN, so the extra element in that case's text comes from
    // this field.
    AppYcsoapJoinIpcConferenceRecord ipcPin = ipc;
    strcpy(ipcPin.pin, "55");
    AppYcsoapParticipantMediaRecord media = {};
    strcpy(media.conferenceId, "c1");
    strcpy(media.participantId, "p2");

    // One row of the table: the two context settings to apply, the builder call to make and the
    // exact text it must give.
    struct Case
    {
        const char *name;
        const char *namespaceVersion;
        int cdrLevel;
        // The lambdas hold the records above by reference, so the table may only be used while
        // this function's locals live.
        std::function<ZelBool(const AppYcsoapRequestContext *, ZelString *)> build;
        std::string expected;
    };
    const std::string model73(73, 'm');
    // Rows cover the choices that change a text: namespace version, CDR level, optional fields and
    // service name. A new branch in a builder needs a row here.
    const std::vector<Case> cases = {
        {"GetClientVersion R", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             return GenerateClientVersionRequestHC(c, &version, ZEL_FALSE, s);
         },
         D + E("lic", ws + "/license") + B +
             "<lic:ClientVersionRequest><lic:ClientType>R</lic:ClientType></lic:ClientVersionRequest>\n" + EndBE},
        {"GetClientVersionAsGuest R", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             // The context says v1_1, yet the expected guest namespace has no version suffix;
             // JoinConferenceGuest under the same setting does get one.
             return GenerateClientVersionRequestHC(c, &version, ZEL_TRUE, s);
         },
         D + E("gues", portal + "/guest") + B +
             "<gues:ClientVersionRequest><gues:ClientType>R</gues:ClientType></gues:ClientVersionRequest>\n" +
             EndBE},
        {"LogInGuest", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateLogInGuestRequestHC(c, &guest, s); },
         D + E("gues", portal + "/guest") + B +
             "<gues:LogInAsGuestRequest>\n <gues:roomKey>Rk7</gues:roomKey>\n <gues:guestName>Bea</gues:guestName>\n"
             " </gues:LogInAsGuestRequest>\n" +
             EndBE},
        {"LinkEndpointGuest CDR 1", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateLinkEndpointGuestRequestHC(c, &link, s); },
         D + E("gues", portal + "/guest") + B +
             "<gues:LinkEndpointToGuestRequest>\n <gues:guestID>4294967295</gues:guestID>\n <gues:EID>EP1</gues:EID>\n"
             " <gues:vrIP>10.0.0.9</gues:vrIP>\n <gues:clientType>V</gues:clientType>\n<gues:pak2>true</gues:pak2>\n"
             "</gues:LinkEndpointToGuestRequest>\n" +
             EndBE},
        {"LinkEndpointGuest CDR 2", "", 2,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateLinkEndpointGuestRequestHC(c, &link, s); },
         D + E("gues", portal + "/guest") + B +
             "<gues:LinkEndpointToGuestRequest>\n <gues:guestID>4294967295</gues:guestID>\n <gues:EID>EP1</gues:EID>\n"
             " <gues:vrIP>10.0.0.9</gues:vrIP>\n <gues:clientType>V</gues:clientType>\n"
             "<gues:applicationName>App</gues:applicationName>\n<gues:applicationVersion>1.2</gues:applicationVersion>\n"
             "<gues:applicationOs>Linux</gues:applicationOs>\n<gues:deviceModel>" +
             model73 + "</gues:deviceModel>\n<gues:pak2>true</gues:pak2>\n</gues:LinkEndpointToGuestRequest>\n" + EndBE},
        {"JoinConferenceGuest pin", "v1_1", 2,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             // The guest request keeps the lower-case pin element under v1_1, whereas the user
             // service's JoinConference switches to PIN there.
             return GenerateJoinConferenceGuestRequestHC(c, &joinGuest, s);
         },
         D + E("gues", portal + "/guest/v1_1") + B +
             "<gues:GuestJoinConferenceRequest>\n <gues:guestID>12</gues:guestID>\n<gues:pin>1234</gues:pin>\n"
             "<gues:referenceNumber>R9</gues:referenceNumber>\n</gues:GuestJoinConferenceRequest>\n" +
             EndBE},
        {"LogIn with ClientType v1_1", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateLogInRequestHC(c, &login, ZEL_TRUE, s); },
         D + E("user", portal + "/user/v1_1") + B +
             "<user:LogInRequest>\n <user:ClientType>W</user:ClientType>\n </user:LogInRequest>\n" + EndBE},
        {"LogIn without ClientType", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateLogInRequestHC(c, &login, ZEL_FALSE, s); },
         D + E("user", portal + "/user") + B + "<user:LogInRequest>\n </user:LogInRequest>\n" + EndBE},
        {"JoinConference PIN", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateJoinConferenceRequestHC(c, &join, s); },
         D + E("user", portal + "/user/v1_1") + B +
             "<user:JoinConferenceRequest>\n<user:conferenceID>c42</user:conferenceID>\n<user:PIN>77</user:PIN>\n"
             "</user:JoinConferenceRequest>\n" +
             EndBE},
        {"JoinConference pin", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateJoinConferenceRequestHC(c, &join, s); },
         D + E("user", portal + "/user") + B +
             "<user:JoinConferenceRequest>\n<user:conferenceID>c42</user:conferenceID>\n<user:pin>77</user:pin>\n"
             "</user:JoinConferenceRequest>\n" +
             EndBE},
        {"JoinConference empty identifier", "", 2,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             // Runs at CDR level 2, and the text still has no detail elements such as those
             // LinkEndpointGuest gains at that level.
             return GenerateJoinConferenceRequestHC(c, &joinEmpty, s);
         },
         D + E("user", portal + "/user") + B +
             "<user:JoinConferenceRequest>\n<user:conferenceID></user:conferenceID>\n</user:JoinConferenceRequest>\n" +
             EndBE},
        {"JoinIpcConference", "", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateJoinIpcConferenceRequestHC(c, &ipc, s); },
         D + E("user", portal + "/user") + B +
             "<user:JoinIPCConferenceRequest>\n <user:local-part>room</user:local-part>\n"
             " <user:domain>other.test</user:domain>\n </user:JoinIPCConferenceRequest>\n" +
             EndBE},
        {"JoinIpcConference PIN", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             // With a PIN the closing tag starts its line; without one, as in the row above, a
             // space stands before it. Both forms are part of the expected bytes.
             return GenerateJoinIpcConferenceRequestHC(c, &ipcPin, s);
         },
         D + E("user", portal + "/user/v1_1") + B +
             "<user:JoinIPCConferenceRequest>\n <user:local-part>room</user:local-part>\n"
             " <user:domain>other.test</user:domain>\n <user:PIN>55</user:PIN>\n</user:JoinIPCConferenceRequest>\n" +
             EndBE},
        {"GetPortalVersion guest", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) {
             // The trailing X shows that a longer name still selects the guest service. The empty
             // name in the next row falls to the user service.
             return GenerateGetPortalVersionRequestHC(c, "SarvoPortalGuestServiceX", s);
         },
         D + E("gues", portal + "/guest/v1_1") + B +
             "<gues:GetPortalVersionRequest>\n  </gues:GetPortalVersionRequest>\n" + EndBE},
        {"GetPortalVersion user", "v1_1", 1,
         [&](const AppYcsoapRequestContext *c, ZelString *s) { return GenerateGetPortalVersionRequestHC(c, "", s); },
         D + E("user", portal + "/user/v1_1") + B +
             "<user:GetPortalVersionRequest>\n  </user:GetPortalVersionRequest>\n" + EndBE},
        {"MuteAudio", "", 1,
         [&](const AppYcsoapRequestContext *, ZelString *s) {
             // This builder takes no context, so its namespace ends in v1_1 although the row sets
             // an empty version. It is also the one row that expects a Header element.
             return GenerateParticipantMediaRequestHC("MuteAudioRequest", &media, s);
         },
         D + E("v1", portal + "/user/v1_1") + "<soapenv:Header/>\n" + B +
             "<v1:MuteAudioRequest>\n <v1:conferenceID>c1</v1:conferenceID>\n <v1:participantID>p2</v1:participantID>\n"
             "  </v1:MuteAudioRequest>\n" +
             EndBE},
    };
    // Collects the file names, each with a leading space, so that one xmllint run can check them
    // all after the loop.
    std::string files;
    // Must be a writable array: mkdtemp replaces the six X characters in place with the name it
    // chose.
    char dir[] = "/tmp/zel-soap-requests-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // The context is shared by the rows, so both settings are applied on each pass; otherwise
        // a row would inherit those of the row before.
        AppYcsoapRequestContextSetNamespaceVersion(&context, c.namespaceVersion);
        AppYcsoapRequestContextSetCdrLevel(&context, c.cdrLevel);
        std::string text = Build([&](ZelString *s) { return c.build(&context, s); });
        // A mismatch does not end the loop, so the remaining rows are still compared and their
        // files written.
        EXPECT_EQ(text, c.expected);
        std::string file = std::string(dir) + "/" + std::to_string(n++) + ".xml";
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        // Closing flushes the buffered text; xmllint would otherwise read short or empty files.
        fclose(f);
        files += " " + file;
    }
    // Exit status 0 means each file parsed. A missing xmllint gives a non-zero status as well and
    // fails the test.
    EXPECT_EQ(system(("xmllint --noout" + files).c_str()), 0);
    system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(AppYcsoapRequestsTest, ValuesAreEscapedAndNothingElseChanges)
{
    AppYcsoapLogInGuestRecord clean = {};
    strcpy(clean.roomKey, "Rk7");
    strcpy(clean.guestName, "abc");
    AppYcsoapLogInGuestRecord page = clean;
    // Holds the four characters that need escaping here between plain letters, so lost neighbours
    // would show too.
    strcpy(page.guestName, "a<b&\"c'");
    std::string plain = Build([&](ZelString *s) { return GenerateLogInGuestRequestHC(&context, &clean, s); });
    std::string escaped = Build([&](ZelString *s) { return GenerateLogInGuestRequestHC(&context, &page, s); });
    std::string expected = plain;
    // The expected text is the plain one with a single change. find stops at the bracket before
    // abc, so + 1 steps over it and 3 is the length of abc; a difference anywhere else fails the
    // comparison.
    expected.replace(expected.find(">abc<") + 1, 3, "a&lt;b&amp;&quot;c&apos;");
    EXPECT_EQ(escaped, expected);
    // A room key that tries to add a PIN element stays text.
    strcpy(page.roomKey, "k</gues:roomKey><gues:pin>1</gues:pin><gues:roomKey>");
    std::string injected = Build([&](ZelString *s) { return GenerateLogInGuestRequestHC(&context, &page, s); });
    EXPECT_EQ(injected.find("<gues:pin>"), std::string::npos);
}

TEST_F(AppYcsoapRequestsTest, ClientTypeLettersAndTheirLimits)
{
    // The position is the client type: 0 gives M, 3 gives R and 10, the last valid type, gives I.
    const char *letters = "MVWRLSUTXAI";
    for (ZelUint32 type = 0; type < 11; type++)
        EXPECT_EQ(std::string(AppYcsoapClientTypeLetter(type)), std::string(1, letters[type]));
    AppYcsoapClientVersionRecord version = {};
    version.clientType = 11;
    bool ok = true;
    // Passing ok keeps Build from reporting the refusal as a failure.
    Build([&](ZelString *s) { return GenerateClientVersionRequestHC(&context, &version, ZEL_FALSE, s); }, &ok);
    EXPECT_FALSE(ok) << "the version check refuses a type beyond 10";
    AppYcsoapLogInRecord login = {};
    login.clientType = 11;
    // Type 11 again, but this builder succeeds and writes ERROR! as the element's text. Build is
    // called without ok, so success is checked as well.
    std::string text = Build([&](ZelString *s) { return GenerateLogInRequestHC(&context, &login, ZEL_TRUE, s); });
    EXPECT_NE(text.find("<user:ClientType>ERROR!</user:ClientType>"), std::string::npos);
    // The version operation fails before anything is sent.
    ZelInt32 status = -1;
    // The record still holds type 11, so the operation stops at the builder's refusal and the
    // scripted stack must have recorded no send.
    EXPECT_EQ(AppYcsoapGetClientVersion(&context, &version, &status), 2000);
    EXPECT_TRUE(scripted.sends.empty());
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "GenerateClientVersionRequestHC() returned error!"));
}

TEST_F(AppYcsoapRequestsTest, LinkEndpointDetailsFollowCdrLevelAndUserKind)
{
    AppYcsoapLinkEndpointRecord link = {};
    strcpy(link.endpointId, "EP");
    strcpy(link.details.applicationName, "App");
    link.pak2 = 1;
    struct Case
    {
        ZelUint32 userKind;
        int cdrLevel;
        bool details;
        const char *prefix;
    };
    // User kind 0 gets the details only from CDR level 2, while kind 4 has them at level 1 already
    // and uses the cac prefix.
    for (const Case &c : {Case{0, 1, false, "user"}, Case{0, 2, true, "user"}, Case{4, 1, true, "cac"}})
    {
        link.userKind = c.userKind;
        AppYcsoapRequestContextSetCdrLevel(&context, c.cdrLevel);
        std::string text = Build([&](ZelString *s) { return GenerateLinkEndpointRequestHC(&context, &link, s); });
        std::string p = c.prefix;
        // Searched as one run of text, so this also fixes the order: EID comes first and
        // clientType follows directly. The zeroed client type gives M.
        EXPECT_NE(text.find("<" + p + ":LinkEndpointRequest>\n <" + p + ":EID>EP</" + p + ":EID>\n <" + p +
                            ":clientType>M</" + p + ":clientType>\n"),
                  std::string::npos)
            << text;
        // Compares presence with the expectation, so details that appear when they should not fail
        // just like missing ones.
        EXPECT_EQ(text.find("<" + p + ":applicationName>App<") != std::string::npos, c.details) << text;
        // pak2 must be the last element, directly before the closing tag, with or without details
        // in front of it.
        EXPECT_NE(text.find("<" + p + ":pak2>true</" + p + ":pak2>\n</" + p + ":LinkEndpointRequest>"),
                  std::string::npos);
        // The closing quote is part of the search, so a namespace with a version suffix would not
        // match.
        EXPECT_NE(text.find(c.userKind == 4 ? "xmlns:cac=\"http://ws.example.com/cac\""
                                            : "xmlns:user=\"http://portal.example.com/user\""),
                  std::string::npos);
    }
}

}  // namespace
