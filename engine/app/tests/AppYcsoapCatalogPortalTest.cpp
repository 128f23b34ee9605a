// The catalogue against the test portal (testpeers/testportal) through the
// real HTTP stack: the list, feature, access-option, login-type and banner
// scripts, the portal's faults and a refused connection as the host sees
// them, and the guest and user roads in order.
#include <functional>
#include <memory>

#include "AppYcsoapCatalog.h"
#include "AppYcsoapTestSupport.h"
#include "ZelHttpStackTestSupport.h"

namespace {

using ycsoaptest::SoapTest;
using zelhttptest::StartPortal;

// Fixture that puts a created HTTP stack in the place of the scripted one and starts a portal
// process for the one test it serves. Because a new fixture is made for each test, the portal's
// request list holds nothing from other tests, which the road tests need for their exact counts.
class AppYcsoapCatalogPortalTest : public SoapTest
{
protected:
    void SetUp() override
    {
        // The base part comes first and is torn down last, since TearDown still needs the scripted
        // stack that SoapTest holds.
        SoapTest::SetUp();
        // The stack is made with the malloc allocator, not with the fixture's own, and it carries
        // that allocator with it for the release in TearDown.
        stack_ = ZelWinHttpStackCreate(ZelAllocatorGetMalloc());
        ASSERT_NE(stack_, nullptr);
        AppYcsoapClientSetHttpStackForTest(stack_);
        portal_ = StartPortal("");
        port_ = portal_->Port();
        // A port of 0 or less fails the set-up, which makes the test framework skip the test body;
        // the portal's own output then says why it did not come up.
        ASSERT_GT(port_, 0) << portal_->Output();
    }
    void TearDown() override
    {
        // Undoes SetUp from the end: first the portal, then the stack, then the base fixture.
        portal_.reset();
        // The client must be pointed back at the scripted stack before the next line frees stack_,
        // or it would keep a pointer to released memory.
        AppYcsoapClientSetHttpStackForTest(scripted.get());
        ZelAllocatorDeallocate(stack_->allocator, stack_, sizeof(ZelHttpStack));
        SoapTest::TearDown();
    }
    // The context for the portal's script at path, on service with query.
    void At(const std::string &path, const std::string &query = "",
            const std::string &service = "SarvoPortalUserService")
    {
        std::string address = "127.0.0.1:" + std::to_string(port_) + path;
        std::string servicePath = service + query;
        // Constructs the shared context anew on each call, so settings such as the namespace
        // version or the endpoint details belong after At, as in the two road tests.
        AppYcsoapRequestContextConstruct(&context, allocator.get(), address.c_str(), servicePath.c_str(), "", "", "",
                                         "", "", "", 1);
    }
    // A plain substring search in the portal's record of a request, so the spacing and quoting of
    // the wanted text must match that record exactly.
    bool Has(const std::string &request, const std::string &text) { return request.find(text) != std::string::npos; }

    // Owned by the fixture from SetUp to TearDown as a raw pointer, because it is released through
    // its allocator and not with delete.
    ZelHttpStack *stack_ = nullptr;
    std::unique_ptr<zelhttptest::Peer> portal_;
    int port_ = 0;
};

// Runs each list operation against a portal script that sends n entries and claims a total, and
// checks how many entries reach the record. The total is passed on as the portal gave it; the
// count is what was copied.
TEST_F(AppYcsoapCatalogPortalTest, ListRepliesKeepTheirLimits)
{
    struct Case
    {
        const char *name;
        const char *script;
        int limit;
        ZelInt32 total, count;
        // Null where nothing is copied, as there is no last entity to compare then.
        const char *last;  // the last entity copied
    };
    // The limit does not act alike everywhere. SearchRequest with limit 0 copies none of the 5
    // entities sent, while SearchByEntityIdRequest with the same limit 0 copies 32 of 40, so only
    // the ceiling of 32 holds it back.
    const Case cases[] = {
        {"SearchRequest", "/list/SearchResponse?n=10&total=250", 10, 250, 10, "10"},
        {"SearchRequest", "/list/SearchResponse?n=5&total=5", 0, 5, 0, nullptr},
        {"SearchMyContactsRequest", "/list/SearchMyContactsResponse?n=3&total=3", 50, 3, 3, "3"},
        {"SearchByEntityIdRequest", "/list/SearchByEntityIDResponse?n=40&total=40", 0, 40, 32, "32"},
        {"GetEntityByEntityIdRequest", "/list/GetEntityByEntityIDResponse?n=0&total=5", 0, 5, 0, nullptr},
    };
    // One record serves all rows and is overwritten with an empty one before each call; otherwise
    // the ten entities of the first row could satisfy checks on later, shorter replies.
    std::unique_ptr<AppYcsoapSearchRecord> search(new AppYcsoapSearchRecord());
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.script);
        std::string script = c.script;
        // Splits the script at the question mark, which stays with the query. A row without one
        // would make the second substr throw, since its start would be npos.
        At(script.substr(0, script.find('?')), script.substr(script.find('?')));
        *search = AppYcsoapSearchRecord();
        search->limit = c.limit;
        // The last branch takes any name the others do not match, so a row for another operation
        // needs a branch of its own here.
        ZelInt32 result = std::string(c.name) == "SearchRequest"             ? AppYcsoapSearchRequest(&context, search.get())
                          : std::string(c.name) == "SearchMyContactsRequest" ? AppYcsoapSearchMyContactsRequest(&context, search.get())
                          : std::string(c.name) == "SearchByEntityIdRequest"
                              ? AppYcsoapSearchByEntityIdRequest(&context, search.get())
                              : AppYcsoapGetEntityByEntityIdRequest(&context, search.get());
        ASSERT_EQ(result, 0) << AllLines();
        EXPECT_EQ(search->total, c.total);
        EXPECT_EQ(search->count, c.count);
        EXPECT_EQ(search->header.faultCode, 1000);
        // With a count of 0 the index below would be -1.
        if (c.last != nullptr) {
            EXPECT_STREQ(search->entities[c.count - 1].entityId, c.last);
        }
        // The first slot can be read even when nothing was copied; it must then still be empty
        // from the reset.
        EXPECT_STREQ(search->entities[0].entityId, c.count == 0 ? "" : "1");
    }

    struct Participants
    {
        const char *script;
        int limit;
        ZelInt32 count, recorder;
    };
    std::unique_ptr<AppYcsoapParticipantsRecord> participants(new AppYcsoapParticipantsRecord());
    // For participants the limit works only as a switch: limit 5 lets all 12 through, limit 0 lets
    // none through, and 40 entries stop at 32 although the limit says 5.
    for (const Participants &p : {Participants{"?n=12&total=12", 5, 12, 0}, Participants{"?n=12&total=12", 0, 0, 0},
                                  Participants{"?n=40&total=40&recorder=9", 5, 32, 9}})
    {
        SCOPED_TRACE(p.script);
        At("/list/GetParticipantsResponse", p.script);
        *participants = AppYcsoapParticipantsRecord();
        participants->limit = p.limit;
        // A leftover value the call has to replace: the first two rows have no recorder in the
        // query and expect 0, the third expects the 9 it asked for.
        participants->recorderId = 77;
        ASSERT_EQ(AppYcsoapGetParticipantsRequest(&context, participants.get()), 0) << AllLines();
        EXPECT_EQ(participants->count, p.count);
        EXPECT_EQ(participants->recorderId, p.recorder);
    }

    // With an empty path the reply is chosen by the query. A reply that is not accepted gives 2001
    // as the result and 1001 in the header, where an accepted one gives 0 and 1000.
    At("", "?reply=AddToMyContacts-Ok");
    AppYcsoapContactRecord contact = {};
    EXPECT_EQ(AppYcsoapAddToMyContactsRequest(&context, &contact), 2001);
    EXPECT_EQ(contact.header.faultCode, 1001);
}

// Checks for the shorter lists that surplus entries are dropped at the end, that unmapped names
// take no slot, and that the login-type call reports a redirect instead of following it.
TEST_F(AppYcsoapCatalogPortalTest, FeaturesOptionsLoginTypesAndBanners)
{
    AppYcsoapPortalFeaturesRecord features = {};
    At("/features", "?known=20");
    ASSERT_EQ(AppYcsoapGetPortalFeaturesRequest(&context, &features), 0) << AllLines();
    EXPECT_EQ(features.featureCount, 17u);
    // The script is asked for 20 features and 17 are kept. The first sixteen are numbered 1 to 16
    // and the last one is 1 again, so a repeated feature is not merged with the earlier entry.
    for (ZelUint32 i = 0; i < 16; i++)
        EXPECT_EQ(features.features[i].feature, i + 1);
    EXPECT_EQ(features.features[16].feature, 1u);
    EXPECT_EQ(features.features[16].enable, 1);
    features = AppYcsoapPortalFeaturesRecord();
    At("/features", "?names=ScheduledRoom,Guest,UnknownFeature,CreatePublicRoom");
    ASSERT_EQ(AppYcsoapGetPortalFeaturesRequest(&context, &features), 0);
    // Of the four names only Guest has a number, so it lands in slot 0 although it came second:
    // the entries are packed without gaps.
    EXPECT_EQ(features.featureCount, 1u);
    EXPECT_EQ(features.features[0].feature, 2u);

    AppYcsoapAccessOptionsRecord access = {};
    At("/access", "?n=20");
    ASSERT_EQ(AppYcsoapGetRoomAccessOptionsRequest(&context, &access), 0) << AllLines();
    EXPECT_EQ(access.optionCount, 17u);
    for (ZelUint32 i = 0; i < 17; i++)
    {
        // The kinds go round in fours: entry 0 is kind 1, entry 3 is kind 4, entry 4 is kind 1
        // again and entry 16, the last one kept of 20, is kind 1 too.
        EXPECT_EQ(access.options[i].kind, i % 4 + 1) << i;
        EXPECT_EQ(std::string(access.options[i].value), "v" + std::to_string(i));
    }

    struct Kind
    {
        const char *type;
        ZelUint32 kind;
    };
    for (const Kind &k : {Kind{"PORTAL", 1}, Kind{"CAC", 4}, Kind{"SAML_BROWSER", 3}, Kind{"FACEBOOK_OAUTH2_CLIENT", 2}})
    {
        SCOPED_TRACE(k.type);
        AppYcsoapLoginTypeRecord type = {};
        // The login type is asked of the general service, not of the user service that At takes by
        // default.
        At("/logintype", std::string("?type=") + k.type, "SarvoPortalGeneralService");
        ASSERT_EQ(AppYcsoapLoginTypeRequest(&context, &type), 0) << AllLines();
        EXPECT_EQ(type.signInKind, k.kind);
        EXPECT_STREQ(type.signInUrl, "https://sso.portal.test/in");
    }
    AppYcsoapLoginTypeRecord moved = {};
    At("/redirect", "?to=https://other.test/portal", "SarvoPortalGeneralService");
    // The 302 itself is the operation's result, and the target address is handed over in the
    // record, so going there is left to the caller.
    EXPECT_EQ(AppYcsoapLoginTypeRequest(&context, &moved), 302);
    EXPECT_STREQ(moved.redirectUrl, "https://other.test/portal");

    std::unique_ptr<AppYcsoapBannerRecord> banner(new AppYcsoapBannerRecord());
    At("/banner", "?attempts=7");
    ASSERT_EQ(AppYcsoapLoginWelcomeBannerRequest(&context, banner.get()), 0) << AllLines();
    EXPECT_STREQ(banner->loginBanner, "Authorised use only");
    EXPECT_STREQ(banner->welcomeBanner, "Welcome");
    EXPECT_STREQ(banner->passwordExpiryDate, "2027-01-01");
    // Seven attempts are asked for and five kept. Slot 4 holds "t4", so the first five stay in
    // their order; keeping the last five would put "t6" there.
    EXPECT_EQ(banner->attemptCount, 5u);
    EXPECT_STREQ(banner->attempts[4].sourceAddress, "192.0.2.4");
    EXPECT_STREQ(banner->attempts[4].attemptTime, "t4");
    std::vector<std::string> requests = portal_->Requests(1);
    ASSERT_FALSE(requests.empty());
    // The features request was the first one of this test, sent long before the banner one, and
    // asking the portal for 1 request must give a list that ends with it.
    EXPECT_TRUE(Has(requests.back(), "\"soapaction\": \"GetPortalFeaturesRequest\"")) << requests.back();
}

// A failed exchange reaches the host as a failure: the portal's fault and
// its HTTP status stay in the record, and the status word is never 0.
TEST_F(AppYcsoapCatalogPortalTest, FaultsAndRefusedConnectionsAreNoSuccess)
{
    std::unique_ptr<AppYcsoapModeratorUrlRecord> moderator(new AppYcsoapModeratorUrlRecord());
    // The detail is empty here and only the text says that the room is full, yet the code is 1021,
    // the same as the /fault/full script gives below.
    At("/fault/500", "?detail=&text=Room%20is%20full");
    EXPECT_EQ(AppYcsoapGetModeratorURLRequest(&context, moderator.get()), 500);
    EXPECT_EQ(moderator->header.httpStatus, 500);
    EXPECT_EQ(moderator->header.faultCode, 1021);
    // The host sees the mapped word, where 0 would mean success, so the mapping of status and
    // fault must come out non-zero.
    EXPECT_NE(SarvoClientPrivateMapSoapStatus(500, moderator->header.httpStatus, moderator->header.faultCode), 0u);

    // The other operations that once took any exchange for a success.
    AppYcsoapBannerRecord banner = {};
    AppYcsoapRecordingRecord recording = {};
    AppYcsoapRecordingProfilesRecord profiles = {};
    AppYcsoapHandRecord hand = {};
    // The closures hold references and run only in the loop below. They therefore use the context
    // as At leaves it after this table is built.
    const std::vector<std::pair<const char *, std::function<ZelInt32()>>> operations = {
        {"banner", [&] { return AppYcsoapLoginWelcomeBannerRequest(&context, &banner); }},
        {"start", [&] { return AppYcsoapStartRecordingRequest(&context, &recording); }},
        {"stop", [&] { return AppYcsoapStopRecordingRequest(&context, &recording); }},
        {"pause", [&] { return AppYcsoapPauseRecordingRequest(&context, &recording); }},
        {"resume", [&] { return AppYcsoapResumeRecordingRequest(&context, &recording); }},
        {"profiles", [&] { return AppYcsoapGetRecordingProfilesRequest(&context, &profiles); }},
        {"raise", [&] { return AppYcsoapLectureRaiseHand(&context, &hand); }},
        {"lower", [&] { return AppYcsoapLectureUnraiseHand(&context, &hand); }},
    };
    At("/fault/locked");
    for (const auto &op : operations)
        EXPECT_EQ(op.second(), 500) << op.first;
    // The header belongs to the last call that wrote the record: lowering the hand here, and
    // resuming the recording on the next line.
    EXPECT_EQ(hand.header.faultCode, 1005);
    EXPECT_EQ(recording.header.httpStatus, 500);

    // Nothing listens on port 1 of the namespace's loopback.
    AppYcsoapRequestContextConstruct(&context, allocator.get(), "127.0.0.1:1", "SarvoPortalUserService", "", "", "",
                                     "", "", "", 1);
    // The record still holds 500 and 1021 from the first exchange, so the checks below also show
    // that a refused connection writes its header afresh.
    ZelInt32 refused = AppYcsoapGetModeratorURLRequest(&context, moderator.get());
    EXPECT_NE(refused, 0);
    EXPECT_EQ(refused, moderator->header.httpStatus) << "the stack's own status for an attempt that ended early";
    // No portal answered, so there is no fault to take a code from, and the header falls to 1001.
    EXPECT_EQ(moderator->header.faultCode, 1001);
    EXPECT_NE(SarvoClientPrivateMapSoapStatus(refused, moderator->header.httpStatus, moderator->header.faultCode), 0u);
    EXPECT_NE(AppYcsoapLectureRaiseHand(&context, &hand), 0);

    struct Fault
    {
        const char *script;
        ZelInt32 code;
    };
    // Each script is tried with two different operations on one context, since the code has to
    // depend on the fault and not on the operation that met it.
    for (const Fault &f : {Fault{"/fault/wrongpin", 1004}, Fault{"/fault/locked", 1005}, Fault{"/fault/full", 1021}})
    {
        SCOPED_TRACE(f.script);
        At(f.script, "", "SarvoPortalGuestService");
        AppYcsoapJoinConferenceGuestRecord join = {};
        EXPECT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 500);
        EXPECT_EQ(join.header.faultCode, f.code);
        AppYcsoapEndpointDetailsRecord details = {};
        EXPECT_EQ(AppYcsoapSetEndpointDetails(&context, &details), 500);
        EXPECT_EQ(details.header.faultCode, f.code);
    }
}

// Walks a guest from the portal version to the conference. The guest id from the log-in reply is
// carried into the three calls after the features, so each ASSERT guards the input of later steps.
TEST_F(AppYcsoapCatalogPortalTest, GuestRoadInOrder)
{
    At("", "", "SarvoPortalGuestService");
    // Makes SetEndpointDetails add its feature block, which the last check of this test looks for.
    // It comes after At because At constructs the context.
    AppYcsoapRequestContextSetEndpointDetails(&context, 1);
    AppYcsoapPortalVersionRecord version = {};
    ASSERT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, "SarvoPortalGuestService"), 0) << AllLines();
    AppYcsoapLogInGuestRecord guest = {};
    strcpy(guest.roomKey, "KEY123");
    strcpy(guest.guestName, "Bea");
    ASSERT_EQ(AppYcsoapLogInGuest(&context, &guest), 0) << AllLines();
    AppYcsoapPortalFeaturesRecord features = {};
    ASSERT_EQ(AppYcsoapGetPortalFeaturesRequest(&context, &features), 0) << AllLines();
    EXPECT_EQ(features.featureCount, 4u) << "UnknownFeature takes no entry";
    EXPECT_EQ(features.features[0].feature, 2u);
    EXPECT_EQ(features.features[1].feature, 12u);
    AppYcsoapLinkEndpointGuestRecord link = {};
    link.guestId = guest.guestId;
    strcpy(link.endpointId, "EP-1");
    ASSERT_EQ(AppYcsoapLinkEndpointGuest(&context, &link), 0) << AllLines();
    AppYcsoapEndpointDetailsRecord details = {};
    // The details record keeps the guest id as a signed 32-bit number, hence the cast.
    details.guestId = (ZelInt32)guest.guestId;
    strcpy(details.endpointId, "EP-1");
    ASSERT_EQ(AppYcsoapSetEndpointDetails(&context, &details), 0) << AllLines();
    AppYcsoapJoinConferenceGuestRecord join = {};
    join.guestId = guest.guestId;
    ASSERT_EQ(AppYcsoapJoinConferenceGuest(&context, &join), 0) << AllLines();
    EXPECT_EQ(join.ok, 1);

    std::vector<std::string> requests = portal_->Requests(6);
    // The checks below read positions 2 and 4 directly, so a short list must end the test here.
    ASSERT_EQ(requests.size(), 6u) << portal_->Output();
    // The action names in the order sent, spelt as on the wire: some end in Request and some do
    // not, and the comparison minds case.
    const char *actions[] = {"GetPortalVersionRequest", "logInGuest", "GetPortalFeaturesRequest", "linkEndpointGuest",
                             "SetEndpointDetails", "joinConferenceGuest"};
    for (size_t i = 0; i < requests.size(); i++)
    {
        SCOPED_TRACE(requests[i]);
        EXPECT_TRUE(Has(requests[i], std::string("\"soapaction\": \"") + actions[i] + "\""));
        // The portal notes its own objections to a request, and an empty list means it had none.
        EXPECT_TRUE(Has(requests[i], "\"errors\": []"));
        EXPECT_TRUE(Has(requests[i], "\"path\": \"/SarvoPortalGuestService\""));
    }
    EXPECT_TRUE(Has(requests[2], "<gues:GetPortalFeaturesRequest>"));
    // The request is recorded as a quoted string, so the quotes inside it appear with a backslash
    // before them.
    EXPECT_TRUE(Has(requests[2], "xmlns:gues=\\\"http://portal.example.com/guest\\\""));
    EXPECT_FALSE(Has(requests[2], "soapenv:Header"));
    // This number is not set anywhere in the test; it shows that the id from the log-in reply
    // really travelled on.
    EXPECT_TRUE(Has(requests[4], "<gues:guestID>4007</gues:guestID>"));
    EXPECT_TRUE(Has(requests[4], "<gues:feature>LectureMode</gues:feature>"));
}

// Walks a signed-in user from the portal version to the conference, with the room key turned into
// an entity id on the way and that id used as the conference id.
TEST_F(AppYcsoapCatalogPortalTest, UserRoadInOrder)
{
    At("");
    AppYcsoapRequestContextSetNamespaceVersion(&context, "v1_1");
    AppYcsoapPortalVersionRecord version = {};
    ASSERT_EQ(AppYcsoapGetPortalVersionRequest(&context, &version, "SarvoPortalUserService"), 0) << AllLines();
    AppYcsoapLogInRecord login = {};
    ASSERT_EQ(AppYcsoapLogIn(&context, &login, ZEL_TRUE), 0) << AllLines();
    AppYcsoapUserNameRecord user = {};
    ASSERT_EQ(AppYcsoapGetUserNameRequest(&context, &user), 0) << AllLines();
    EXPECT_STREQ(user.userName, "ann.example");
    // Only the features call goes to the versioned service path. The plain service is put back
    // right after it, or the later calls would go to the versioned path too.
    AppYcsoapRequestContextSetService(&context, "v1_1/SarvoPortalUserService");
    AppYcsoapPortalFeaturesRecord features = {};
    ASSERT_EQ(AppYcsoapGetPortalFeaturesRequest(&context, &features), 0) << AllLines();
    AppYcsoapRequestContextSetService(&context, "SarvoPortalUserService");
    std::unique_ptr<AppYcsoapLinkEndpointRecord> link(new AppYcsoapLinkEndpointRecord());
    strcpy(link->endpointId, "EP-2");
    ASSERT_EQ(AppYcsoapLinkEndpoint(&context, link.get()), 0) << AllLines();
    std::unique_ptr<AppYcsoapEntityRecord> room(new AppYcsoapEntityRecord());
    strcpy(room->roomKey, "KEY123");
    ASSERT_EQ(AppYcsoapGetEntityByRoomKey(&context, room.get()), 0) << AllLines();
    EXPECT_STREQ(room->entity.entityId, "81");
    EXPECT_EQ(room->header.faultCode, 1000);
    AppYcsoapJoinConferenceRecord join = {};
    // The id "81" from the lookup becomes the conference to join, so the join depends on the room
    // key having been resolved.
    strcpy(join.conferenceId, room->entity.entityId);
    ASSERT_EQ(AppYcsoapJoinConference(&context, &join), 0) << AllLines();

    std::vector<std::string> requests = portal_->Requests(7);
    // Positions 3 and 5 are read below, which needs the full list of seven.
    ASSERT_EQ(requests.size(), 7u) << portal_->Output();
    const char *actions[] = {"GetPortalVersionRequest", "logIn", "GetUserNameRequest", "GetPortalFeaturesRequest",
                             "linkEndpoint", "getEntityByRoomKey", "joinConferenceInput"};
    for (size_t i = 0; i < requests.size(); i++)
    {
        SCOPED_TRACE(requests[i]);
        EXPECT_TRUE(Has(requests[i], std::string("\"soapaction\": \"") + actions[i] + "\""));
        EXPECT_TRUE(Has(requests[i], "\"errors\": []"));
    }
    // Request 3 is the features one. On the versioned user service it has the v1 prefix and an
    // empty header, whereas the guest road's has the gues prefix and none.
    EXPECT_TRUE(Has(requests[3], "<v1:GetPortalFeaturesRequest>"));
    EXPECT_TRUE(Has(requests[3], "<soapenv:Header/>"));
    EXPECT_TRUE(Has(requests[3], "\"path\": \"/v1_1/SarvoPortalUserService\""));
    EXPECT_TRUE(Has(requests[5], "<user:roomKey>KEY123</user:roomKey>"));
}

}  // namespace
