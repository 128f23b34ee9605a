// The STUN codec: the RFC 5769 samples, the not-STUN rules, the error
// responses built for malformed requests, and the attributes ICE uses.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelStunEndpoint.h"
#include "ZelStunMessage.h"
#include "ZelTransportTestSupport.h"

namespace {

const char kPassword[] = "VOkJxbRl1RmTxUk/WvJxBt";

// RFC 5769 section 2.1: the sample request (the USERNAME is padded with
// spaces, which the HMAC covers).
const std::vector<ZelUint8> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// Section 2.2: the IPv4 response (192.0.2.1 port 32853).
const std::vector<ZelUint8> kSampleResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// Section 2.3: the IPv6 response ([2001:db8:1234:5678:11:2233:4455:6677]:32853).
const std::vector<ZelUint8> kSampleResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25,
    0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
    0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb,
    0x0b, 0x4c};

class ZelStunMessageTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelStunInitialize()); }
    void TearDown() override { ZelStunUninitialize(); }

    // Parses bytes; the message is kept for the test and destructed at the end.
    ZelStunMessage *Parse(const std::vector<ZelUint8> &bytes, bool *errorBuilt = nullptr, bool cookie = true)
    {
        ZelBool built = ZEL_FALSE;
        messages_.emplace_back();
        ZelStunMessage *m = ZelStunMessageConstructFromBytes(&messages_.back(), bytes.data(), (ZelUint32)bytes.size(),
                                                             cookie, &built, ZelAllocatorGetDefault());
        if (errorBuilt != nullptr)
            *errorBuilt = built != 0;
        if (m == nullptr)
            messages_.pop_back();
        return m;
    }
    void TearDownMessages()
    {
        for (auto &m : messages_)
            ZelStunMessageDestruct(&m);
        messages_.clear();
    }
    ~ZelStunMessageTest() override { TearDownMessages(); }

    static std::string AddressText(const ZelSocketAddress &a)
    {
        char text[64];
        ZelSocketAddressFormat(&a, text, sizeof(text));
        return text;
    }

    std::deque<ZelStunMessage> messages_{};  // stable addresses
};

TEST_F(ZelStunMessageTest, SampleRequestParsesAndChecks)
{
    ZelStunMessage *m = Parse(kSampleRequest);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZelStunMessageGetClass(m), ZEL_STUN_CLASS_REQUEST);
    EXPECT_EQ(ZelStunMessageGetMethod(m), ZEL_STUN_METHOD_BINDING);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(m, kPassword, (ZelUint32)strlen(kPassword)));
    EXPECT_TRUE(ZelStunMessageCheckFingerprint(m));
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(m, "VOkJxbRl1RmTxUk/WvJxBu", 22));
    const char *user;
    ZelUint32 userLength;
    ASSERT_TRUE(ZelStunMessageGetUsername(m, &user, &userLength));
    EXPECT_EQ(std::string(user, userLength), "evtj:h6vY");
    ZelUint32 priority;
    ASSERT_TRUE(ZelStunMessageGetPriority(m, &priority));
    EXPECT_EQ(priority, 0x6e0001ffu);
    ZelUint64 tieBreaker;
    ASSERT_TRUE(ZelStunMessageGetIceControlled(m, &tieBreaker));
    EXPECT_EQ(tieBreaker, 0x932ff9b151263b36ull);
    EXPECT_FALSE(ZelStunMessageGetIceControlling(m, &tieBreaker));
    EXPECT_FALSE(ZelStunMessageHasUseCandidate(m));
    ZelDataBuffer id;
    ASSERT_NE(ZelStunMessageGetTransactionId(m, &id), nullptr);
    char text[40];
    EXPECT_STREQ(ZelStunMessagePrintTransactionId(&id, text, sizeof(text)), "2112a442-b7e7a701-bc34d686-fa87dfae");
    ZelDataBufferDestruct(&id);
}

TEST_F(ZelStunMessageTest, SampleResponsesGiveTheirAddresses)
{
    struct Case
    {
        const std::vector<ZelUint8> *bytes;
        const char *address;
    } cases[] = {
        {&kSampleResponseV4, "192.0.2.1:32853"},
        {&kSampleResponseV6, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"},
    };
    for (const Case &c : cases)
    {
        ZelStunMessage *m = Parse(*c.bytes);
        ASSERT_NE(m, nullptr) << c.address;
        EXPECT_EQ(ZelStunMessageGetClass(m), ZEL_STUN_CLASS_SUCCESS_RESPONSE);
        ZelSocketAddress mapped;
        ASSERT_TRUE(ZelStunMessageGetXorMappedAddress(m, &mapped));
        EXPECT_EQ(AddressText(mapped), c.address);
        EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(m, kPassword, (ZelUint32)strlen(kPassword))) << c.address;
        EXPECT_TRUE(ZelStunMessageCheckFingerprint(m)) << c.address;
    }
}

TEST_F(ZelStunMessageTest, OneFlippedByteFailsTheIntegrityCheck)
{
    // A flip inside the SOFTWARE value: still well formed, but the HMAC no
    // longer matches (the fingerprint is no longer right either, so the
    // packet is refused as STUN; recompute by dropping FINGERPRINT).
    std::vector<ZelUint8> bytes(kSampleResponseV4.begin(), kSampleResponseV4.end() - 8);
    bytes[3] = 0x34;
    ZelStunMessage *intact = Parse(bytes);
    ASSERT_NE(intact, nullptr);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(intact, kPassword, (ZelUint32)strlen(kPassword)));
    EXPECT_FALSE(ZelStunMessageCheckFingerprint(intact));
    bytes[25] ^= 0x01;
    ZelStunMessage *flipped = Parse(bytes);
    ASSERT_NE(flipped, nullptr);
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(flipped, kPassword, (ZelUint32)strlen(kPassword)));

    std::vector<ZelUint8> withFingerprint = kSampleResponseV4;
    withFingerprint[25] ^= 0x01;
    EXPECT_EQ(Parse(withFingerprint), nullptr);
}

TEST_F(ZelStunMessageTest, NotStunRules)
{
    std::vector<ZelUint8> header(kSampleRequest.begin(), kSampleRequest.begin() + 20);
    header[3] = 0;
    struct Case
    {
        const char *name;
        std::vector<ZelUint8> bytes;
        bool requireCookie;
    } cases[] = {
        {"19 bytes", std::vector<ZelUint8>(header.begin(), header.begin() + 19), true},
        {"first byte 64", [&] { auto b = header; b[0] = 0x40; return b; }(), true},
        {"first byte 0x80", [&] { auto b = header; b[0] = 0x80; return b; }(), true},
        {"declared length beyond the packet", [&] { auto b = header; b[3] = 4; return b; }(), true},
        {"cookie missing", [&] { auto b = header; b[4] = 0; return b; }(), true},
        {"malformed indication", [&] { auto b = header; b[1] = 0x11; b[3] = 4; b.insert(b.end(), {0, 6, 0, 9}); return b; }(), true},
        {"malformed response", [&] { auto b = header; b[0] = 1; b[3] = 4; b.insert(b.end(), {0, 6, 0, 9}); return b; }(), true},
    };
    for (const Case &c : cases)
    {
        bool built = true;
        EXPECT_EQ(Parse(c.bytes, &built, c.requireCookie), nullptr) << c.name;
        EXPECT_FALSE(built) << c.name;
    }
    // Without the cookie requirement an old-style header parses.
    std::vector<ZelUint8> old = header;
    old[4] = 0;
    EXPECT_NE(Parse(old, nullptr, false), nullptr);
}

TEST_F(ZelStunMessageTest, MalformedRequestsBecomeErrorResponses)
{
    std::vector<ZelUint8> header(kSampleRequest.begin(), kSampleRequest.begin() + 20);
    struct Case
    {
        const char *name;
        std::vector<ZelUint16> tail;  // attribute bytes as 16-bit words
        const char *reason;
    } cases[] = {
        {"attribute past the end", {0x0006, 0x0009, 0x6576, 0x746a}, "Packet too short"},
        {"length not a multiple of 4", {0x0006}, "Message length not a multiple of 4"},
        {"PRIORITY of 2 bytes", {0x0024, 0x0002, 0x0000, 0x0000}, "Bad attribute length"},
        {"FINGERPRINT not last", {0x8028, 0x0004, 0, 0, 0x0025, 0x0000}, "FINGERPRINT not the last attribute"},
    };
    for (const Case &c : cases)
    {
        std::vector<ZelUint8> bytes = header;
        for (ZelUint16 w : c.tail)
        {
            bytes.push_back((ZelUint8)(w >> 8));
            bytes.push_back((ZelUint8)w);
        }
        bytes[2] = 0;
        bytes[3] = (ZelUint8)(bytes.size() - 20);
        bool built = false;
        ZelStunMessage *m = Parse(bytes, &built);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_TRUE(built) << c.name;
        EXPECT_EQ(ZelStunMessageGetClass(m), ZEL_STUN_CLASS_ERROR_RESPONSE) << c.name;
        EXPECT_EQ(ZelStunMessageGetMethod(m), ZEL_STUN_METHOD_BINDING) << c.name;
        EXPECT_EQ(memcmp(ZelStunMessageGetTransactionIdBytes(m), bytes.data() + 4, 16), 0) << c.name;
        ZelUint32 code = 0;
        const char *reason;
        ZelUint32 reasonLength;
        ASSERT_TRUE(ZelStunMessageGetErrorCode(m, &code, &reason, &reasonLength)) << c.name;
        EXPECT_EQ(code, 400u) << c.name;
        EXPECT_EQ(std::string(reason, reasonLength), c.reason) << c.name;
    }
}

TEST_F(ZelStunMessageTest, TrailingBytesAreIgnoredWithAWarning)
{
    zeltest::CapturingListener listener;
    std::vector<ZelUint8> bytes = kSampleResponseV4;
    bytes.insert(bytes.end(), {1, 2, 3});
    ZelStunMessage *m = Parse(bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(ZelStunMessageCheckFingerprint(m));
    EXPECT_EQ(listener.Find(ZEL_LOG_LEVEL_WARNING, "Ignoring 3 bytes of trailing junk at end of STUN message.").size(), 1u);
}

TEST_F(ZelStunMessageTest, BuiltMessagesRoundTrip)
{
    static const ZelUint8 id[16] = {0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ZelStunMessage m;
    ASSERT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_REQUEST, id, ZelAllocatorGetDefault()),
              nullptr);
    // A bare Binding request is the 20-byte header.
    static const ZelUint8 bare[20] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(m.length, 20u);
    EXPECT_EQ(memcmp(m.data, bare, 20), 0);
    ZelSocketAddress v4, v6;
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("192.0.2.1:32853", &v4));
    ASSERT_TRUE(ZelSocketAddressConstructFromCStr("[2001:db8::5]:9", &v6));
    ZelUint16 unknown[] = {0x0003, 0x0017};
    ASSERT_TRUE(ZelStunMessageAddUsername(&m, "ABCD:wxyz1", 10));
    ASSERT_TRUE(ZelStunMessageAddPriority(&m, 0x6EFFFFFF));
    ASSERT_TRUE(ZelStunMessageAddUseCandidate(&m));
    ASSERT_TRUE(ZelStunMessageAddIceControlling(&m, 0x0102030405060708ull));
    ASSERT_TRUE(ZelStunMessageAddXorMappedAddress(&m, &v6));
    ASSERT_TRUE(ZelStunMessageAddUnknownAttributes(&m, unknown, 2));
    ASSERT_TRUE(ZelStunMessageAddMessageIntegrity(&m, "key", 3));
    ZelDataBuffer encoded;
    ASSERT_NE(ZelStunMessageEncode(&m, &encoded, ZelAllocatorGetDefault()), nullptr);
    std::vector<ZelUint8> bytes(ZelDataBufferGetData(&encoded), ZelDataBufferGetData(&encoded) + encoded.length);
    ZelDataBufferDestruct(&encoded);
    ZelStunMessageDestruct(&m);

    ZelStunMessage *p = Parse(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(ZelStunMessageCheckMessageIntegrity(p, "key", 3));
    EXPECT_FALSE(ZelStunMessageCheckMessageIntegrity(p, "kez", 3));
    const char *user;
    ZelUint32 userLength;
    ASSERT_TRUE(ZelStunMessageGetUsername(p, &user, &userLength));
    EXPECT_EQ(std::string(user, userLength), "ABCD:wxyz1");
    ZelUint32 priority;
    ASSERT_TRUE(ZelStunMessageGetPriority(p, &priority));
    EXPECT_EQ(priority, 0x6EFFFFFFu);
    EXPECT_TRUE(ZelStunMessageHasUseCandidate(p));
    ZelUint64 tieBreaker;
    ASSERT_TRUE(ZelStunMessageGetIceControlling(p, &tieBreaker));
    EXPECT_EQ(tieBreaker, 0x0102030405060708ull);
    ZelSocketAddress mapped;
    ASSERT_TRUE(ZelStunMessageGetXorMappedAddress(p, &mapped));
    EXPECT_EQ(AddressText(mapped), "[2001:db8::5]:9");
    ZelUint16 types[4];
    ZelUint32 count;
    ASSERT_TRUE(ZelStunMessageGetUnknownAttributes(p, types, 4, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(types[1], 0x0017);

    // MAPPED-ADDRESS (read only) and a response's XOR-MAPPED-ADDRESS for IPv4.
    ZelStunMessage r;
    ASSERT_NE(ZelStunMessageConstruct(&r, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_SUCCESS_RESPONSE, id,
                                      ZelAllocatorGetDefault()),
              nullptr);
    static const ZelUint8 plain[8] = {0, 1, 0x80, 0x55, 192, 0, 2, 1};
    ASSERT_TRUE(ZelStunMessageAddAttribute(&r, ZEL_STUN_ATTR_MAPPED_ADDRESS, plain, 8));
    ASSERT_TRUE(ZelStunMessageAddXorMappedAddress(&r, &v4));
    ASSERT_TRUE(ZelStunMessageGetMappedAddress(&r, &mapped));
    EXPECT_EQ(AddressText(mapped), "192.0.2.1:32853");
    ASSERT_TRUE(ZelStunMessageGetXorMappedAddress(&r, &mapped));
    EXPECT_EQ(AddressText(mapped), "192.0.2.1:32853");
    ZelStunMessageDestruct(&r);
}

TEST_F(ZelStunMessageTest, ErrorCodesCarryTheirDefaultPhrases)
{
    const struct
    {
        ZelUint32 code;
        const char *phrase;
    } cases[] = {{400, "Bad Request"},           {401, "Unauthorized"},     {420, "Unknown Attribute"},
                 {431, "Integrity Check Failure"}, {436, "Unknown Username"}, {487, "Role Conflict"},
                 {500, "Server Error"}};
    for (const auto &c : cases)
    {
        ZelStunMessage m;
        ASSERT_NE(ZelStunMessageConstruct(&m, ZEL_STUN_METHOD_BINDING, ZEL_STUN_CLASS_ERROR_RESPONSE, nullptr,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelStunMessageAddErrorCode(&m, c.code, nullptr));
        ZelUint32 code;
        const char *reason;
        ZelUint32 length;
        ASSERT_TRUE(ZelStunMessageGetErrorCode(&m, &code, &reason, &length));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(std::string(reason, length), c.phrase);
        EXPECT_EQ(ZelStunMessageGetClass(&m), ZEL_STUN_CLASS_ERROR_RESPONSE);
        ZelStunMessageDestruct(&m);
    }
}

}  // namespace
