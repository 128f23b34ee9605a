#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ZelCoreTestSupport.h"
#include "ZelOs.h"
#include "ZelTextTestAllocator.h"
#include "ZelTransportAddress.h"

namespace {

// A transport whose addresses carry a heap-held tag; copies can be refused.
int gLiveData = 0;
bool gRefuseCopies = false;

int *MakeTag(int tag)
{
    int *data = (int *)std::malloc(sizeof(int));
    *data = tag;
    ++gLiveData;
    return data;
}

ZelTransportAddress *DefaultAddress(ZelTransport *, ZelTransportAddress *address)
{
    ZelTransportAddressSetPlugInData(address, MakeTag(7));
    return address;
}

ZelBool CopyData(ZelTransport *, ZelTransportAddress *address, const ZelTransportAddress *, void *sourceData)
{
    if (gRefuseCopies)
        return ZEL_FALSE;
    return ZelTransportAddressSetPlugInData(address, MakeTag(*(int *)sourceData));
}

void DestructData(ZelTransport *, ZelTransportAddress *, void *data)
{
    std::free(data);
    --gLiveData;
}

ZelTransportPlugIn MakeTable(const char *name, bool withData)
{
    ZelTransportPlugIn table;
    ZelTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, withData ? DefaultAddress : nullptr, nullptr,
                                nullptr, withData ? CopyData : nullptr, withData ? DestructData : nullptr, nullptr,
                                name, 1, 0, 0);
    return table;
}

const ZelTransportPlugIn kTestTable = MakeTable("TEST", true);
const ZelTransportPlugIn kPlainTable = MakeTable("PLAIN", false);
ZelTransport gTest = {&kTestTable};
ZelTransport gPlain = {&kPlainTable};

ZelSocketAddress Sa(const char *text)
{
    ZelSocketAddress sa;
    EXPECT_TRUE(ZelSocketAddressConstructFromCStr(text, &sa));
    return sa;
}

class ZelTransportAddressTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelOsInitialize()); }
    void TearDown() override
    {
        EXPECT_EQ(0, gLiveData);
        gRefuseCopies = false;
        ZelOsUninitialize();
    }
    ZelTextTestAllocator heap_;
};

TEST_F(ZelTransportAddressTest, SocketAddressCopiesOnlyTheFamilysBytes)
{
    ZelIpAddress ip;
    std::memset(&ip, 0xEE, sizeof(ip));  // bytes past the 4 must not be copied
    ip.family = ZEL_ADDRESS_FAMILY_IPV4;
    ip.bytes[0] = 10;
    ZelSocketAddress sa;
    ZelSocketAddressConstruct(&sa, &ip, 5060);
    EXPECT_EQ(2u, sa.family);
    EXPECT_EQ(5060, sa.port);
    EXPECT_EQ(0u, sa.scope);
    EXPECT_EQ(0, sa.bytes[4]);
    ZelSocketAddress copy;
    ZelSocketAddressConstructCopy(&copy, &sa);
    EXPECT_EQ(0, std::memcmp(&sa, &copy, sizeof(sa)));
}

TEST_F(ZelTransportAddressTest, ConstructionDefaultsAndPlugInData)
{
    ZelTransportAddress a;
    ASSERT_NE(nullptr, ZelTransportAddressConstructDefault(&a, &gTest));
    EXPECT_EQ(0x180u | ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA, a.flags);
    EXPECT_EQ(1u, a.state);
    EXPECT_EQ(0, a.minPort);
    EXPECT_EQ(65535, a.maxPort);
    EXPECT_EQ(&gTest, ZelTransportAddressGetTransport(&a));
    EXPECT_EQ(1, gLiveData);
    // Replacing the data releases the old one.
    ZelTransportAddressSetPlugInData(&a, MakeTag(8));
    EXPECT_EQ(1, gLiveData);
    EXPECT_EQ(8, *(int *)ZelTransportAddressGetPlugInData(&a));

    ZelSocketAddress sa = Sa("192.168.1.2:443");
    ZelTransportAddress b;
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromSocketAddress(&b, &gPlain, &sa));
    EXPECT_EQ(0x180u | ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS, b.flags);
    EXPECT_EQ(nullptr, ZelTransportAddressGetPlugInData(&b));
    char text[32];
    EXPECT_EQ(15u, ZelTransportAddressGetAddressAsStr(&b, text, sizeof(text)));
    EXPECT_STREQ("192.168.1.2:443", text);

    ZelTransportAddress c;
    ASSERT_NE(nullptr, ZelTransportAddressConstructCopy(&c, &a));
    EXPECT_EQ(8, *(int *)c.plugInData);
    EXPECT_NE(a.plugInData, c.plugInData);
    EXPECT_EQ(2, gLiveData);

    {
        zeltest::CapturingListener log;
        gRefuseCopies = true;
        ZelTransportAddress d;
        EXPECT_EQ(nullptr, ZelTransportAddressConstructCopy(&d, &a));
        EXPECT_EQ(0u, d.flags);
        EXPECT_EQ(2, gLiveData);
        EXPECT_FALSE(log.Find(ZEL_LOG_LEVEL_ERROR, "Transport plug-in TEST CopyAddressPlugInData method failed").empty());
    }

    ZelTransportAddressDestruct(&a);
    ZelTransportAddressDestruct(&b);
    ZelTransportAddressDestruct(&c);
}

TEST_F(ZelTransportAddressTest, CopiesEveryPresentMemberAndAnIndependentFoundation)
{
    ZelTransportAddress a;
    ZelSocketAddress sa = Sa("[2001:db8::2]:9"), related = Sa("198.51.100.1:3478");
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromSocketAddress(&a, &gPlain, &sa));
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "candidate-1", heap_.get()));
    ZelTransportAddressSetConnectionMode(&a, ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE);
    ZelTransportAddressSetPriority(&a, 2130706431u);
    ZelTransportAddressSetType(&a, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
    ZelTransportAddressSetRelatedAddress(&a, &related);
    ZelTransportAddressSetMinPort(&a, 5000);
    ZelTransportAddressSetMaxPort(&a, 5003);
    ZelTransportAddressSetState(&a, ZEL_TRANSPORT_ADDRESS_STATE_PENDING);
    ZelTransportAddressSetDefault(&a, ZEL_TRUE);

    ZelTransportAddress b;
    ASSERT_NE(nullptr, ZelTransportAddressConstructCopy(&b, &a));
    ZelTransportAddressDestruct(&a);
    std::memset((void *)&a, 0x5A, sizeof(a));
    EXPECT_EQ(0x3BFu, b.flags);
    EXPECT_TRUE(ZelStringEqualCStr(ZelTransportAddressGetFoundation(&b), "candidate-1"));
    ZelUint32 value = 0;
    ZelUint16 port = 0;
    EXPECT_TRUE(ZelTransportAddressGetConnectionMode(&b, &value));
    EXPECT_EQ(2u, value);
    EXPECT_TRUE(ZelTransportAddressGetPriority(&b, &value));
    EXPECT_EQ(2130706431u, value);
    EXPECT_TRUE(ZelTransportAddressGetType(&b, &value));
    EXPECT_EQ(2u, value);
    EXPECT_TRUE(ZelSocketAddressEqual(ZelTransportAddressGetRelatedAddress(&b), &related));
    EXPECT_TRUE(ZelTransportAddressGetMinPort(&b, &port));
    EXPECT_EQ(5000, port);
    EXPECT_TRUE(ZelTransportAddressGetMaxPort(&b, &port));
    EXPECT_EQ(5003, port);
    EXPECT_EQ(2u, ZelTransportAddressGetState(&b));
    EXPECT_TRUE(ZelTransportAddressIsDefault(&b));
    ZelTransportAddressDestruct(&b);
}

TEST_F(ZelTransportAddressTest, FromStringWithoutAHookTakesOnlyNumericAddresses)
{
    ZelTransportAddress a;
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&a, &gPlain, "", 0));
    EXPECT_EQ(nullptr, ZelTransportAddressGetSocketAddress(&a));
    char text[8] = "x";
    EXPECT_EQ(0u, ZelTransportAddressGetAddressAsStr(&a, text, sizeof(text)));
    EXPECT_STREQ("", text);
    ZelTransportAddressDestruct(&a);
    const char *full = "10.0.0.1:5060;transport=tcp";
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&a, &gPlain, full, 13));
    EXPECT_EQ(5060, ZelTransportAddressGetSocketAddress(&a)->port);
    ZelTransportAddressDestruct(&a);
    EXPECT_EQ(nullptr, ZelTransportAddressConstructFromString(&a, &gPlain, full, 14));
    EXPECT_EQ(nullptr, ZelTransportAddressConstructFromString(&a, &gPlain, "example.com:5060", 16));
}

TEST_F(ZelTransportAddressTest, NameTables)
{
    struct Row
    {
        ZelUint32 value;
        const char *mode, *type, *state;
    };
    const Row rows[] = {{0, "xxx-invalid-transport-connection-mode", "xxx-invalid-transport-address-type",
                         "xxx-invalid-transport-address-state"},
                        {1, "act", "host", "valid"},
                        {2, "pass", "srflx", "pending"},
                        {3, "so", "prflx", "invalid"},
                        {4, "xxx-invalid-transport-connection-mode", "relay", "duplicate"},
                        {5, "xxx-invalid-transport-connection-mode", "xxx-invalid-transport-address-type",
                         "xxx-invalid-transport-address-state"}};
    for (const Row &r : rows)
    {
        EXPECT_STREQ(r.mode, ZelTransportConnectionModeGetName(r.value));
        EXPECT_STREQ(r.type, ZelTransportAddressTypeToCStr(r.value));
        EXPECT_STREQ(r.state, ZelTransportAddressStateGetName(r.value));
        ZelUint32 back = 0;
        if (r.value >= 1 && r.value <= 3)
        {
            EXPECT_TRUE(ZelTransportConnectionModeFromString(r.mode, &back));
            EXPECT_EQ(r.value, back);
        }
        if (r.value >= 1 && r.value <= 4)
        {
            EXPECT_TRUE(ZelTransportAddressTypeFromCStr(r.type, &back));
            EXPECT_EQ(r.value, back);
        }
    }
    ZelUint32 back;
    EXPECT_FALSE(ZelTransportConnectionModeFromString("Act", &back));
    EXPECT_FALSE(ZelTransportAddressTypeFromCStr("hosts", &back));
}

TEST_F(ZelTransportAddressTest, VectorPushBackCopiesAndReportsRefusedCopies)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructDefault(&a, &gTest);
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&a, "router", heap_.get()));

    ZelVector_ZelTransportAddress v;
    ZelVectorConstructDefault(ZelTransportAddress)(&v, heap_.get());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    EXPECT_EQ(4u, (ZelUint32)(v.capacityEnd - v.begin));
    EXPECT_EQ(4, gLiveData);
    EXPECT_TRUE(ZelStringEqualCStr(&v.begin[2].foundation, "router"));

    // Growing needs every address copied; a refusal fails the push-back and
    // leaves the addresses as they were.
    ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    gRefuseCopies = true;
    EXPECT_FALSE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    EXPECT_EQ(4u, ZelVectorSize(ZelTransportAddress)(&v));
    for (ZelTransportAddress *at = v.begin; at != v.end; ++at)
    {
        EXPECT_EQ(7, *(int *)at->plugInData);
        EXPECT_TRUE(ZelStringEqualCStr(&at->foundation, "router"));
    }
    gRefuseCopies = false;
    ZelVectorDestruct(ZelTransportAddress)(&v);
    ZelTransportAddressDestruct(&a);
}

}  // namespace
