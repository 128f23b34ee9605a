#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ZelOs.h"
#include "ZelTextTestAllocator.h"
#include "ZelTransportAddress.h"

namespace {

// A plug-in whose addresses carry a heap-held tag; copies can be refused.
int gLiveData = 0;
bool gRefuseCopies = false;

ZelBool MakeData(ZelTransportAddress *address, int tag)
{
    int *data = (int *)std::malloc(sizeof(int));
    *data = tag;
    address->plugInData = data;
    address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA;
    ++gLiveData;
    return ZEL_TRUE;
}

ZelBool DefaultAddress(ZelTransportAddress *address)
{
    return MakeData(address, 7);
}

ZelBool CopyData(ZelTransportAddress *address, const ZelTransportAddress *source)
{
    if (gRefuseCopies)
        return ZEL_FALSE;
    return MakeData(address, *(int *)source->plugInData);
}

void DestructData(ZelTransportAddress *address)
{
    std::free(address->plugInData);
    --gLiveData;
}

const ZelTransportPlugIn kTestPlugIn = {"TEST", DefaultAddress, nullptr, CopyData, DestructData};
const ZelTransportPlugIn kPlainPlugIn = {"PLAIN", nullptr, nullptr, nullptr, nullptr};

ZelIpAddress Ip4(ZelUint8 a, ZelUint8 b, ZelUint8 c, ZelUint8 d)
{
    ZelIpAddress ip;
    std::memset(&ip, 0xEE, sizeof(ip));  // bytes past the 4 must not be copied
    ip.family = ZEL_ADDRESS_FAMILY_IPV4;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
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
    ZelIpAddress ip = Ip4(10, 0, 0, 1);
    ZelSocketAddress sa;
    ZelSocketAddressConstruct(&sa, &ip, 5060);
    EXPECT_EQ(2u, sa.family);
    EXPECT_EQ(5060, sa.port);
    EXPECT_EQ(0u, sa.scope);
    EXPECT_EQ(10, sa.bytes[0]);
    EXPECT_EQ(0, sa.bytes[4]);
    ZelSocketAddress copy;
    ZelSocketAddressConstructCopy(&copy, &sa);
    EXPECT_EQ(0, std::memcmp(&sa, &copy, sizeof(sa)));
}

TEST_F(ZelTransportAddressTest, ConstructionDefaultsAndPlugInData)
{
    ZelTransportAddress a;
    ASSERT_NE(nullptr, ZelTransportAddressConstructDefault(&a, &kTestPlugIn));
    EXPECT_EQ(0x180u | ZEL_TRANSPORT_ADDRESS_HAS_PLUG_IN_DATA, a.flags);
    EXPECT_EQ(1u, a.state);
    EXPECT_EQ(0xFFFF0000u, a.stateMask);
    EXPECT_EQ(1, gLiveData);

    ZelIpAddress ip = Ip4(192, 168, 1, 2);
    ZelSocketAddress sa;
    ZelSocketAddressConstruct(&sa, &ip, 443);
    ZelTransportAddress b;
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromSocketAddress(&b, &kPlainPlugIn, &sa));
    EXPECT_EQ(0x180u | ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS, b.flags);
    EXPECT_EQ(443, b.socketAddress.port);

    ZelTransportAddress c;
    ASSERT_NE(nullptr, ZelTransportAddressConstructCopy(&c, &a));
    EXPECT_EQ(7, *(int *)c.plugInData);
    EXPECT_NE(a.plugInData, c.plugInData);
    EXPECT_EQ(2, gLiveData);

    gRefuseCopies = true;
    ZelTransportAddress d;
    EXPECT_EQ(nullptr, ZelTransportAddressConstructCopy(&d, &a));
    EXPECT_EQ(2, gLiveData);

    ZelTransportAddressDestruct(&a);
    ZelTransportAddressDestruct(&b);
    ZelTransportAddressDestruct(&c);
}

TEST_F(ZelTransportAddressTest, VectorPushBackCopiesAndReportsRefusedCopies)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructDefault(&a, &kTestPlugIn);
    ZelStringConstructCStr(&a.name, "router", heap_.get());
    a.flags |= ZEL_TRANSPORT_ADDRESS_HAS_NAME;

    ZelVector_ZelTransportAddress v;
    ZelVectorConstructDefault(ZelTransportAddress)(&v, heap_.get());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    EXPECT_EQ(4u, (ZelUint32)(v.capacityEnd - v.begin));
    EXPECT_EQ(4, gLiveData);
    EXPECT_TRUE(ZelStringEqualCStr(&v.begin[2].name, "router"));

    // Growing needs every address copied; a refusal fails the push-back and
    // leaves the three addresses as they were.
    ASSERT_TRUE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    gRefuseCopies = true;
    EXPECT_FALSE(ZelVectorPushBack(ZelTransportAddress)(&v, &a));
    EXPECT_EQ(4u, ZelVectorSize(ZelTransportAddress)(&v));
    for (ZelTransportAddress *at = v.begin; at != v.end; ++at)
    {
        EXPECT_EQ(7, *(int *)at->plugInData);
        EXPECT_TRUE(ZelStringEqualCStr(&at->name, "router"));
    }
    gRefuseCopies = false;
    ZelVectorDestruct(ZelTransportAddress)(&v);
    ZelTransportAddressDestruct(&a);
}

}  // namespace
