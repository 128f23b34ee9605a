// The operation frame against a scripted HTTP stack: the URL and the send
// properties, the result codes, the fault tables, the secret masking of the
// log, the answer status and the entity copies.
#include <functional>

#include "AppYcsoapEntity.h"
#include "AppYcsoapTestSupport.h"

namespace {

using ycsoaptest::Envelope;
using ycsoaptest::Fault;
using ycsoaptest::SoapTest;

// Adds nothing to SoapTest and only gives this group of tests its name. The context, allocator,
// scripted stack and captured log used below all come from the base fixture.
class AppYcsoapFrameTest : public SoapTest
{
};

TEST_F(AppYcsoapFrameTest, UrlAndPropertiesFollowAddressCredentialsAndService)
{
    using Props = std::map<std::string, std::string>;
    // One row holds the inputs for the context and what must be sent for them. The proxy host and
    // port are not in the row, because the loop supplies them whenever proxyUser is not empty.
    struct Case
    {
        const char *address, *service, *user, *password, *proxyUser, *proxyPassword;
        ZelUint8 verify;
        std::string url;
        Props properties;
    };
    // An empty password empties UserPass altogether, whereas an empty proxy password still leaves
    // the colon, as in "proxyuser:". VerifyPeer and Certificate are sent in the https rows alone.
    // The Cac pair shows up for the plain SarvoPortalCACService over https and not for the v1_1/
    // service over http.
    const std::vector<Case> cases = {
        {"portal.test", "SarvoPortalUserService", "ann", "pw", "", "", 1, "http://portal.test/SarvoPortalUserService",
         {{"UserName", "ann"}, {"Password", "pw"}, {"UserPass", "ann:pw"}, {"SoapAction", "logIn"},
          {"User-Agent", "SarvoDesktop"}, {"Connection", "NonSecure"}}},
        {"HTTP://portal.test/", "SarvoPortalUserService", "ann", "", "", "", 1,
         "http://HTTP://portal.test/SarvoPortalUserService",
         {{"UserName", "ann"}, {"Password", ""}, {"UserPass", ""}, {"SoapAction", "logIn"},
          {"User-Agent", "SarvoDesktop"}, {"Connection", "NonSecure"}}},
        {"http://portal.test", "v1_1/SarvoPortalCACService", "ann", "pw", "", "", 1,
         "http://portal.test/v1_1/SarvoPortalCACService",
         {{"UserName", "ann"}, {"Password", "pw"}, {"UserPass", "ann:pw"}, {"SoapAction", "logIn"},
          {"User-Agent", "SarvoDesktop"}, {"Connection", "NonSecure"}}},
        {"https://portal.test/", "SarvoPortalCACService", "ann", "pw", "proxyuser", "", 0,
         "https://portal.test/SarvoPortalCACService",
         {{"UserName", "ann"}, {"Password", "pw"}, {"UserPass", "ann:pw"}, {"SoapAction", "logIn"},
          {"User-Agent", "SarvoDesktop"}, {"Cac", "True"}, {"CacCertificate", "card-7"},
          {"WebProxyAddress", "proxy.test"}, {"WebProxyPort", "3128"}, {"WebProxyAuthInfo", "proxyuser:"},
          {"Connection", "Secure"}, {"VerifyPeer", "False"}, {"Certificate", "/etc/portal-ca.pem"}}},
        {"https://portal.test", "SarvoPortalUserService", "ann", "pw", "", "", 1,
         "https://portal.test/SarvoPortalUserService",
         {{"UserName", "ann"}, {"Password", "pw"}, {"UserPass", "ann:pw"}, {"SoapAction", "logIn"},
          {"User-Agent", "SarvoDesktop"}, {"Connection", "Secure"}, {"VerifyPeer", "True"},
          {"Certificate", "/etc/portal-ca.pem"}}},
    };
    // One reply serves all the rows. A single pak with no pak2 is enough for the user sign-in to
    // return 0, so a failure in the loop points at the request and not at the answer.
    scripted.reply = Envelope("<ns1:LogInResponse><pak>p</pak></ns1:LogInResponse>");
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.address + std::string(" ") + c.service);
        // Dropping the sends of the previous row keeps index 0 on the current request and makes
        // the size check of 1 below meaningful.
        scripted.sends.clear();
        // The proxy host and port are passed only together with a proxy user, so the WebProxy
        // properties are expected in the fourth row and must be absent from the other maps.
        AppYcsoapRequestContextConstruct(&context, allocator.get(), c.address, c.service, c.user, c.password,
                                         c.proxyUser[0] ? "proxy.test" : "", c.proxyUser[0] ? "3128" : "",
                                         c.proxyUser, c.proxyPassword, c.verify);
        // The certificate and the card are set for each row, also where they are not expected in
        // the map. Their absence there shows that the operation held them back, not that they were
        // never configured.
        AppYcsoapRequestContextSetCertificate(&context, "/etc/portal-ca.pem");
        AppYcsoapRequestContextSetCacCertificate(&context, "card-7");
        AppYcsoapLogInRecord record = {};
        EXPECT_EQ(AppYcsoapLogIn(&context, &record, ZEL_FALSE), 0);
        ASSERT_EQ(scripted.sends.size(), 1u);
        EXPECT_EQ(scripted.sends[0].url, c.url);
        // Comparing the maps as a whole makes an extra property fail just as a missing or a wrong
        // one does.
        EXPECT_EQ(scripted.sends[0].properties, c.properties);
        // The address gains its "/" once.
        EXPECT_EQ(context.portalAddress[strlen(context.portalAddress) - 1], '/');
    }
}

// A download takes its URL from the record and not from the context's address and service, and it
// sends FileDownload in place of SoapAction. With no password UserPass is the bare user "ann",
// where a sign-in with the same credentials sends an empty UserPass.
TEST_F(AppYcsoapFrameTest, DownloadSendsUserAloneWithoutPasswordAndNoSoapProperties)
{
    AppYcsoapRequestContextConstruct(&context, allocator.get(), "portal.test", "SarvoPortalCACService", "ann", "",
                                     "", "", "", "", 1);
    AppYcsoapFileDownloadRecord record = {};
    strcpy(record.url, "http://portal.test/files/a.bin");
    FILE *sink = tmpfile();
    // The test keeps ownership of the sink. Both downloads use the same record, so the file must
    // stay open until the second one has returned.
    record.destination = sink;
    ZelInt32 status = 0;
    EXPECT_EQ(AppYcsoapGetFileDownload(&context, &record, &status), 0);
    ASSERT_EQ(scripted.sends.size(), 1u);
    EXPECT_EQ(scripted.sends[0].url, "http://portal.test/files/a.bin");
    EXPECT_TRUE(scripted.sends[0].hasDestination);
    // The context names the CAC service, yet no Cac property is expected for this plain http
    // download.
    std::map<std::string, std::string> expected = {{"UserName", "ann"},      {"Password", ""},
                                                   {"UserPass", "ann"},      {"User-Agent", "SarvoDesktop"},
                                                   {"FileDownload", "True"}, {"Connection", "NonSecure"}};
    EXPECT_EQ(scripted.sends[0].properties, expected);
    // On an HTTP error the operation returns the status itself, and the header result becomes
    // 65535 so that a caller who looks only at the header sees the failure too.
    scripted.status = 404;
    EXPECT_EQ(AppYcsoapGetFileDownload(&context, &record, &status), 404);
    EXPECT_EQ(record.header.result, 65535);
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "DoSoapRequest() returned HTTP code 404 "));
    fclose(sink);
}

// Covers both ways of reading a fault. The join takes the kind from the fault detail and the code
// from the detail or the text, while the mute request looks at the text alone. In either case the
// operation returns the HTTP status and leaves the finer reason in the header.
TEST_F(AppYcsoapFrameTest, FaultsGiveKindAndCode)
{
    struct Case
    {
        std::string reply;
        ZelInt32 kind, code;
        const char *logged;
    };
    // An empty detail gives kind 0 and leaves the code to the text. GeneralFault gives kind 3 and
    // still takes the code from the text, so "Room is full" yields 1021. ConferenceLockedFault
    // fixes the code itself: the same text yields 1005. Both spellings, WrongPinFault and
    // WrongPINFault, give 6 and 1004. Text that matches nothing, or a body that is no XML, ends at
    // 1001 with a log line.
    const std::vector<Case> cases = {
        {Fault("The PIN does not match", "WrongPinFault"), 6, 1004, nullptr},
        {Fault("x", "WrongPINFault"), 6, 1004, nullptr},
        {Fault("Room is full", ""), 0, 1021, nullptr},
        {Fault("Wrong PIN and Room is full", ""), 0, 1004, nullptr},
        {Fault("Zzz happened", ""), 0, 1001, "Cannot parse fault string 'Zzz happened' !!"},
        {Fault("Room is full", "GeneralFault"), 3, 1021, nullptr},
        {Fault("Room is full", "ConferenceLockedFault"), 4, 1005, nullptr},
        {Fault("no prefix", "PrefixNotConfiguredFault"), 11, 1022, nullptr},
        {Fault("x", "ControlMeetingFault"), 12, 1023, nullptr},
        {Fault("Operation not found", "InvalidArgumentFault"), 1, 500, nullptr},
        {"not xml", 0, 1001, "ParseResponse() returned error!"},
    };
    scripted.status = 500;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.reply);
        // Logged() looks through all that was captured, so without clearing, a line from an
        // earlier row could satisfy the check of this one.
        log_->Clear();
        scripted.reply = c.reply;
        AppYcsoapJoinConferenceRecord record = {};
        // The result is 500 even for "not xml": a fault body that cannot be parsed changes the
        // kind and the code but does not hide the HTTP status.
        EXPECT_EQ(AppYcsoapJoinConference(&context, &record), 500);
        EXPECT_EQ(record.header.result, 65535);
        EXPECT_EQ(record.header.httpStatus, 500);
        EXPECT_EQ(record.header.faultKind, c.kind);
        EXPECT_EQ(record.header.faultCode, c.code);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, c.logged)) << AllLines();
        }
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "DoSoapRequest() returned HTTP code 500 !"));
    }
    // The text scheme reads only the faultstring.
    scripted.reply = Fault("All Ports in use, please try later", "WrongPinFault");
    // The detail would give 1004, as in the first row of the table. Getting 1016 shows that the
    // code came from the text about the ports.
    AppYcsoapParticipantMediaRecord mute = {};
    EXPECT_EQ(AppYcsoapMuteAudioRequest(&context, &mute), 500);
    EXPECT_EQ(mute.header.faultCode, 1016);
    // Other fault texts, first row winning.
    struct Text
    {
        const char *text;
        ZelInt32 code;
    };
    // Order matters where two texts match: "GeneralFault and Room is full" gives 1007 and not
    // 1021. Matching is case-sensitive, so "room is full" finds no row and the caller's 77 stays.
    // The function sets no default of its own, so a caller has to put one in the code beforehand.
    for (const Text &t : {Text{"Extension is invalid", 1024}, Text{"invalid.room", 1026}, Text{"User not found", 1011},
                          Text{"GeneralFault and Room is full", 1007}, Text{"room is full", 77}})
    {
        ZelInt32 code = 77;
        GetResultFromFaultString(t.text, &code);
        EXPECT_EQ(code, t.code) << t.text;
    }
    // Starting both at 9 makes the reset visible. With no body at all the parser returns 1 but
    // still writes kind 0 and code 1001, so the outputs are defined after a failure.
    ZelInt32 kind = 9, code = 9;
    EXPECT_EQ(ParseFaultResponse(&kind, &code, nullptr), 1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(code, 1001);
}

// Here the HTTP exchange succeeds and the body is the trouble, which gives 2001 instead of a
// status. The second half shows that operations differ in what they do with the fault code in that
// situation.
TEST_F(AppYcsoapFrameTest, RepliesThatAreNotTheExpectedOneGive2001)
{
    struct Case
    {
        std::string reply;
        const char *logged;
    };
    // The rows are an empty body, a guest answer with both paks empty, a well-formed answer to
    // another operation, and an envelope with a filled SOAP header and an unprefixed response
    // element. The first and last fail in parsing, the other two only when the guest answer is
    // picked out and checked.
    const std::vector<Case> cases = {
        {"", "no data to parse!"},
        {Envelope("<ns1:LogInAsGuestResponse><guestID>1</guestID><isLocked>false</isLocked><hasPin>false</hasPin>"
                  "<un>g</un><pak></pak><portal>p</portal><portalVersion>3</portalVersion><pak2></pak2>"
                  "</ns1:LogInAsGuestResponse>"),
         "Paks are empty - login can not procceed!"},
        {Envelope("<ns1:LogInResponse><pak>p</pak></ns1:LogInResponse>"),
         "YcsoapResponsesGetLogInAsGuestResponse() returned error!"},
        {"<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Header><t>1</t>"
         "</soapenv:Header><soapenv:Body><LogInAsGuestResponse><guestID>1</guestID><isLocked>false</isLocked>"
         "<hasPin>false</hasPin><un>g</un><pak>p</pak><portal>p</portal><portalVersion>3</portalVersion>"
         "</LogInAsGuestResponse></soapenv:Body></soapenv:Envelope>",
         "ParseResponse() returned error!"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.reply);
        log_->Clear();
        scripted.reply = c.reply;
        AppYcsoapLogInGuestRecord record = {};
        // The 42 is a marker that no step writes by itself, so finding it again proves the field
        // was left alone.
        record.header.faultCode = 42;
        EXPECT_EQ(AppYcsoapLogInGuest(&context, &record), 2001);
        EXPECT_EQ(record.header.faultCode, 42) << "the guest sign-in sets its fault code only for HTTP errors";
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, c.logged)) << AllLines();
        // This line comes on top of the more specific one above. The general message names the
        // operation's parser and the other one the cause.
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "ParseLogInGuestResponse() returned error!"));
    }
    // Acknowledgements: "ok" is not "OK".
    scripted.reply = Envelope("<ns1:MuteAudioResponse><OK>ok</OK></ns1:MuteAudioResponse>");
    // Unlike the guest sign-in, the mute request records 1001 when the reply is refused. The same
    // record then serves the stop-video request, which has to overwrite that 1001 with 1000 on
    // success.
    AppYcsoapParticipantMediaRecord mute = {};
    EXPECT_EQ(AppYcsoapMuteAudioRequest(&context, &mute), 2001);
    EXPECT_EQ(mute.header.faultCode, 1001);
    scripted.reply = Envelope("<ns1:StopVideoResponse><OK>OK</OK></ns1:StopVideoResponse>");
    EXPECT_EQ(AppYcsoapStopVideoRequest(&context, &mute), 0);
    EXPECT_EQ(mute.header.faultCode, 1000);
    // An empty version leaves the context's version as it was.
    AppYcsoapRequestContextSetPortalVersion(&context, "2.9.1");
    scripted.reply = Envelope("<ns1:GetPortalVersionResponse><portalVersion></portalVersion>"
                              "</ns1:GetPortalVersionResponse>");
    AppYcsoapPortalVersionRecord version = {};
    // An empty version element is still a valid answer: the operation returns 0 and code 1000, so
    // a caller cannot take success as proof that a version arrived.
    EXPECT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, ""), 0);
    EXPECT_EQ(version.header.faultCode, 1000);
    EXPECT_STREQ(context.portalVersion, "2.9.1");
}

// Walks through the failures that come before or instead of an HTTP answer: no stack, a refused
// session, a plug-in error without a status, and a plug-in error with one. The first two return
// 2000 and the others the plug-in result or the status.
TEST_F(AppYcsoapFrameTest, WithoutStackOrSessionEveryOperationReturns2000)
{
    AppYcsoapClientVersionRecord version = {};
    AppYcsoapBrowserAccessKeyRecord key = {};
    AppYcsoapJoinConferenceRecord join = {};
    AppYcsoapJoinIpcConferenceRecord ipc = {};
    AppYcsoapStartMyConferenceRecord mine = {};
    AppYcsoapLogInRecord login = {};
    AppYcsoapLinkEndpointRecord link = {};
    AppYcsoapLogInGuestRecord guest = {};
    AppYcsoapLinkEndpointGuestRecord linkGuest = {};
    AppYcsoapJoinConferenceGuestRecord joinGuest = {};
    AppYcsoapPortalVersionRecord portal = {};
    AppYcsoapParticipantMediaRecord media = {};
    ZelInt32 status;
    // Each entry binds an operation to its own record, so one list can be run under both failures
    // although the signatures differ. The captures are references, so the records above must
    // outlive the vector. A new operation belongs in this list as well.
    const std::vector<std::function<ZelInt32()>> operations = {
        [&] { return AppYcsoapGetClientVersion(&context, &version, &status); },
        [&] { return AppYcsoapGetClientVersionAsGuest(&context, &version, &status); },
        [&] { return AppYcsoapGetBrowserAccessKey(&context, &key, &status); },
        [&] { return AppYcsoapJoinConference(&context, &join); },
        [&] { return AppYcsoapJoinIpcConference(&context, &ipc); },
        [&] { return AppYcsoapStartMyConference(&context, &mine); },
        [&] { return AppYcsoapLogIn(&context, &login, ZEL_TRUE); },
        [&] { return AppYcsoapLinkEndpoint(&context, &link); },
        [&] { return AppYcsoapLogInGuest(&context, &guest); },
        [&] { return AppYcsoapLinkEndpointGuest(&context, &linkGuest); },
        [&] { return AppYcsoapJoinConferenceGuest(&context, &joinGuest); },
        [&] { return AppYcsoapGetPortalVersionRequest(&context, &portal, ""); },
        [&] { return AppYcsoapMuteAudioRequest(&context, &media); },
        [&] { return AppYcsoapUnmuteAudioRequest(&context, &media); },
        [&] { return AppYcsoapStartVideoRequest(&context, &media); },
        [&] { return AppYcsoapStopVideoRequest(&context, &media); },
    };
    AppYcsoapClientSetHttpStackForTest(nullptr);
    for (size_t i = 0; i < operations.size(); i++)
    {
        log_->Clear();
        EXPECT_EQ(operations[i](), 2000) << i;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "HttpStackGetBase failed!")) << i;
    }
    EXPECT_EQ(join.header.faultCode, 1001);
    // The scripted stack has to be back before sessions are refused, otherwise the second loop
    // would only repeat the missing-stack failure and the session message checked below would not
    // appear.
    AppYcsoapClientSetHttpStackForTest(scripted.get());
    scripted.refuseSessions = true;
    for (size_t i = 0; i < operations.size(); i++)
        EXPECT_EQ(operations[i](), 2000) << i;
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "Could not create http session http://portal.test/SarvoPortalUserService"));
    // A failed exchange without a status returns the plug-in result.
    scripted.refuseSessions = false;
    // With status 0 there is no HTTP answer to report, so the plug-in's 7 becomes the return
    // value. Once a status of 408 is there it wins as the return value, and the 7 remains readable
    // in the header result.
    scripted.status = 0;
    scripted.pluginResult = 7;
    EXPECT_EQ(AppYcsoapJoinConference(&context, &join), 7);
    scripted.status = 408;
    EXPECT_EQ(AppYcsoapJoinConference(&context, &join), 408);
    EXPECT_EQ(join.header.result, 7);
    // Who reports the failure: all but the operations limited to the
    // portal's HTTP errors.
    AppYcsoapLinkEndpointRecord failedLink = {};
    AppYcsoapStartMyConferenceRecord failedMine = {};
    AppYcsoapLogInGuestRecord failedGuest = {};
    // The guest sign-in sets its code for a 500 that carries a fault, but here the plug-in itself
    // failed with 7, so the marker 42 must survive even though a status of 408 is present.
    failedGuest.header.faultCode = 42;
    EXPECT_EQ(AppYcsoapLinkEndpoint(&context, &failedLink), 408);
    EXPECT_EQ(AppYcsoapStartMyConference(&context, &failedMine), 408);
    EXPECT_EQ(AppYcsoapLogInGuest(&context, &failedGuest), 408);
    EXPECT_EQ(failedLink.header.faultCode, 1001);
    EXPECT_EQ(failedMine.header.faultCode, 1001);
    EXPECT_EQ(failedGuest.header.faultCode, 42);
}

// Sends a guest sign-in and a failing join at two confidentiality levels and searches the entire
// log for the plain values. The masked elements are looked for too, since a log that simply left
// out the bodies would pass the search alone.
TEST_F(AppYcsoapFrameTest, SecretsAreMaskedInEveryLogRecord)
{
    const std::string guestReply =
        Envelope("<ns1:LogInAsGuestResponse><guestID>1</guestID><isLocked>false</isLocked><hasPin>true</hasPin>"
                 "<un>g</un><pak>PAKVALUE</pak><portal>p</portal><portalVersion>3</portalVersion>"
                 "<pak2>PAK2VALUE</pak2></ns1:LogInAsGuestResponse>");
    for (ZelUint32 level : {0u, 1u})
    {
        SCOPED_TRACE(level);
        ZelLogSetConfidentialityLevel(level);
        log_->Clear();
        scripted.status = 200;
        scripted.reply = guestReply;
        AppYcsoapLogInGuestRecord guest = {};
        strcpy(guest.roomKey, "ROOMKEYVALUE");
        strcpy(guest.guestName, "Bea");
        ASSERT_EQ(AppYcsoapLogInGuest(&context, &guest), 0);
        // Masking must work on the logged text only. The caller needs the real pak, so the record
        // is checked before the log is.
        EXPECT_STREQ(guest.signIn.pak, "PAKVALUE");
        AppYcsoapJoinConferenceRecord join = {};
        strcpy(join.conferenceId, "c1");
        strcpy(join.pin, "PINVALUE");
        // The namespace version changes the element name: v1_1 sends user:PIN and an empty version
        // sends user:pin. Tying it to the level lets the two rounds cover both spellings, and the
        // mask has to know each of them.
        AppYcsoapRequestContextSetNamespaceVersion(&context, level == 0 ? "v1_1" : "");
        // An HTTP error is provoked because it writes a further record at error level, a second
        // place where the request or the reply could carry a secret.
        scripted.status = 500;
        scripted.reply = Fault("Wrong PIN", "WrongPinFault");
        EXPECT_EQ(AppYcsoapJoinConference(&context, &join), 500);
        std::string all = AllLines();
        for (const char *secret : {"ROOMKEYVALUE", "PAKVALUE", "PAK2VALUE", "PINVALUE"})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_SENT, "<gues:roomKey>***</gues:roomKey>")) << all;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_RECEIVED, "<pak>***</pak>")) << all;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_RECEIVED, "<pak2>***</pak2>")) << all;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_SENT, level == 0 ? "<user:PIN>***</user:PIN>" : "<user:pin>***</user:pin>"))
            << all;
        EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_SENT, "URL = http://portal.test/SarvoPortalUserService data to send:\n"));
        // At level 1 the error record gives the response code without the server's reply. At level
        // 0 the reply is included, which is why the search for plain values has to hold there as
        // well.
        if (level == 1)
        {
            EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "on request: responseCode = 500 "));
            EXPECT_FALSE(Logged(ZEL_LOG_LEVEL_ERROR, "server returned: "));
        }
        else
        {
            EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "server returned: "));
        }
        // Nothing of the credentials either.
        EXPECT_EQ(all.find("secret"), std::string::npos);
    }
}

// A 302 is returned as it is and its location is handed to the caller, in redirectUrl for the
// version and in redirectAddress for the sign-in.
TEST_F(AppYcsoapFrameTest, RedirectsAreKeptForTheVersionAndTheSignIn)
{
    scripted.status = 302;
    scripted.location = "https://elsewhere.test/portal";
    AppYcsoapPortalVersionRecord version = {};
    EXPECT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, "SarvoPortalGuestService"), 302);
    EXPECT_STREQ(version.redirectUrl, "https://elsewhere.test/portal");
    AppYcsoapLogInRecord login = {};
    EXPECT_EQ(AppYcsoapLogIn(&context, &login, ZEL_FALSE), 302);
    EXPECT_STREQ(login.redirectAddress, "https://elsewhere.test/portal");
    // The location is still scripted here. With 404 the field stays empty, so the status decides
    // whether the location is kept, not its mere presence.
    scripted.status = 404;
    AppYcsoapPortalVersionRecord other = {};
    EXPECT_EQ(AppYcsoapGetPortalVersionRequest(&context, &other, ""), 404);
    EXPECT_STREQ(other.redirectUrl, "");
}

TEST_F(AppYcsoapFrameTest, TlsReportIsWrittenOnceAndFirst)
{
    // The report is written once and not per context, so an operation of an earlier test may
    // already have used it up. Without the reset the result would depend on the order of the
    // tests.
    AppYcsoapClientResetTlsReportForTest();
    scripted.reply = Envelope("<ns1:StopVideoResponse><OK>OK</OK></ns1:StopVideoResponse>");
    AppYcsoapParticipantMediaRecord media = {};
    AppYcsoapStopVideoRequest(&context, &media);
    AppYcsoapStopVideoRequest(&context, &media);
    std::vector<std::string> debug = Lines(ZEL_LOG_LEVEL_DEBUG);
    ASSERT_GE(debug.size(), 5u);
    // rfind with position 0 can match only at the start of the string, so it serves as a prefix
    // test and leaves the version text after it open.
    EXPECT_EQ(debug[0].rfind("SSL Version:    OpenSSL", 0), 0u) << debug[0];
    EXPECT_EQ(debug[4].rfind("SSL Dir:        ", 0), 0u);
    int reports = 0;
    for (const std::string &line : debug)
        reports += line.rfind("SSL Version:", 0) == 0;
    EXPECT_EQ(reports, 1);
}

TEST_F(AppYcsoapFrameTest, AnswerStatusTableAndEnableFlag)
{
    struct Case
    {
        ZelInt32 a, b, c;
        ZelUint32 status;
    };
    // A third value other than 1000 wins over a 500: {0, 500, 1005} gives 1005, {0, 500, 1000}
    // gives 500. A nonzero first value such as 42 or 2001 passes through, but 200 becomes 0 and
    // 3000 becomes 65535. Three idle values, {0, 0, 1000}, also give 65535 and not success, and
    // 301 is reported as 302.
    for (const Case &c : {Case{0, 200, 1000, 0}, Case{0, 404, 1000, 404}, Case{0, 500, 1005, 1005},
                          Case{0, 500, 1000, 500}, Case{2001, 0, 1000, 2001}, Case{0, 0, 1000, 65535},
                          Case{42, 200, 1000, 42}, Case{0, 301, 1000, 302}, Case{200, 0, 1000, 0},
                          Case{3000, 0, 1000, 65535}})
        EXPECT_EQ(SarvoClientPrivateMapSoapStatus(c.a, c.b, c.c), c.status) << c.a << " " << c.b << " " << c.c;
    // The flag is inverted: a byte of 0 enables and 1 disables. After the null pointer it still
    // reads disabled, as before that call. The getter takes no context, so the value outlives the
    // test, and the last call puts it back to enabled for whatever runs next.
    ZelUint8 zero = 0, one = 1;
    SarvoClientSetEndpointEnableFlag(&zero);
    EXPECT_TRUE(AppYcsoapGetEndpointEnableFlag());
    SarvoClientSetEndpointEnableFlag(&one);
    EXPECT_FALSE(AppYcsoapGetEndpointEnableFlag());
    SarvoClientSetEndpointEnableFlag(nullptr);
    EXPECT_FALSE(AppYcsoapGetEndpointEnableFlag());
    SarvoClientSetEndpointEnableFlag(&zero);
}

// Entities ------------------------------------------------------------------------------

class AppYcsoapEntityTest : public SoapTest
{
protected:
    // The entities of a search reply holding the given Entity contents.
    YcsoapResponseBody *Search(const std::vector<std::string> &entities)
    {
        // The total stays 1 however many entities follow. The tests below expect counts of 3 and
        // 32, so the copy has to count the elements and not trust this number.
        std::string body = "<ns1:SearchResponse><total>1</total>";
        for (const std::string &e : entities)
            body += "<Entity>" + e + "</Entity>";
        // The caller owns the returned body and frees it with YcsoapResponseBodyDelete. It starts
        // as null so that callers can stop on a failed parse; the check here cannot be an ASSERT,
        // because those need a function returning void.
        YcsoapResponseBody *parsed = nullptr;
        EXPECT_TRUE(ParseResponse(Envelope(body + "</ns1:SearchResponse>").c_str(), allocator.get(), &parsed));
        return parsed;
    }
    static const ZelVector_YcsoapEntityParam *List(const YcsoapResponseBody *body)
    {
        // The list is read out of the body, so it must be used before the body is deleted.
        return YcsoapSearchResponseParamGetEntity(YcsoapResponsesGetSearchResponse(YcsoapResponseBodyGetBody(body)));
    }
    // The elements that each entity in these tests carries. The optional ones are appended to it,
    // so an entity made of this string alone shows the defaults.
    const std::string required = "<entityID>9</entityID><EntityType>Room</EntityType><displayName>d</displayName>"
                                 "<extension>55</extension><description>x</description>";
};

// A text with no exact match gets a fixed value rather than an error: "online" ends at 2, the same
// as "Offline". Member and room tables are separate: "Busy" is 3 as a member status in the copy
// test and 1 as a room status here.
TEST_F(AppYcsoapEntityTest, StatusTextsAreExactAndCaseSensitive)
{
    EXPECT_EQ(AppYcsoapMemberStatusFromText("Online"), 1u);
    EXPECT_EQ(AppYcsoapMemberStatusFromText("online"), 2u);
    EXPECT_EQ(AppYcsoapMemberStatusFromText("Offline"), 2u);
    EXPECT_EQ(AppYcsoapMemberStatusFromText("AlertCancelled"), 10u);
    EXPECT_EQ(AppYcsoapMemberModeFromText("DoNotDisturb"), 3u);
    EXPECT_EQ(AppYcsoapMemberModeFromText("away"), 1u);
    EXPECT_EQ(AppYcsoapEntityTypeFromText("Legacy"), 3u);
    EXPECT_EQ(AppYcsoapEntityTypeFromText("Device"), (ZelUint32)APP_YCSOAP_ENTITY_TYPE_UNKNOWN);
    EXPECT_EQ(AppYcsoapRoomStatusFromText("Occupied"), 3u);
    EXPECT_EQ(AppYcsoapRoomStatusFromText("Busy"), 1u);
}

TEST_F(AppYcsoapEntityTest, CopiesWithDefaultsAndBounds)
{
    const std::string longName(200, 'n');
    YcsoapResponseBody *body = Search({
        required,
        "<entityID>1</entityID><EntityType>Member</EntityType><displayName>" + longName +
            "</displayName><extension>1</extension><description>x</description><MemberStatus>online</MemberStatus>"
            "<canCallDirect>false</canCallDirect><RoomMode><isLocked>true</isLocked>"
            "<hasPin>true</hasPin><roomPIN>4321</roomPIN></RoomMode><audio>false</audio>",
        required + "<MemberStatus>Busy</MemberStatus><RoomMode><roomURL>http://r</roomURL><isLocked>false</isLocked>"
                   "<hasPIN>false</hasPIN><hasPin>true</hasPin><hasModeratorPIN>true</hasModeratorPIN>"
                   "<moderatorPIN>99</moderatorPIN></RoomMode>",
    });
    ASSERT_NE(body, nullptr);
    AppYcsoapPortalEntity out[APP_YCSOAP_ENTITY_LIST_SIZE];
    // The 0x5A pattern tells a field that was written from one that was skipped. A flag of 0 or 1
    // must have been set by the copy, while an untouched 32-bit field reads 0x5A5A5A5A.
    memset(out, 0x5A, sizeof out);
    ASSERT_EQ(AppYcsoapCopyEntityList(List(body), out), 3u);
    const AppYcsoapPortalEntity &plain = out[0];
    EXPECT_STREQ(plain.entityId, "9");
    EXPECT_EQ(plain.entityType, 2u);
    // These six permissions count as granted when the reply does not mention them, so a portal has
    // to send false to withdraw one.
    for (ZelUint8 flag : {plain.canCallDirect, plain.canJoinMeeting, plain.canControl, plain.audio, plain.video,
                          plain.appShare})
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(plain.inMyContacts, 0);
    EXPECT_EQ(plain.memberStatus, 0x5A5A5A5Au) << "an absent status leaves the field as it was";
    const AppYcsoapPortalEntity &member = out[1];
    // A name of 200 letters is cut to 127 and still terminated, which strlen relies on given the
    // nonzero fill.
    EXPECT_EQ(strlen(member.displayName), 127u);
    // The status element is present here but has an unknown spelling, so the field is written with
    // 2. That differs from the entity above, where the element is missing and nothing is written.
    EXPECT_EQ(member.memberStatus, 2u);
    EXPECT_EQ(member.canCallDirect, 0);
    EXPECT_EQ(member.audio, 0);
    EXPECT_EQ(member.roomLocked, 1);
    EXPECT_EQ(member.roomHasPin, 1) << "hasPin stands in for hasPIN";
    EXPECT_STREQ(member.roomPin, "4321");
    EXPECT_EQ(member.roomHasModeratorPin, 0);
    const AppYcsoapPortalEntity &room = out[2];
    EXPECT_EQ(room.memberStatus, 3u);
    EXPECT_STREQ(room.roomAddress, "http://r");
    EXPECT_EQ(room.roomHasPin, 0) << "hasPIN wins over hasPin";
    EXPECT_EQ(room.roomHasModeratorPin, 1);
    EXPECT_STREQ(room.moderatorPin, "99");
    // The first record is read again after the body is gone, so the texts must have been copied
    // into the record. A null entity leaves the record as it stands, and a null list counts as
    // empty.
    YcsoapResponseBodyDelete(body);
    AppYcsoapCopyEntity(&out[0], nullptr);
    EXPECT_STREQ(out[0].entityId, "9");
    EXPECT_EQ(AppYcsoapCopyEntityList(nullptr, out), 0u);
}

TEST_F(AppYcsoapEntityTest, ListsStopAtThirtyTwo)
{
    YcsoapResponseBody *body = Search(std::vector<std::string>(33, required));
    ASSERT_NE(body, nullptr);
    // The copy is given no size, so a caller must provide room for APP_YCSOAP_ENTITY_LIST_SIZE
    // records. The one extra slot is zeroed and would reveal a write of the 33rd entity.
    AppYcsoapPortalEntity out[APP_YCSOAP_ENTITY_LIST_SIZE + 1];
    memset(out, 0, sizeof out);
    EXPECT_EQ(AppYcsoapCopyEntityList(List(body), out), 32u);
    EXPECT_STREQ(out[31].entityId, "9");
    EXPECT_STREQ(out[32].entityId, "") << "nothing written past the 32 records";
    YcsoapResponseBodyDelete(body);
}

}  // namespace
