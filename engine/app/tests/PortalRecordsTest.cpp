// The response records built from finished parameter records: the value
// maps, the participants' guest flag, the entity defaults, the type
// substitutions, texts that fill their field, and the request-identifier
// place of an endpoint-details request.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "SarvoClientSoapInterface.h"

namespace {

// Copies the word out with memcpy, so the offset needs no alignment and the record is not read
// through a pointer of another type. The caller keeps offset + 4 within the object; nothing is
// checked here.
ZelUint32 WordAt(const void *base, size_t offset)
{
    ZelUint32 value;
    memcpy(&value, static_cast<const unsigned char *>(base) + offset, 4);
    return value;
}

// One parameter record and the response made from it, both on the heap and freed with the fixture.
// A test fills in the operation's fields after construction and before Make.
struct Built
{
    std::unique_ptr<SoapParameterRecord> parameters{new SoapParameterRecord()};
    std::unique_ptr<SarvoClientPrivateSoapResponse> response{new SarvoClientPrivateSoapResponse()};
    explicit Built(ZelUint32 type)
    {
        parameters->type = type;
        parameters->requestId = 5;
        parameters->op.header.httpStatus = 200;
        // 1000 is the code under which a body is written. The last case of the text test replaces
        // it with 1004 and gets an empty body.
        parameters->op.header.faultCode = 1000;
    }
    // Returns the byte size of the response, or 0 for a type that has none.
    ZelUint32 Make() { return SarvoClientPrivateMakeSoapResponse(response.get(), parameters.get()); }
};

TEST(PortalRecordsTest, ResultCodesPassOrBecomeFailure)
{
    const struct
    {
        // 1020 and 1025 are gaps inside the accepted range, so they become 1001 just as 999, 0 and
        // 65535 do. 500 passes although it lies far below the others.
        ZelUint32 in, out;
    } cases[] = {{500, 500},   {1000, 1000}, {1019, 1019}, {1020, 1001}, {1021, 1021}, {1024, 1024},
                 {1025, 1001}, {1026, 1026}, {999, 1001},  {0, 1001},    {65535, 1001}};
    for (const auto &c : cases)
        EXPECT_EQ(SarvoClientPrivateMapResultCode(c.in), c.out) << c.in;
    EXPECT_EQ(SarvoClientPrivateMapPortalFeaturesNames(16), 16u);
    EXPECT_EQ(SarvoClientPrivateMapPortalFeaturesNames(0), 17u);
    EXPECT_EQ(SoapInterfaceMapClientType(7), 7u);
    EXPECT_EQ(SoapInterfaceMapClientType(15), 2u);
    EXPECT_EQ(SoapInterfaceMapClientType(0), 0u);
}

TEST(PortalRecordsTest, TypesAnswerAsTheirTwinsWithTheirSizes)
{
    const struct
    {
        // A type may be answered under another number: 6 is answered as 5 with 24 bytes. Types 34
        // and 8 yield size 0.
        ZelUint32 type, answered, size;
    } cases[] = {{6, 5, 24},     {14, 13, 37280}, {19, 18, 20},  {29, 29, 20},   {24, 24, 45600}, {71, 71, 16},
                 {61, 61, 5144}, {50, 50, 3300},  {51, 51, 3020}, {63, 63, 320}, {68, 68, 156},   {69, 69, 2072},
                 {1, 1, 988},    {2, 2, 1064},    {77, 77, 24},  {34, 0, 0},     {8, 0, 0}};
    for (const auto &c : cases)
    {
        Built b(c.type);
        // The pattern makes a write visible: for size 0 the type word must still read 0xEEEEEEEE
        // afterwards.
        memset(b.response.get(), 0xEE, sizeof(SarvoClientPrivateSoapResponse));
        EXPECT_EQ(b.Make(), c.size) << c.type;
        if (c.size != 0)
            EXPECT_EQ(b.response->type, c.answered) << c.type;
        else
            EXPECT_EQ(b.response->type, 0xEEEEEEEEu) << "untouched " << c.type;
    }
}

TEST(PortalRecordsTest, ParticipantsAreGuestsByTheirExtensionAndEntitiesTakeDefaults)
{
    Built b(24);
    AppYcsoapParticipantsRecord &list = b.parameters->op.participants;
    list.count = 3;
    list.total = 3;
    // Letter case decides: "1234Guest" and a bare "Guest" are guests, "1234guest" is not.
    strcpy(list.entities[0].extension, "1234Guest");
    strcpy(list.entities[1].extension, "1234guest");
    strcpy(list.entities[2].extension, "Guest");
    list.entities[0].entityType = 9;
    ASSERT_EQ(b.Make(), 45600u);
    // The entries start at byte 32, right after the word at 28 that reads 3 for the three
    // participants.
    const SoapParticipantEntry *entries =
        reinterpret_cast<const SoapParticipantEntry *>(reinterpret_cast<const unsigned char *>(b.response.get()) + 32);
    EXPECT_EQ(entries[0].guest, 1);
    EXPECT_EQ(entries[1].guest, 0);
    EXPECT_EQ(entries[2].guest, 1);
    // Statuses the answer lacked, and a type outside the table.
    EXPECT_EQ(entries[0].entity.MemberStatus, 2u);
    EXPECT_EQ(entries[0].entity.MemberMode, 3u);
    EXPECT_EQ(entries[0].entity.RoomStatus, 3u);
    EXPECT_EQ(entries[0].entity.EntityType, 3u);
    EXPECT_EQ(WordAt(b.response.get(), 28), 3u);
}

TEST(PortalRecordsTest, TextsFillTheirFieldsAsTheyMay)
{
    Built invite(51);
    // 1500 bytes fill the content field exactly: it runs from byte 20 to 1519, and the subject
    // follows at 1520.
    memset(invite.parameters->op.inviteContent.content, 'c', 1500);
    strcpy(invite.parameters->op.inviteContent.subject, "s");
    ASSERT_EQ(invite.Make(), 3020u);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(invite.response.get());
    EXPECT_EQ(bytes[20 + 1499], 'c');  // no terminator: the field is full
    EXPECT_EQ(bytes[1520], 's');
    EXPECT_EQ(bytes[1521], 0);

    Built banner(61);
    memset(banner.parameters->op.banner.welcomeBanner, 'w', 2000);
    banner.parameters->op.banner.attemptCount = 9;
    ASSERT_EQ(banner.Make(), 5144u);
    const char *welcome = reinterpret_cast<const char *>(banner.response.get()) + 2064;
    // Unlike the invite content, 2000 characters here still end in a terminator, or strlen would
    // run on.
    EXPECT_EQ(strlen(welcome), 2000u);
    EXPECT_EQ(WordAt(banner.response.get(), 4176), 5u);
    EXPECT_EQ(WordAt(banner.response.get(), 4180), 1000u);

    Built failed(50);
    failed.parameters->op.header.faultCode = 1004;
    strcpy(failed.parameters->op.scheduledRoom.extension, "123");
    ASSERT_EQ(failed.Make(), 3300u);
    // A failure still has the full size of 3300 and carries its code at byte 16; the extension set
    // above must not appear at byte 20.
    EXPECT_EQ(WordAt(failed.response.get(), 16), 1004u);
    EXPECT_EQ(reinterpret_cast<const char *>(failed.response.get())[20], 0);  // body only after success
}

TEST(PortalRecordsTest, EndpointDetailsAnswerWithTheIdentifierAtTwelve)
{
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = 72;
    request.requestId = 1;
    const ZelUint32 id = 99;
    // The second word of fields is byte 12 of the request. Its 99 must win over the 1 in
    // requestId.
    memcpy(request.fields + 4, &id, 4);
    std::unique_ptr<SoapParameterRecord> parameters(new SoapParameterRecord());
    ASSERT_TRUE(SoapInterfaceReadRequest(&request, sizeof request, parameters.get()));
    EXPECT_EQ(parameters->requestId, 99u);
    // A record too short for its type is refused.
    EXPECT_FALSE(SoapInterfaceReadRequest(&request, 271, parameters.get()));
    // Seven bytes do not even hold the two leading words, type and requestId.
    EXPECT_FALSE(SoapInterfaceReadRequest(&request, 7, parameters.get()));
    // The length is now sufficient, so this refusal comes from the type alone.
    request.type = 34;
    EXPECT_FALSE(SoapInterfaceReadRequest(&request, sizeof request, parameters.get()));
}

}  // namespace
