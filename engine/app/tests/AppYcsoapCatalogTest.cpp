// The catalogue of portal operations: every request text byte for byte and
// well formed for xmllint, the request side's binding reading back what the
// client sends, the list, feature, option and login-type replies of the test
// portal's scripts, faults and failed exchanges as the host sees them, the
// copies cut to their members, secrets kept out of the log, and the guest and
// user roads against the test portal.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>

#include "AppYcsoapCatalog.h"
#include "AppYcsoapFrame.h"
#include "AppYcsoapTestSupport.h"
#include "ZelHttpStackTestSupport.h"
#include "ZelProtocolConstants.h"

namespace {

using ycsoaptest::Envelope;
using ycsoaptest::SoapTest;
using zelhttptest::StartPortal;

// The two roots the expected namespaces are built from: the user, guest and general services lie
// under the first; the cac, desktop and license ones lie under the second.
const std::string kPortal = "http://portal.example.com";
const std::string kWs = "http://ws.example.com";
// The pieces below end in a line break of their own, so the expected texts join them without
// adding any. A break added or lost here changes every expected text that uses the piece.
const std::string D = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const std::string H = "<soapenv:Header/>\n";
const std::string B = "<soapenv:Body>\n";
const std::string EndBE = "</soapenv:Body>\n</soapenv:Envelope>\n";

// Opens an envelope with one namespace besides the SOAP one. The prefix must be the one the
// request element uses, or the text would not be well formed for a namespace-aware reader.
std::string E(const std::string &prefix, const std::string &ns)
{
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:" + prefix + "=\"" +
           ns + "\">\n";
}

// The starts of the envelopes the catalogue uses.
std::string V1(bool header) { return D + E("v1", kPortal + "/user/v1_1") + (header ? H : "") + B; }
// The version is appended to the namespace as it stands and so needs its slash: "/v1_1" makes it
// end in /user/v1_1. That is the same namespace V1 declares, only bound to the prefix user instead
// of v1.
std::string User(const std::string &version = "", bool header = false)
{
    return D + E("user", kPortal + "/user" + version) + (header ? H : "") + B;
}
// Guest requests have no header element at all, so there is no switch for it here.
std::string Guest() { return D + E("gues", kPortal + "/guest") + B; }

// Turns a missing text into an empty one, because a std::string must not be made from a null
// pointer. A missing element then simply compares unequal to any expected text that is not empty.
const char *Text(const char *text) { return text != nullptr ? text : ""; }

// Runs the catalogue's builder by name and returns its text as a std::string. The outcome goes to
// ok when the caller gives a place for it; the text is returned either way.
std::string Build(const char *name, const AppYcsoapRequestContext *context, const void *record, bool *ok = nullptr)
{
    ZelString text;
    ZelStringConstructDefault(&text, context->allocator);
    ZelBool built = AppYcsoapCatalogBuildRequest(name, context, record, &text);
    if (ok != nullptr)
        *ok = built == ZEL_TRUE;
    // Copied with its length before the ZelString is destructed, since its buffer must not be read
    // after that.
    std::string out(ZelStringCStr(&text), ZelStringLength(&text));
    ZelStringDestruct(&text);
    return out;
}

// xmllint over the documents in one run; its status.
int XmlLint(const std::vector<std::string> &documents)
{
    // mkdtemp writes the chosen name over the X letters in place, so this has to be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/zel-soap-catalog-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return -1;
    std::string files;
    // Writes each document to a numbered file, 0.xml first. The number in an xmllint message is
    // therefore the position of the row in the case table that produced the text.
    for (size_t i = 0; i < documents.size(); i++)
    {
        std::string file = std::string(dir) + "/" + std::to_string(i) + ".xml";
        FILE *f = fopen(file.c_str(), "w");
        if (f == nullptr)
            return -1;
        // Written by size, so the file holds exactly the bytes the builder gave.
        fwrite(documents[i].data(), 1, documents[i].size(), f);
        fclose(f);
        files += " " + file;
    }
    // One process checks all the files. The raw status of system() is returned, so only a
    // comparison with 0 says something: the command ran and found every document well formed.
    int status = system(("xmllint --noout" + files).c_str());
    // Runs after the status has been stored, so the clean-up cannot change the result.
    system((std::string("rm -rf ") + dir).c_str());
    return status;
}

// The inputs the golden texts are written from.
struct Inputs
{
    // The members' empty initialisers have run before this body, so whatever is not set here is
    // zero or an empty text. The order inside matters: a copy takes over what its source holds at
    // that moment, and fields set on the source afterwards do not reach it.
    Inputs()
    {
        strcpy(byKey.roomKey, "RK");
        search.limit = 10;
        search.sortBy = 1;
        strcpy(search.query, "ann");
        strcpy(search.entityId, "E9");
        search.fullFilter = 1;
        // Taken once search is complete, so the two differ only in fullFilter. Without it the
        // filter stops after start and limit; with it the sort field, the direction and the query
        // follow.
        shortSearch = search;
        shortSearch.fullFilter = 0;
        // Leaves sortBy at 0 and sets direction to 1, the opposite of search. The expected texts
        // show the pairs: sortBy 0 is name and 1 is extension, direction 0 is ASC and 1 is DESC.
        contacts.start = 5;
        contacts.limit = 20;
        contacts.direction = 1;
        strcpy(contact.entityId, "E9");
        legacy.targetKind = APP_YCSOAP_TARGET_LEGACY;
        strcpy(legacy.invite, "10.0.0.5");
        legacyWithId = legacy;
        // Now both an address and an entity id are present. The direct call is expected to send
        // the id and leave out the address, even though the target kind is still the legacy one.
        strcpy(legacyWithId.entityId, "E9");
        strcpy(invite.conferenceId, "C1");
        strcpy(invite.entityId, "E9");
        strcpy(invite.invite, "10.0.0.5");
        inviteLegacy = invite;
        // Here the kind decides: the record holds both the entity id and the address, and the
        // legacy kind sends the address. The direct call above goes the other way when both are
        // set.
        inviteLegacy.inviteeKind = APP_YCSOAP_TARGET_LEGACY;
        strcpy(drop.conferenceId, "C1");
        strcpy(drop.participantId, "P2");
        strcpy(participants.conferenceId, "C1");
        participants.limit = 5;
        participants.direction = 1;
        strcpy(room.roomId, "R1");
        strcpy(room.pin, "1234");
        strcpy(room.name, "Room A");
        strcpy(room.extension, "1234");
        // Copied before the moderator PIN is set, so room itself stays without one. Unlocking with
        // moderated adds the PIN element; locking with room does not.
        moderated = room;
        strcpy(moderated.moderatorPin, "9876");
        strcpy(roomPin.roomId, "R1");
        strcpy(roomPin.pin, "1234");
        strcpy(webcast.roomId, "R1");
        // Any room id is absent from this request; the flag comes out as the word true.
        scheduled.setPin = 1;
        strcpy(inviteContent.roomId, "R1");
        tokenCac.signInKind = APP_YCSOAP_SIGN_IN_CAC;
        tokenCac.validityTime = 3600;
        strcpy(tokenCac.endpointId, "EP1");
        tokenDesktop = tokenCac;
        // The same token request for the other sign-in kind. This one field moves the expected
        // text from the cac namespace and prefix to the desktop ones.
        tokenDesktop.signInKind = APP_YCSOAP_SIGN_IN_PORTAL;
        strcpy(moderatorUrl.roomId, "R1");
        strcpy(recording.conferenceId, "C1");
        strcpy(recording.recorderPrefix, "01");
        recording.recorderId = 7;
        // Gives a second recording that differs only by its moderator PIN, for the request that is
        // expected to carry the PIN after the recorder id.
        recordingPin = recording;
        strcpy(recordingPin.moderatorPin, "9876");
        strcpy(password.password, "n3w");
        userNameCac.signInKind = APP_YCSOAP_SIGN_IN_CAC;
        strcpy(access.roomId, "R1");
        hand.guestId = 4007;
        strcpy(hand.userName, "Bea");
        strcpy(details.endpointId, "EP1");
        strcpy(details.applicationName, "App");
        strcpy(details.deviceModel, "PC");
        details.guestId = 4007;
        strcpy(control.conferenceId, "C1");
        // Copied while muteState is still 0, and control gets its 1 only afterwards. The pair thus
        // covers both words: controlPin is written as false, control as true.
        controlPin = control;
        strcpy(controlPin.moderatorPin, "9876");
        controlPin.muteState = 0;
        control.muteState = 1;
        strcpy(silence.conferenceId, "C1");
        silence.participantId = 42;
        silence.silenceState = 1;
        // Keeps participant 42 from its source, although the request for all speakers is expected
        // to leave the participant out. It shows that the value is ignored there and not merely
        // unset.
        silenceAll = silence;
        strcpy(silenceAll.moderatorPin, "9876");
    }
    // The empty initialisers are what the constructor and the request texts rest on: a field
    // without one would hold a random value wherever the constructor does not set it.
    AppYcsoapEntityRecord byKey = {};
    AppYcsoapSearchRecord search = {}, shortSearch = {}, contacts = {};
    AppYcsoapContactRecord contact = {};
    AppYcsoapDirectCallRecord legacy = {}, legacyWithId = {};
    AppYcsoapInviteRecord invite = {}, inviteLegacy = {};
    AppYcsoapParticipantMediaRecord drop = {};
    AppYcsoapParticipantsRecord participants = {};
    AppYcsoapRoomRecord room = {}, moderated = {};
    AppYcsoapPlainRecord plain = {};
    AppYcsoapRoomPinRecord roomPin = {};
    AppYcsoapWebcastUrlRecord webcast = {};
    AppYcsoapScheduledRoomRecord scheduled = {};
    // inviteContentEmpty is never filled in. Its empty room id makes the expected request lose the
    // roomID element altogether, where an empty element would be a different text.
    AppYcsoapInviteContentRecord inviteContent = {}, inviteContentEmpty = {};
    AppYcsoapConferenceIdRecord conference = {};
    AppYcsoapAuthTokenRecord tokenCac = {}, tokenDesktop = {};
    AppYcsoapPortalFeaturesRecord features = {};
    AppYcsoapBannerRecord banner = {};
    AppYcsoapModeratorUrlRecord moderatorUrl = {};
    AppYcsoapRecordingRecord recording = {}, recordingPin = {};
    AppYcsoapRecordingProfilesRecord profiles = {};
    AppYcsoapPasswordRecord password = {};
    AppYcsoapUserNameRecord userName = {}, userNameCac = {};
    // accessEmpty plays the same part for the access options: no room id, so no roomID element.
    AppYcsoapAccessOptionsRecord access = {}, accessEmpty = {};
    AppYcsoapPortalPrefixRecord prefix = {};
    AppYcsoapHandRecord hand = {};
    AppYcsoapEndpointDetailsRecord details = {};
    AppYcsoapPageUrlRecord page = {};
    AppYcsoapConferenceControlRecord control = {}, controlPin = {};
    AppYcsoapLoginTypeRecord loginType = {};
    AppYcsoapSilenceRecord silence = {}, silenceAll = {};
};

// Adds to the scripted fixture only the reset of a flag that lives in the process and would
// otherwise outlast the test that changed it.
class AppYcsoapCatalogTest : public SoapTest
{
protected:
    void TearDown() override
    {
        // Byte 0 switches the feature on, as the setter inverts it. The flag test ends with byte
        // 7, which means off, and without this reset the golden text that expects the word true
        // would depend on the order of the tests.
        ZelUint8 enable = 0;
        SarvoClientSetEndpointEnableFlag(&enable);
        SoapTest::TearDown();
    }
};

// Takes each row through the same steps: put its settings on the context, build the text by name,
// compare it whole, and keep it for one xmllint run at the end. Names are gathered on the way to
// check that no operation was left out.
TEST_F(AppYcsoapCatalogTest, RequestTextsMatchTheTemplatesByteForByte)
{
    // The rows point into this object, so it has to live until the loop is done.
    std::unique_ptr<Inputs> in(new Inputs());
    struct Case
    {
        const char *name;
        // Untyped, so the compiler does not notice a wrong pair: the record must be of the type
        // that the operation named in the row reads.
        const void *record;
        const char *namespaceVersion;
        // The one row that raises this to 2 also sets endpointDetails, and it expects the feature
        // block, the application name and the device model. Rows with the level at 1 and no
        // details send just the ids.
        int cdrLevel;
        int endpointDetails;
        // The service takes part in choosing the text. Raising a hand is an empty v1 element on
        // the user service, but on the guest service a gues element with the guest id and the user
        // name.
        const char *service;
        std::string expected;
    };
    const char *U = "SarvoPortalUserService";
    const char *G = "SarvoPortalGuestService";
    // Both filter texts grow from this start. The leading blanks and the line breaks are part of
    // what is compared, so they have to follow the templates exactly.
    const std::string search = " <user:start>0</user:start>\n <user:limit>10</user:limit>\n";
    const std::string fullFilter =
        search + " <user:sortBy>extension</user:sortBy>\n <user:dir>ASC</user:dir>\n <user:query>ann</user:query>\n";
    // An operation may have several rows when its text depends on the record or the context. The
    // namespace version does not reach every text: the account request changes to the versioned
    // user namespace under v1_1, while the direct call keeps the plain one under the same setting.
    // Some operations use the v1 namespace even when the version is empty, as the webcast ones do.
    // The odd blanks, such as the line with a single space after setPIN, are deliberate parts of
    // the expected bytes.
    const std::vector<Case> cases = {
        // Directory and contacts.
        {"GetEntityByRoomKey", &in->byKey, "v1_1", 1, 0, U,
         User("/v1_1") + "<user:GetEntityByRoomKeyRequest>\n <user:roomKey>RK</user:roomKey>\n"
                         " </user:GetEntityByRoomKeyRequest>\n" + EndBE},
        {"SearchRequest", &in->search, "", 1, 0, U,
         User() + "<user:SearchRequest>\n<user:Filter>\n" + fullFilter + " </user:Filter>\n</user:SearchRequest>\n" +
             EndBE},
        {"SearchMyContactsRequest", &in->contacts, "", 1, 0, U,
         User() + "<user:SearchMyContactsRequest>\n<user:Filter>\n <user:start>5</user:start>\n"
                  " <user:limit>20</user:limit>\n <user:sortBy>name</user:sortBy>\n <user:dir>DESC</user:dir>\n"
                  " <user:query></user:query>\n </user:Filter>\n</user:SearchMyContactsRequest>\n" + EndBE},
        {"DirectCallRequest", &in->legacy, "v1_1", 1, 0, U,
         User() + "<user:DirectCallRequest>\n <user:invite>10.0.0.5</user:invite>\n  </user:DirectCallRequest>\n" +
             EndBE},
        {"DirectCallRequest", &in->legacyWithId, "", 1, 0, U,
         User() + "<user:DirectCallRequest>\n <user:entityID>E9</user:entityID>\n  </user:DirectCallRequest>\n" +
             EndBE},
        {"MyAccountRequest", &in->plain, "v1_1", 1, 0, U,
         User("/v1_1") + "<user:MyAccountRequest>\n </user:MyAccountRequest>\n" + EndBE},
        {"AddToMyContactsRequest", &in->contact, "v1_1", 1, 0, U,
         User() + "<user:AddToMyContactsRequest>\n <user:entityID>E9</user:entityID>\n"
                  "  </user:AddToMyContactsRequest>\n" + EndBE},
        {"RemoveFromMyContactsRequest", &in->contact, "", 1, 0, U,
         User() + "<user:RemoveFromMyContactsRequest>\n <user:entityID>E9</user:entityID>\n"
                  "  </user:RemoveFromMyContactsRequest>\n" + EndBE},
        {"SearchByEntityIdRequest", &in->search, "v1_1", 1, 0, U,
         User("/v1_1") + "<user:SearchByEntityIDRequest>\n <user:entityID>E9</user:entityID>\n <user:Filter>\n" +
             fullFilter + " </user:Filter>\n</user:SearchByEntityIDRequest>\n" + EndBE},
        {"SearchByEntityIdRequest", &in->shortSearch, "", 1, 0, U,
         User() + "<user:SearchByEntityIDRequest>\n <user:entityID>E9</user:entityID>\n <user:Filter>\n" + search +
             " </user:Filter>\n</user:SearchByEntityIDRequest>\n" + EndBE},
        {"GetEntityByEntityIdRequest", &in->search, "", 1, 0, U,
         User() + "<user:GetEntityByEntityIDRequest>\n <user:entityID>E9</user:entityID>\n"
                  " </user:GetEntityByEntityIDRequest>\n" + EndBE},
        // Conference control and rooms.
        {"InviteToConferenceRequest", &in->inviteLegacy, "v1_1", 1, 0, U,
         V1(false) + "<v1:InviteToConferenceRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                     " <v1:invite>10.0.0.5</v1:invite>\n </v1:InviteToConferenceRequest>\n" + EndBE},
        {"InviteToConferenceRequest", &in->invite, "", 1, 0, U,
         User() + "<user:InviteToConferenceRequest>\n <user:conferenceID>C1</user:conferenceID>\n"
                  " <user:entityID>E9</user:entityID>\n </user:InviteToConferenceRequest>\n" + EndBE},
        {"DropParticipantRequest", &in->drop, "", 1, 0, U,
         V1(true) + "<v1:LeaveConferenceRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:participantID>P2</v1:participantID>\n </v1:LeaveConferenceRequest>\n" + EndBE},
        {"GetParticipantsRequest", &in->participants, "", 1, 0, U,
         V1(true) + "<v1:GetParticipantsRequest>\n  <v1:conferenceID>C1</v1:conferenceID>\n  <v1:Filter>\n"
                    "  <v1:start>0</v1:start>\n  <v1:limit>5</v1:limit>\n  <v1:dir>DESC</v1:dir>\n  </v1:Filter>\n"
                    "  </v1:GetParticipantsRequest>\n" + EndBE},
        {"CreateRoomRequest", &in->room, "v1_1", 1, 0, U,
         User() + "<user:CreateRoomRequest>\n <user:name>Room A</user:name>\n  <user:extension>1234</user:extension>\n"
                  " </user:CreateRoomRequest>\n" + EndBE},
        {"DeleteRoomRequest", &in->room, "", 1, 0, U,
         User() + "<user:DeleteRoomRequest>\n <user:roomID>R1</user:roomID>\n  </user:DeleteRoomRequest>\n" + EndBE},
        {"CreateRoomPinRequest", &in->room, "", 1, 0, U,
         User() + "<user:CreateRoomPINRequest>\n <user:roomID>R1</user:roomID>\n  <user:PIN>1234</user:PIN>\n"
                  "  </user:CreateRoomPINRequest>\n" + EndBE},
        {"RemoveRoomPinRequest", &in->room, "", 1, 0, U,
         User() + "<user:RemoveRoomPINRequest>\n <user:roomID>R1</user:roomID>\n  </user:RemoveRoomPINRequest>\n" +
             EndBE},
        {"LockRoomRequest", &in->room, "", 1, 0, U,
         User() + "<user:LockRoomRequest>\n <user:roomID>R1</user:roomID>\n</user:LockRoomRequest>\n" + EndBE},
        {"UnlockRoomRequest", &in->moderated, "v1_1", 1, 0, U,
         User("/v1_1") + "<user:UnlockRoomRequest>\n <user:roomID>R1</user:roomID>\n"
                         "<user:moderatorPIN>9876</user:moderatorPIN>\n</user:UnlockRoomRequest>\n" + EndBE},
        {"LogoutRequest", &in->plain, "v1_1", 1, 0, U,
         User() + "<user:LogOutRequest>\n  </user:LogOutRequest>\n" + EndBE},
        // Webcasts, PINs, scheduled rooms, invitations.
        {"CreateWebcastUrlRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:CreateWebcastURLRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:CreateWebcastURLRequest>\n" +
             EndBE},
        {"RemoveWebcastUrlRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:RemoveWebcastURLRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:RemoveWebcastURLRequest>\n" +
             EndBE},
        {"CreateWebcastPinRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:CreateWebcastPINRequest>\n <v1:roomID>R1</v1:roomID>\n <v1:PIN>1234</v1:PIN>\n"
                    " </v1:CreateWebcastPINRequest>\n" + EndBE},
        {"RemoveWebcastPinRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:RemoveWebcastPINRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:RemoveWebcastPINRequest>\n" +
             EndBE},
        {"GetWebcastUrlRequest", &in->webcast, "", 1, 0, U,
         V1(true) + "<v1:GetWebcastURLRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:GetWebcastURLRequest>\n" + EndBE},
        {"CreateModeratorPinRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:CreateModeratorPINRequest>\n <v1:roomID>R1</v1:roomID>\n <v1:PIN>1234</v1:PIN>\n"
                    " </v1:CreateModeratorPINRequest>\n" + EndBE},
        {"RemoveModeratorPinRequest", &in->roomPin, "", 1, 0, U,
         V1(true) + "<v1:RemoveModeratorPINRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:RemoveModeratorPINRequest>\n" +
             EndBE},
        {"CreateScheduledRoomRequest", &in->scheduled, "", 1, 0, U,
         V1(true) + "<v1:CreateScheduledRoomRequest>  <v1:setPIN>true</v1:setPIN>\n \n"
                    "</v1:CreateScheduledRoomRequest>\n" + EndBE},
        {"GetInviteContentRequest", &in->inviteContent, "", 1, 0, U,
         V1(true) + "<v1:GetInviteContentRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:GetInviteContentRequest>\n" +
             EndBE},
        {"GetInviteContentRequest", &in->inviteContentEmpty, "", 1, 0, U,
         V1(true) + "<v1:GetInviteContentRequest>\n</v1:GetInviteContentRequest>\n" + EndBE},
        {"GetConferenceIdRequest", &in->conference, "", 1, 0, U,
         V1(true) + "<v1:GetConferenceIDRequest>\n</v1:GetConferenceIDRequest>\n" + EndBE},
        // Tokens, features, banners, recordings.
        {"GenerateAuthTokenRequest", &in->tokenCac, "v1_1", 1, 0, U,
         D + E("cac", kWs + "/cac") + B +
             "<cac:GenerateAuthTokenRequest>\n <cac:validityTime>3600</cac:validityTime>\n"
             " <cac:endpointId>EP1</cac:endpointId>\n </cac:GenerateAuthTokenRequest>\n" + EndBE},
        {"GenerateAuthTokenRequest", &in->tokenDesktop, "", 1, 0, U,
         D + E("des", kWs + "/desktop") + B +
             "<des:GenerateAuthTokenRequest>\n <des:validityTime>3600</des:validityTime>\n"
             " <des:endpointId>EP1</des:endpointId>\n </des:GenerateAuthTokenRequest>\n" + EndBE},
        {"GetPortalFeaturesRequest", &in->features, "v1_1", 1, 0, "v1_1/SarvoPortalUserService",
         V1(true) + "<v1:GetPortalFeaturesRequest>\n </v1:GetPortalFeaturesRequest>\n" + EndBE},
        {"GetPortalFeaturesRequest", &in->features, "v1_1", 1, 0, G,
         Guest() + "<gues:GetPortalFeaturesRequest>\n </gues:GetPortalFeaturesRequest>\n" + EndBE},
        {"LoginWelcomeBannerRequest", &in->banner, "", 1, 0, U,
         V1(true) + "<v1:getLoginAndWelcomeBannerRequest/>\n \n" + EndBE},
        {"GetModeratorURLRequest", &in->moderatorUrl, "", 1, 0, U,
         V1(true) + "<v1:GetModeratorURLWithTokenRequest>\n <v1:roomID>R1</v1:roomID>\n"
                    " </v1:GetModeratorURLWithTokenRequest>\n" + EndBE},
        {"StartRecordingRequest", &in->recording, "", 1, 0, U,
         V1(true) + "<v1:StartRecordingRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:recorderPrefix>01</v1:recorderPrefix>\n <v1:webcast>false</v1:webcast>\n"
                    " </v1:StartRecordingRequest>\n" + EndBE},
        {"StopRecordingRequest", &in->recording, "", 1, 0, U,
         V1(true) + "<v1:StopRecordingRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:recorderID>7</v1:recorderID>\n</v1:StopRecordingRequest>\n" + EndBE},
        {"PauseRecordingRequest", &in->recordingPin, "", 1, 0, U,
         V1(true) + "<v1:PauseRecordingRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:recorderID>7</v1:recorderID>\n<v1:moderatorPIN>9876</v1:moderatorPIN>\n"
                    "</v1:PauseRecordingRequest>\n" + EndBE},
        {"ResumeRecordingRequest", &in->recording, "", 1, 0, U,
         V1(true) + "<v1:ResumeRecordingRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:recorderID>7</v1:recorderID>\n</v1:ResumeRecordingRequest>\n" + EndBE},
        {"GetRecordingProfilesRequest", &in->profiles, "", 1, 0, U,
         V1(true) + "<v1:GetRecordingProfilesRequest>\n</v1:GetRecordingProfilesRequest>\n" + EndBE},
        // Room URLs, account, room access.
        {"CreateRoomUrlRequest", &in->roomPin, "v1_1", 1, 0, U,
         User("", true) + "<user:CreateRoomURLRequest>\n <user:roomID>R1</user:roomID>\n"
                          " </user:CreateRoomURLRequest>\n" + EndBE},
        {"RemoveRoomUrlRequest", &in->roomPin, "", 1, 0, U,
         User("", true) + "<user:RemoveRoomURLRequest>\n <user:roomID>R1</user:roomID>\n"
                          " </user:RemoveRoomURLRequest>\n" + EndBE},
        {"UpdatePasswordRequest", &in->password, "", 1, 0, U,
         User("", true) + "<user:UpdatePasswordRequest>\n <user:password>n3w</user:password>\n"
                          " </user:UpdatePasswordRequest>\n" + EndBE},
        {"GetUserNameRequest", &in->userNameCac, "v1_1", 1, 0, "SarvoPortalCACService",
         D + E("cac", kWs + "/cac/v1_1") + B + "<cac:GetUserNameRequest>\n  </cac:GetUserNameRequest>\n" + EndBE},
        {"GetUserNameRequest", &in->userName, "", 1, 0, U,
         User() + "<user:GetUserNameRequest>\n  </user:GetUserNameRequest>\n" + EndBE},
        {"GetRoomAccessOptionsRequest", &in->access, "", 1, 0, U,
         V1(true) + "<v1:RoomAccessOptionsRequest>\n <v1:roomID>R1</v1:roomID>\n </v1:RoomAccessOptionsRequest>\n" +
             EndBE},
        {"GetRoomAccessOptionsRequest", &in->accessEmpty, "", 1, 0, U,
         V1(true) + "<v1:RoomAccessOptionsRequest>\n</v1:RoomAccessOptionsRequest>\n" + EndBE},
        {"GetPortalPrefixRequest", &in->prefix, "v1_1", 1, 0, U,
         V1(false) + "<v1:PortalPrefixRequest>\n  </v1:PortalPrefixRequest>\n" + EndBE},
        // Lecture, endpoint details, sessions, moderation.
        {"LectureRaiseHand", &in->hand, "", 1, 0, U,
         V1(false) + "<v1:RaiseHandRequest>\n  </v1:RaiseHandRequest>\n" + EndBE},
        {"LectureRaiseHand", &in->hand, "v1_1", 1, 0, G,
         Guest() + "<gues:RaiseHandRequest>\n <gues:guestID>4007</gues:guestID>\n <gues:username>Bea</gues:username>\n"
                   " </gues:RaiseHandRequest>\n" + EndBE},
        {"LectureUnraiseHand", &in->hand, "", 1, 0, G,
         Guest() + "<gues:UnraiseHandRequest>\n <gues:guestID>4007</gues:guestID>\n"
                   " <gues:username>Bea</gues:username>\n </gues:UnraiseHandRequest>\n" + EndBE},
        {"SetEndpointDetails", &in->details, "v1_1", 1, 0, U,
         User("/v1_1") + "<user:SetEndpointDetailsRequest>\n <user:EID>EP1</user:EID>\n"
                         "</user:SetEndpointDetailsRequest>\n" + EndBE},
        {"SetEndpointDetails", &in->details, "v1_1", 1, 0, G,
         Guest() + "<gues:SetEndpointDetailsRequest>\n <gues:guestID>4007</gues:guestID>\n <gues:EID>EP1</gues:EID>\n"
                   "</gues:SetEndpointDetailsRequest>\n" + EndBE},
        {"SetEndpointDetails", &in->details, "v1_1", 2, 1, G,
         Guest() + "<gues:SetEndpointDetailsRequest>\n <gues:guestID>4007</gues:guestID>\n <gues:EID>EP1</gues:EID>\n"
                   "<gues:EndpointFeature>\n<gues:feature>LectureMode</gues:feature>\n<gues:enable>true</gues:enable>\n"
                   "</gues:EndpointFeature>\n<gues:applicationName>App</gues:applicationName>\n"
                   "<gues:deviceModel>PC</gues:deviceModel>\n</gues:SetEndpointDetailsRequest>\n" + EndBE},
        {"LogoutAllOtherSessionsRequest", &in->plain, "", 1, 0, U,
         V1(false) + "<v1:LogoutAllOtherSessionsRequest>\n  </v1:LogoutAllOtherSessionsRequest>\n" + EndBE},
        {"GetChangePasswordHtmlUrlWithTokenRequest", &in->page, "", 1, 0, U,
         V1(true) + "<v1:GetChangePasswordHtmlUrlWithTokenRequest>\n</v1:GetChangePasswordHtmlUrlWithTokenRequest>\n" +
             EndBE},
        {"DropAllRequest", &in->control, "", 1, 0, U,
         V1(true) + "<v1:disconnectConferenceAllRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    "</v1:disconnectConferenceAllRequest>\n" + EndBE},
        {"ControlAudioServerAllRequest", &in->controlPin, "", 1, 0, U,
         V1(true) + "<v1:muteAudioServerAllRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:muteState>false</v1:muteState>\n<v1:moderatorPIN>9876</v1:moderatorPIN>\n"
                    "</v1:muteAudioServerAllRequest>\n" + EndBE},
        {"MuteAudioClientAllRequest", &in->control, "", 1, 0, U,
         V1(true) + "<v1:muteAudioClientAllRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    "</v1:muteAudioClientAllRequest>\n" + EndBE},
        {"ControlPrivacyServerAllRequest", &in->control, "", 1, 0, U,
         V1(true) + "<v1:muteVideoServerAllRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    " <v1:muteState>true</v1:muteState>\n</v1:muteVideoServerAllRequest>\n" + EndBE},
        {"PrivacyOnClientAllRequest", &in->controlPin, "", 1, 0, U,
         V1(true) + "<v1:muteVideoClientAllRequest>\n <v1:conferenceID>C1</v1:conferenceID>\n"
                    "<v1:moderatorPIN>9876</v1:moderatorPIN>\n</v1:muteVideoClientAllRequest>\n" + EndBE},
        {"LoginTypeRequest", &in->loginType, "v1_1", 1, 0, "SarvoPortalGeneralService",
         D + E("gen", kPortal + "/general") + B + "<gen:LogInTypeRequest>\n </gen:LogInTypeRequest>\n" + EndBE},
        {"SilenceSpeakerServerRequest", &in->silence, "", 1, 0, U,
         V1(false) + "<v1:SilenceSpeakerServerRequest>\n<v1:conferenceID>C1</v1:conferenceID>\n"
                     "<v1:participantID>42</v1:participantID>\n<v1:silenceState>1</v1:silenceState>\n"
                     "</v1:SilenceSpeakerServerRequest>\n" + EndBE},
        {"SilenceSpeakerServerAllRequest", &in->silenceAll, "", 1, 0, U,
         V1(false) + "<v1:SilenceSpeakerServerAllRequest>\n<v1:conferenceID>C1</v1:conferenceID>\n"
                     "<v1:silenceState>1</v1:silenceState>\n<v1:moderatorPIN>9876</v1:moderatorPIN>\n"
                     "</v1:SilenceSpeakerServerAllRequest>\n" + EndBE},
    };
    std::vector<std::string> documents;
    // A set, so an operation with several rows is counted once.
    std::set<std::string> names;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.service + " " + c.namespaceVersion);
        // All four settings are written for each row, which keeps a row from inheriting anything.
        // The row with level 2 and details on is followed by one that sets them back to 1 and 0.
        AppYcsoapRequestContextSetNamespaceVersion(&context, c.namespaceVersion);
        AppYcsoapRequestContextSetCdrLevel(&context, c.cdrLevel);
        AppYcsoapRequestContextSetEndpointDetails(&context, (ZelUint8)c.endpointDetails);
        AppYcsoapRequestContextSetService(&context, c.service);
        // Starts as false, so that a build which never reports its outcome cannot pass.
        bool ok = false;
        std::string text = Build(c.name, &context, c.record, &ok);
        EXPECT_TRUE(ok);
        // These are EXPECT checks, so a mismatch does not stop the loop: the other rows are still
        // compared and this text still goes to xmllint.
        EXPECT_EQ(text, c.expected);
        documents.push_back(text);
        names.insert(c.name);
    }
    // A new operation needs a row in the table as well as a higher number here.
    EXPECT_EQ(names.size(), 57u) << "every operation of the catalogue";
    EXPECT_EQ(XmlLint(documents), 0);
    // Starts as true this time, because the builder has to turn it to false for a name it does not
    // know.
    bool ok = true;
    Build("NoSuchRequest", &context, &in->plain, &ok);
    EXPECT_FALSE(ok);
}

// Builds one request under three flag bytes without touching the record or the context in between,
// so the flag alone can account for the change in the text.
TEST_F(AppYcsoapCatalogTest, EndpointDetailsWriteTheProcessWideEnableFlag)
{
    AppYcsoapEndpointDetailsRecord details = {};
    strcpy(details.endpointId, "EP1");
    // Without this setting the feature block is not written, as the rows with no endpoint details
    // show, and there would be no enable element to find.
    AppYcsoapRequestContextSetEndpointDetails(&context, 1);
    // The flag is set from the host's byte inverted: 0 enables the feature.
    for (ZelUint8 byte : {(ZelUint8)0, (ZelUint8)1, (ZelUint8)7})
    {
        // The setter is given the address of the byte. 1 and 7 are both tried, as the flag is to
        // go by zero or not zero and not by the value 1.
        SarvoClientSetEndpointEnableFlag(&byte);
        std::string text = Build("SetEndpointDetails", &context, &details);
        std::string expected = std::string("<user:enable>") + (byte == 0 ? "true" : "false") + "</user:enable>\n";
        // The feature line and the enable line are searched as one piece, so the word found is the
        // one that belongs to LectureMode. Byte 0 looks for true, bytes 1 and 7 for false.
        EXPECT_NE(text.find("<user:feature>LectureMode</user:feature>\n" + expected), std::string::npos) << text;
    }
}

// The request binding reads what the client writes, for the operations whose
// request elements it declares with the same children.
TEST_F(AppYcsoapCatalogTest, RequestBindingReadsTheSentValues)
{
    // Builds each request as the client would, moves its element into the body element of the
    // request binding, parses that, and asks the binding's getters for the values put in. It
    // covers texts from the catalogue and from the separate generator functions.
    std::unique_ptr<Inputs> in(new Inputs());
    AppYcsoapRequestContextSetNamespaceVersion(&context, "v1_1");
    AppYcsoapClientVersionRecord version = {};
    version.clientType = 3;
    AppYcsoapLogInRecord login = {};
    login.clientType = 2;
    AppYcsoapLinkEndpointRecord link = {};
    strcpy(link.endpointId, "EP1");
    link.clientType = 2;
    // The body of a request text: its request element under the binding's
    // own body element, the client's prefixes still declared.
    auto body = [](const std::string &text) {
        // The opening tag has 14 characters and its line break makes 15, so the cut begins with
        // the request element. The number has to change along with that search text.
        size_t start = text.find("<soapenv:Body>\n") + 15;
        size_t end = text.find("</soapenv:Body>");
        // The new root has to declare the prefixes again, because the cut leaves the envelope with
        // its declarations behind. user always stands for the plain user namespace here, also for
        // a text whose envelope bound it to the versioned one. A request with a prefix not listed
        // here would not parse.
        return "<Ycsoap:soap_Body xmlns:Ycsoap=\"" ZEL_NAMESPACE_YCSOAP "\" xmlns:user=\"" + kPortal +
               "/user\" xmlns:v1=\"" + kPortal + "/user/v1_1\" xmlns:lic=\"" + kWs + "/license\">" +
               text.substr(start, end - start) + "</Ycsoap:soap_Body>";
    };
    struct Case
    {
        const char *name;
        // Writes into a string the loop has constructed; the loop also destructs it, so a build
        // function never owns it.
        std::function<ZelBool(ZelString *)> build;
        // Gets the parsed requests only for the length of the call, as the loop deletes them right
        // afterwards.
        std::function<bool(const YcsoapRequests *)> check;
    };
    // Compares a parsed filter with a limit and a query. A missing filter or limit is a plain
    // false. A null query demands that the query element is absent; an empty one is met by an
    // empty or an absent element, since Text maps null to an empty text.
    auto filter = [](const YcsoapFilterParam *f, int limit, const char *query) {
        return f != nullptr && YcsoapFilterParamGetLimit(f) != nullptr && *YcsoapFilterParamGetLimit(f) == limit &&
               (query == nullptr ? YcsoapFilterParamGetQueryCStr(f) == nullptr
                                 : std::string(Text(YcsoapFilterParamGetQueryCStr(f))) == query);
    };
    // The closures refer to the records and the context above, and build runs only inside the
    // loop, after all of them are filled in.
    const std::vector<Case> cases = {
        {"ClientVersion", [&](ZelString *s) { return GenerateClientVersionRequestHC(&context, &version, ZEL_FALSE, s); },
         [](const YcsoapRequests *r) { return YcsoapRequestsGetClientVersionRequest(r) != nullptr; }},
        {"LogIn", [&](ZelString *s) { return GenerateLogInRequestHC(&context, &login, ZEL_TRUE, s); },
         [](const YcsoapRequests *r) {
             const YcsoapLogInRequestParam *p = YcsoapRequestsGetLogInRequest(r);
             return p != nullptr && YcsoapLogInRequestParamGetClientType(p) != nullptr;
         }},
        {"LinkEndpoint", [&](ZelString *s) { return GenerateLinkEndpointRequestHC(&context, &link, s); },
         [](const YcsoapRequests *r) {
             return std::string(Text(YcsoapLinkEndpointRequestParamGetEIDCStr(YcsoapRequestsGetLinkEndpointRequest(r)))) ==
                    "EP1";
         }},
        {"Search", [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("SearchRequest", &context, &in->search, s); },
         [&](const YcsoapRequests *r) {
             return filter(YcsoapSearchRequestParamGetFilter(YcsoapRequestsGetSearchRequest(r)), 10, "ann");
         }},
        {"SearchMyContacts",
         [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("SearchMyContactsRequest", &context, &in->contacts, s); },
         [&](const YcsoapRequests *r) {
             return filter(YcsoapSearchMyContactsRequestParamGetFilter(YcsoapRequestsGetSearchMyContactsRequest(r)), 20,
                           "");
         }},
        {"SearchByEntityID",
         [&](ZelString *s) {
             return AppYcsoapCatalogBuildRequest("SearchByEntityIdRequest", &context, &in->shortSearch, s);
         },
         [&](const YcsoapRequests *r) {
             // Uses the short search, so its filter must come back with limit 10 and no query at
             // all: the null says absent, not empty.
             const YcsoapSearchByEntityIDRequestParam *p = YcsoapRequestsGetSearchByEntityIDRequest(r);
             return std::string(Text(YcsoapSearchByEntityIDRequestParamGetEntityIDCStr(p))) == "E9" &&
                    filter(YcsoapSearchByEntityIDRequestParamGetFilter(p), 10, nullptr);
         }},
        {"GetEntityByEntityID",
         [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("GetEntityByEntityIdRequest", &context, &in->search, s); },
         [](const YcsoapRequests *r) {
             return std::string(Text(YcsoapGetEntityByEntityIDRequestParamGetEntityIDCStr(
                        YcsoapRequestsGetGetEntityByEntityIDRequest(r)))) == "E9";
         }},
        {"AddToMyContacts",
         [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("AddToMyContactsRequest", &context, &in->contact, s); },
         [](const YcsoapRequests *r) {
             return std::string(Text(YcsoapAddToMyContactsRequestParamGetEntityIDCStr(
                        YcsoapRequestsGetAddToMyContactsRequest(r)))) == "E9";
         }},
        {"RemoveFromMyContacts",
         [&](ZelString *s) {
             return AppYcsoapCatalogBuildRequest("RemoveFromMyContactsRequest", &context, &in->contact, s);
         },
         [](const YcsoapRequests *r) {
             return std::string(Text(YcsoapRemoveFromMyContactsRequestParamGetEntityIDCStr(
                        YcsoapRequestsGetRemoveFromMyContactsRequest(r)))) == "E9";
         }},
        {"DirectCall invite",
         [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("DirectCallRequest", &context, &in->legacy, s); },
         [](const YcsoapRequests *r) {
             // The direct call carries either an address or an entity id, and the binding models
             // that as a choice. This row and the next read one side each, using the two legacy
             // records.
             return std::string(Text(YcsoapDirectCallRequestParamChoiceGetInviteCStr(
                        YcsoapDirectCallRequestParamGetChoice(YcsoapRequestsGetDirectCallRequest(r))))) == "10.0.0.5";
         }},
        {"DirectCall entityID",
         [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("DirectCallRequest", &context, &in->legacyWithId, s); },
         [](const YcsoapRequests *r) {
             return std::string(Text(YcsoapDirectCallRequestParamChoiceGetEntityIDCStr(
                        YcsoapDirectCallRequestParamGetChoice(YcsoapRequestsGetDirectCallRequest(r))))) == "E9";
         }},
        {"MuteAudio",
         [&](ZelString *s) { return GenerateParticipantMediaRequestHC("MuteAudioRequest", &in->drop, s); },
         [](const YcsoapRequests *r) {
             // This generator takes no context. It shares the record type of the drop request, so
             // the same conference C1 and participant P2 can be used for it.
             const YcsoapMuteAudioRequestParam *p = YcsoapRequestsGetMuteAudioRequest(r);
             return std::string(Text(YcsoapMuteAudioRequestParamGetConferenceIDCStr(p))) == "C1" &&
                    std::string(Text(YcsoapMuteAudioRequestParamGetParticipantIDCStr(p))) == "P2";
         }},
        {"LogOut", [&](ZelString *s) { return AppYcsoapCatalogBuildRequest("LogoutRequest", &context, &in->plain, s); },
         [](const YcsoapRequests *r) { return YcsoapRequestsGetLogOutRequest(r) != nullptr; }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelString text;
        ZelStringConstructDefault(&text, allocator.get());
        // Fatal, as there would be no text to cut a body from.
        ASSERT_TRUE(c.build(&text));
        // body returns a copy, so the ZelString can be destructed before the parse.
        std::string doc = body(ZelStringCStr(&text));
        ZelStringDestruct(&text);
        YcsoapRequests *parsed = YcsoapRequestsCreateFromXml(doc.c_str(), allocator.get());
        // Fatal too: a null result would otherwise be handed to the check on the next line. The
        // document is printed to show what was refused.
        ASSERT_NE(parsed, nullptr) << doc;
        EXPECT_TRUE(c.check(parsed)) << doc;
        // The parsed tree belongs to the caller. It is deleted only after the check, because the
        // texts the getters return are read from it.
        YcsoapRequestsDelete(parsed);
    }
}

// Long texts are cut one byte short of their members and stay terminated;
// a reply without an optional text empties or keeps its member as its
// operation says.
TEST_F(AppYcsoapCatalogTest, CopiesAreCutToTheirMembers)
{
    // Each text is longer than what its member can hold. The token is the tightest case, with 257
    // characters for 256 places, so a cut that is off by one shows at once.
    const std::string content(1500, 'c'), subject(1600, 's'), token(257, 't'), id(200, 'i'), name(200, 'n');
    // Four members are cut by one reply: 20 digits become 16, the six-digit PIN becomes 4, 1500
    // characters of content become 1499, and the address of 15 + 300 = 315 characters becomes 256.
    scripted.reply = Envelope("<ns1:CreateScheduledRoomResponse><extension>" + std::string(20, '7') +
                              "</extension><pin>123456</pin><inviteContent>" + content +
                              "</inviteContent><roomURL>https://r.test/" + std::string(300, 'u') +
                              "</roomURL></ns1:CreateScheduledRoomResponse>");
    std::unique_ptr<AppYcsoapScheduledRoomRecord> scheduled(new AppYcsoapScheduledRoomRecord());
    // An old text that has to vanish: this operation empties the subject when the reply brings
    // none.
    strcpy(scheduled->inviteSubject, "old");
    ASSERT_EQ(AppYcsoapCreateScheduledRoomRequest(&context, scheduled.get()), 0) << AllLines();
    EXPECT_EQ(std::string(scheduled->extension), std::string(16, '7'));
    EXPECT_STREQ(scheduled->pin, "1234");
    EXPECT_EQ(std::string(scheduled->inviteContent), std::string(1499, 'c'));
    EXPECT_EQ(strlen(scheduled->roomUrl), 256u);
    EXPECT_STREQ(scheduled->inviteSubject, "") << "no subject in the reply";

    scripted.reply = Envelope("<ns1:GetInviteContentResponse><content>" + content + "</content><subject>" + subject +
                              "</subject></ns1:GetInviteContentResponse>");
    std::unique_ptr<AppYcsoapInviteContentRecord> invitation(new AppYcsoapInviteContentRecord());
    ASSERT_EQ(AppYcsoapGetInviteContentRequest(&context, invitation.get()), 0);
    EXPECT_EQ(std::string(invitation->content), std::string(1499, 'c'));
    // Subject and content have the same room, so 1600 characters end at 1499 just as 1500 do.
    EXPECT_EQ(std::string(invitation->subject), std::string(1499, 's'));

    AppYcsoapConferenceIdRecord conference = {};
    // The opposite rule to the subject above: a reply without the id still succeeds with 1000, and
    // the text that was there stays. A caller that needs to know whether an id came must therefore
    // clear the member first.
    strcpy(conference.conferenceId, "kept");
    scripted.reply = Envelope("<ns1:GetConferenceIDResponse></ns1:GetConferenceIDResponse>");
    EXPECT_EQ(AppYcsoapGetConferenceIdRequest(&context, &conference), 0);
    EXPECT_EQ(conference.header.faultCode, 1000);
    EXPECT_STREQ(conference.conferenceId, "kept");
    // The second call goes into the same record, so the 128 characters must replace the shorter
    // kept text, and 72 of the 200 are dropped.
    scripted.reply = Envelope("<ns1:GetConferenceIDResponse><conferenceID>" + id +
                              "</conferenceID></ns1:GetConferenceIDResponse>");
    EXPECT_EQ(AppYcsoapGetConferenceIdRequest(&context, &conference), 0);
    EXPECT_EQ(std::string(conference.conferenceId), std::string(128, 'i'));

    AppYcsoapAuthTokenRecord auth = {};
    scripted.reply = Envelope("<ns1:GenerateAuthTokenResponse><authToken>" + token +
                              "</authToken></ns1:GenerateAuthTokenResponse>");
    EXPECT_EQ(AppYcsoapGenerateAuthTokenRequest(&context, &auth), 0);
    EXPECT_EQ(std::string(auth.authToken), std::string(256, 't'));

    AppYcsoapPortalPrefixRecord prefix = {};
    // Two digits more than fit: 18 are sent and 16 arrive.
    scripted.reply = Envelope("<ns1:PortalPrefixResponse><portalPrefix>" + std::string(18, '9') +
                              "</portalPrefix></ns1:PortalPrefixResponse>");
    EXPECT_EQ(AppYcsoapGetPortalPrefixRequest(&context, &prefix), 0);
    EXPECT_EQ(std::string(prefix.portalPrefix), std::string(16, '9'));

    AppYcsoapUserNameRecord user = {};
    // The reply element is called realUserName, but it fills userName; of its 200 characters 127
    // remain.
    scripted.reply = Envelope("<ns1:GetUserNameResponse><realUserName>" + name +
                              "</realUserName></ns1:GetUserNameResponse>");
    EXPECT_EQ(AppYcsoapGetUserNameRequest(&context, &user), 0);
    EXPECT_EQ(std::string(user.userName), std::string(127, 'n'));
}

// Feeds replies that parse but do not hold what the operation asks for, and checks the result
// together with the header's code. The second half then gives good replies to two of the same
// records, to see how their strings are made, reused and released.
TEST_F(AppYcsoapCatalogTest, RepliesThatFailTheirChecks)
{
    struct Case
    {
        const char *name;
        std::string reply;
        // The records have different types, so each closure hands out the address of its record's
        // header, and the loop can check the code without knowing the type.
        std::function<ZelInt32(AppYcsoapRecordHeader **)> run;
        ZelInt32 result;
    };
    // Declared outside the table because this record and the next are used again after the loop,
    // when their replies do bring an address.
    AppYcsoapWebcastUrlRecord webcast = {};
    AppYcsoapPageUrlRecord page = {};
    AppYcsoapPlainRecord logout = {};
    AppYcsoapRoomRecord room = {};
    AppYcsoapContactRecord contact = {};
    // A reply may fail by lacking its element, by an OK text in other letter case ("ok" and "Ok"
    // both give 2001), or by being the reply to another operation. The last row is the exception:
    // deleting a room succeeds with "no", since that operation does not read the text.
    const std::vector<Case> cases = {
        {"webcast URL without its element", Envelope("<ns1:GetWebcastURLResponse></ns1:GetWebcastURLResponse>"),
         [&](AppYcsoapRecordHeader **h) { *h = &webcast.header; return AppYcsoapGetWebcastUrlRequest(&context, &webcast); },
         2001},
        {"page URL without its element",
         Envelope("<ns1:GetChangePasswordHtmlUrlWithTokenResponse></ns1:GetChangePasswordHtmlUrlWithTokenResponse>"),
         [&](AppYcsoapRecordHeader **h) {
             *h = &page.header;
             return AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(&context, &page);
         },
         2001},
        {"log-out answered ok", Envelope("<ns1:LogOutResponse><OK>ok</OK></ns1:LogOutResponse>"),
         [&](AppYcsoapRecordHeader **h) { *h = &logout.header; return AppYcsoapLogoutRequest(&context, &logout); },
         2001},
        {"contact answered Ok", Envelope("<ns1:AddToMyContactsResponse><OK>Ok</OK></ns1:AddToMyContactsResponse>"),
         [&](AppYcsoapRecordHeader **h) {
             *h = &contact.header;
             return AppYcsoapAddToMyContactsRequest(&context, &contact);
         },
         2001},
        {"lock answered by another reply", Envelope("<ns1:UnlockRoomResponse><OK>OK</OK></ns1:UnlockRoomResponse>"),
         [&](AppYcsoapRecordHeader **h) { *h = &room.header; return AppYcsoapLockRoomRequest(&context, &room); },
         2001},
        {"delete does not look at OK", Envelope("<ns1:DeleteRoomResponse><OK>no</OK></ns1:DeleteRoomResponse>"),
         [&](AppYcsoapRecordHeader **h) { *h = &room.header; return AppYcsoapDeleteRoomRequest(&context, &room); }, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        scripted.reply = c.reply;
        // Set by the closure during the call and read right after it, so a row whose closure
        // forgot to set it would crash here.
        AppYcsoapRecordHeader *header = nullptr;
        EXPECT_EQ(c.run(&header), c.result);
        // Success and 1000 go together, as do 2001 and 1001.
        EXPECT_EQ(header->faultCode, c.result == 0 ? 1000 : 1001);
    }
    // The lock row got an unlock reply, and the getter that found no lock reply is named in the
    // log.
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_ERROR, "YcsoapResponsesGetLockRoomResponse() returned error!"));
    // The failed read must not leave a mark that a string exists, or the destruct function would
    // later release one that was never made.
    EXPECT_EQ(webcast.webcastUrlMade, 0);

    scripted.reply = Envelope("<ns1:GetWebcastURLResponse><webCastURL>https://w.test/1</webCastURL>"
                              "</ns1:GetWebcastURLResponse>");
    // Set beforehand to show that a reply without the PIN element clears it and does not leave the
    // old value standing.
    webcast.hasWebcastPin = 1;
    ASSERT_EQ(AppYcsoapGetWebcastUrlRequest(&context, &webcast), 0);
    EXPECT_STREQ(ZelStringCStr(&webcast.webcastUrl), "https://w.test/1");
    EXPECT_EQ(webcast.hasWebcastPin, 0);
    // A second read reuses the string the first one made.
    ASSERT_EQ(AppYcsoapGetWebcastUrlRequest(&context, &webcast), 0);
    // Called twice in a row: the first call releases the string, and the second has to notice that
    // nothing is left to release.
    AppYcsoapWebcastUrlRecordDestruct(&webcast);
    AppYcsoapWebcastUrlRecordDestruct(&webcast);
    scripted.reply = Envelope("<ns1:GetChangePasswordHtmlUrlWithTokenResponse><changePasswordHtmlUrlWithToken>"
                              "https://p.test/c</changePasswordHtmlUrlWithToken>"
                              "</ns1:GetChangePasswordHtmlUrlWithTokenResponse>");
    ASSERT_EQ(AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(&context, &page), 0);
    EXPECT_STREQ(ZelStringCStr(&page.pageUrl), "https://p.test/c");
    // The address sits in a ZelString inside the record, so the record needs this call once a
    // reply has filled it.
    AppYcsoapPageUrlRecordDestruct(&page);
}

// Sends one record through two silence operations with values set beforehand, so that the checks
// tell apart what a reply overwrites, what it resets and what it leaves alone.
TEST_F(AppYcsoapCatalogTest, SilenceRepliesComeBackIntoTheRecord)
{
    AppYcsoapSilenceRecord silence = {};
    strcpy(silence.conferenceId, "C1");
    silence.participantId = 42;
    strcpy(silence.moderatorPin, "1111");
    // Names another conference and leaves out the participant and the PIN. The state 258 is 256 +
    // 2, so with only the lowest 8 bits kept the record ends up with 2.
    scripted.reply = Envelope("<ns1:SilenceSpeakerServerResponse><conferenceID>C2</conferenceID>"
                              "<silenceState>258</silenceState></ns1:SilenceSpeakerServerResponse>");
    ASSERT_EQ(AppYcsoapSilenceSpeakerServerRequest(&context, &silence), 0) << AllLines();
    EXPECT_STREQ(silence.conferenceId, "C2");
    // A missing participant becomes 0 for the single-speaker reply.
    EXPECT_EQ(silence.participantId, 0);
    EXPECT_EQ(silence.silenceState, 2) << "the lowest 8 bits";
    // A missing PIN, unlike the missing participant, leaves the old one in place.
    EXPECT_STREQ(silence.moderatorPin, "1111");
    // Put back because the reply above has just cleared it; the request for all speakers must
    // leave it untouched, which could not be seen with a 0.
    silence.participantId = 42;
    scripted.reply = Envelope("<ns1:SilenceSpeakerServerAllResponse><conferenceID>C3</conferenceID>"
                              "<silenceState>1</silenceState><moderatorPIN>2222</moderatorPIN>"
                              "</ns1:SilenceSpeakerServerAllResponse>");
    ASSERT_EQ(AppYcsoapSilenceSpeakerServerAllRequest(&context, &silence), 0) << AllLines();
    EXPECT_STREQ(silence.conferenceId, "C3");
    EXPECT_EQ(silence.participantId, 42);
    EXPECT_EQ(silence.silenceState, 1);
    // This reply does bring a PIN, and it replaces the one that survived the first call.
    EXPECT_STREQ(silence.moderatorPin, "2222");

    AppYcsoapRecordingProfilesRecord profiles = {};
    // Claims a total of 3 but lists no recorder. The count must be 0, as it goes by the entries
    // copied and not by the portal's figure.
    scripted.reply = Envelope("<ns1:GetRecordingProfilesResponse><total>3</total></ns1:GetRecordingProfilesResponse>");
    ASSERT_EQ(AppYcsoapGetRecordingProfilesRequest(&context, &profiles), 0);
    EXPECT_EQ(profiles.profileCount, 0);
    std::string recorders;
    for (int i = 0; i < 20; i++)
        recorders += "<recorder><recorderPrefix>p" + std::to_string(i) + "</recorderPrefix></recorder>";
    scripted.reply = Envelope("<ns1:GetRecordingProfilesResponse><total>20</total>" + recorders +
                              "</ns1:GetRecordingProfilesResponse>");
    ASSERT_EQ(AppYcsoapGetRecordingProfilesRequest(&context, &profiles), 0);
    // Twenty recorders are sent, p0 to p19, and sixteen fit. The last slot holds p15, so the first
    // sixteen are kept in order and the remaining four are dropped.
    EXPECT_EQ(profiles.profileCount, 16);
    EXPECT_STREQ(profiles.profiles[15].recorderPrefix, "p15");
}

// The secret elements of these requests and replies show as "***".
TEST_F(AppYcsoapCatalogTest, SecretsStayOutOfTheLog)
{
    // Runs six exchanges whose requests or replies hold a secret, and only then searches the whole
    // log once. Each secret is a long distinctive word, so a hit cannot come from ordinary log
    // text.
    AppYcsoapPasswordRecord password = {};
    strcpy(password.password, "NEWPASSWORDVALUE");
    scripted.reply = Envelope("<ns1:UpdatePasswordResponse><OK>OK</OK></ns1:UpdatePasswordResponse>");
    EXPECT_EQ(AppYcsoapUpdatePasswordRequest(&context, &password), 0);
    AppYcsoapRoomPinRecord pin = {};
    strcpy(pin.roomId, "R1");
    strcpy(pin.pin, "WEBCASTPINVALUE");
    // The scripted reply must be the one this operation accepts, because the masking should be
    // seen on a complete, successful exchange.
    scripted.reply = Envelope("<ns1:CreateWebcastPINResponse><OK>OK</OK></ns1:CreateWebcastPINResponse>");
    EXPECT_EQ(AppYcsoapCreateWebcastPinRequest(&context, &pin), 0);
    AppYcsoapConferenceControlRecord control = {};
    // The moderator PIN stands for the conference requests that carry one to the portal.
    strcpy(control.moderatorPin, "MODERATORPINVALUE");
    scripted.reply = Envelope("<ns1:disconnectConferenceAllResponse><OK>OK</OK></ns1:disconnectConferenceAllResponse>");
    EXPECT_EQ(AppYcsoapDropAllRequest(&context, &control), 0);
    AppYcsoapAuthTokenRecord token = {};
    scripted.reply = Envelope("<ns1:GenerateAuthTokenResponse><authToken>AUTHTOKENVALUE</authToken>"
                              "</ns1:GenerateAuthTokenResponse>");
    EXPECT_EQ(AppYcsoapGenerateAuthTokenRequest(&context, &token), 0);
    // The masking must touch the log only: the caller still gets the full token.
    EXPECT_STREQ(token.authToken, "AUTHTOKENVALUE");
    // The two addresses that carry a sign-in token.
    AppYcsoapModeratorUrlRecord moderator = {};
    strcpy(moderator.roomId, "R1");
    scripted.reply = Envelope("<ns1:GetModeratorURLWithTokenResponse><moderatorURL>https://p.test/m?t=MODURLTOKEN"
                              "</moderatorURL><hasModeratorPIN>false</hasModeratorPIN>"
                              "</ns1:GetModeratorURLWithTokenResponse>");
    EXPECT_EQ(AppYcsoapGetModeratorURLRequest(&context, &moderator), 0);
    // As with the token, the record keeps the complete address although the log must not show it.
    EXPECT_STREQ(moderator.moderatorUrl, "https://p.test/m?t=MODURLTOKEN");
    AppYcsoapPageUrlRecord page = {};
    scripted.reply = Envelope("<ns1:GetChangePasswordHtmlUrlWithTokenResponse><changePasswordHtmlUrlWithToken>"
                              "https://p.test/pw?t=PWURLTOKEN</changePasswordHtmlUrlWithToken>"
                              "</ns1:GetChangePasswordHtmlUrlWithTokenResponse>");
    EXPECT_EQ(AppYcsoapGetChangePasswordHtmlUrlWithTokenRequest(&context, &page), 0);
    AppYcsoapPageUrlRecordDestruct(&page);
    // Taken after the last exchange, so it covers the lines of all the calls above.
    std::string all = AllLines();
    for (const char *secret :
         {"NEWPASSWORDVALUE", "WEBCASTPINVALUE", "MODERATORPINVALUE", "AUTHTOKENVALUE", "MODURLTOKEN", "PWURLTOKEN"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    // The search for secrets would also succeed on a log that left these messages out. This line
    // and the next therefore demand that a sent and a received text were logged with their
    // elements present and the value replaced.
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_SENT, "<user:password>***</user:password>")) << all;
    EXPECT_TRUE(Logged(ZEL_LOG_LEVEL_RECEIVED, "<authToken>***</authToken>")) << all;
}

// Pins down what the three text-to-number tables return for known, unknown and null texts. Their
// answers for a text they do not know differ, and callers depend on that.
TEST_F(AppYcsoapCatalogTest, MappingTablesGoByText)
{
    // The whole text counts: ScheduledRoom2 is feature 1, while ScheduledRoom without the digit is
    // among the unknown ones below.
    EXPECT_EQ(AppYcsoapPortalFeatureFromText("ScheduledRoom2"), 1u);
    EXPECT_EQ(AppYcsoapPortalFeatureFromText("ModeratedConference"), 16u);
    // Letter case counts too, as "guest" gives 0 although Guest is feature 2. A 0 is what keeps a
    // name from taking an entry in the feature list. The message swaps null for a word, because a
    // null text must not go to a stream.
    for (const char *none : std::vector<const char *>{"ScheduledRoom", "CreatePublicRoom", "UnknownFeature", "guest", "", nullptr})
        EXPECT_EQ(AppYcsoapPortalFeatureFromText(none), 0u) << (none ? none : "null");
    EXPECT_EQ(AppYcsoapAccessOptionFromText("dial-in-Number"), 4u);
    // An unknown access option is not 0 but 5, one past the highest kind that the portal's option
    // script produces.
    EXPECT_EQ(AppYcsoapAccessOptionFromText(nullptr), 5u);
    EXPECT_EQ(AppYcsoapSignInKindFromText("FACEBOOK_OAUTH2_CLIENT"), 2u);
    // An unrecognised sign-in type falls back to 1, the number the PORTAL type has, so a caller
    // cannot tell the two apart by this value.
    EXPECT_EQ(AppYcsoapSignInKindFromText("OTHER"), 1u);
}

}  // namespace
