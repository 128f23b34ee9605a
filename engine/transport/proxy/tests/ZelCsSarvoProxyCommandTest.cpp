// The media-proxy command bytes: every builder against its wire bytes, and
// the readers on short, exact and overlong packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelCsSarvoProxy.h"

namespace {

std::string Bytes(ZelDataBuffer *buffer)
{
    if (buffer == nullptr)
        return "<null>";
    std::string out((const char *)ZelDataBufferGetDataConst(buffer), ZelDataBufferGetLength(buffer));
    ZelDataBufferDestruct(buffer);
    return out;
}

std::string Header(ZelUint32 type, ZelUint32 parameter)
{
    std::string h(16, '\0');
    SarvoProxyWriteUint32((ZelUint8 *)&h[0], type);
    SarvoProxyWriteUint32((ZelUint8 *)&h[4], parameter);
    return h;
}

struct Text
{
    explicit Text(const char *t) { ZelStringConstructCStr(&s, t, ZelAllocatorGetMalloc()); }
    ~Text() { ZelStringDestruct(&s); }
    ZelString s;
};

class ZelCsSarvoProxyCommandTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelCsSarvoProxyInitialize()); }
    void TearDown() override { ZelCsSarvoProxyUninitialize(); }
    ZelDataBuffer b;
};

TEST_F(ZelCsSarvoProxyCommandTest, BuildsTheWireBytesOfEveryCommand)
{
    Text dest("10.0.0.1:443"), host("192.0.2.7"), empty(""), text("hello");
    ZelGatherBuffer bufs[] = {{"ab", 2}, {nullptr, 5}, {"", 0}, {"c", 1}};
    struct Case
    {
        const char *name;
        std::string built;
        std::string expected;
    } cases[] = {
        {"open tcp", Bytes(SarvoProxyOpenTcpConstruct(&b, &dest.s)), Header(2001, 0) + "10.0.0.1:443"},
        {"tcp data", Bytes(SarvoProxyTcpDataConstruct(&b, "xyz", 3, 1)), Header(2002, 0) + "xyz"},
        {"tcp data in", Bytes(SarvoProxyTcpDataConstruct(&b, "xyz", 3, 2)), Header(20020, 0) + "xyz"},
        {"open ok", Bytes(SarvoProxyOpenTcpResultConstruct(&b, 1)), Header(20010, 0) + "0.0.0.0:0"},
        {"open failed", Bytes(SarvoProxyOpenTcpResultConstruct(&b, 0)), Header(20011, 0)},
        {"tcp closed", Bytes(SarvoProxyTcpClosedConstruct(&b)), Header(20032, 0)},
        {"create udp 0", Bytes(SarvoProxyCreateUdpConstruct(&b, 0)), Header(2004, 0) + "0"},
        {"create udp 65535", Bytes(SarvoProxyCreateUdpConstruct(&b, 65535)), Header(2004, 0) + "65535"},
        {"create ok", Bytes(SarvoProxyCreateUdpResultConstruct(&b, &host.s, 5000)), Header(20040, 0) + "192.0.2.7:5000"},
        {"create failed", Bytes(SarvoProxyCreateUdpResultConstruct(&b, nullptr, 7)), Header(20041, 0) + "7"},
        {"start udp", Bytes(SarvoProxyStartUdpConstruct(&b)), Header(2005, 0)},
        {"start ok", Bytes(SarvoProxyStartUdpResultConstruct(&b, 1)), Header(20050, 0)},
        {"start failed", Bytes(SarvoProxyStartUdpResultConstruct(&b, 0)), Header(20051, 0)},
        {"replace", Bytes(SarvoProxyReplaceUdpConstruct(&b, 5000)), std::string("\x00\x00\x4e\x4a\x00\x00\x13\x88", 8) + std::string(8, '\0')},
        {"replace 0", Bytes(SarvoProxyReplaceUdpConstruct(&b, 0)), "<null>"},
        {"replace ok", Bytes(SarvoProxyReplaceUdpResultConstruct(&b, 5000, 1)), Header(20043, 5000)},
        {"replace failed", Bytes(SarvoProxyReplaceUdpResultConstruct(&b, 5000, 3)), Header(20044, 5000)},
        {"udp data", Bytes(SarvoProxyUdpDataConstruct(&b, "DG", 2, &host.s)), Header(2007, 9) + "192.0.2.7DG"},
        {"udp data no bytes", Bytes(SarvoProxyUdpDataConstruct(&b, "DG", 0, &host.s)), "<null>"},
        {"udp data no address", Bytes(SarvoProxyUdpDataConstruct(&b, "DG", 2, &empty.s)), "<null>"},
        {"udp bufs", Bytes(SarvoProxyUdpDataConstructFromBufs(&b, bufs, 4, &host.s)), Header(2007, 9) + "192.0.2.7abc"},
        {"udp bufs empty", Bytes(SarvoProxyUdpDataConstructFromBufs(&b, bufs + 1, 2, &host.s)), "<null>"},
        {"udp bufs none", Bytes(SarvoProxyUdpDataConstructFromBufs(&b, bufs, 0, &host.s)), "<null>"},
        {"send failed", Bytes(SarvoProxyUdpSendFailedConstruct(&b)), Header(20100, 0)},
        {"ping", Bytes(SarvoProxyPingConstruct(&b, 0xDEADBEEF, 1)), Header(20091, 0xDEADBEEF)},
        {"ping other", Bytes(SarvoProxyPingConstruct(&b, 7, 0)), Header(20097, 7)},
        {"text", Bytes(SarvoProxyTextConstruct(&b, &text.s)), Header(20093, 0) + "hello"},
        {"text empty", Bytes(SarvoProxyTextConstruct(&b, &empty.s)), "<null>"},
        {"optional text", Bytes(SarvoProxyOptionalTextConstruct(&b, &text.s)), Header(20094, 0) + "hello"},
        {"no text", Bytes(SarvoProxyOptionalTextConstruct(&b, nullptr)), Header(20095, 0)},
        {"open tcp empty", Bytes(SarvoProxyOpenTcpConstruct(&b, &empty.s)), "<null>"},
        {"tcp data empty", Bytes(SarvoProxyTcpDataConstruct(&b, "x", 0, 1)), "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST_F(ZelCsSarvoProxyCommandTest, AcceptanceBytes)
{
    std::string create = Bytes(SarvoProxyCreateUdpConstruct(&b, 0));
    EXPECT_EQ(create, std::string("\x00\x00\x07\xd4\x00\x00\x00\x00", 8) + std::string(8, '\0') + "0");
    EXPECT_EQ(create.size(), 17u);
    std::string ok = Bytes(SarvoProxyOpenTcpResultConstruct(&b, 1));
    EXPECT_EQ(ok.size(), 25u);
    EXPECT_EQ(ok.substr(16), "0.0.0.0:0");
}

TEST_F(ZelCsSarvoProxyCommandTest, ShortPacketsYieldNothing)
{
    std::string full = Header(2007, 0) + "x";
    const ZelUint8 *p = (const ZelUint8 *)full.data();
    const ZelUint8 *data = nullptr;
    ZelUint32 length = 0, parameter = 0;
    ZelUint16 port = 0;
    ZelString text;
    EXPECT_EQ(SarvoProxyGetMessageType(p, 15), 0u);
    EXPECT_EQ(SarvoProxyGetMessageType(nullptr, 20), 0u);
    EXPECT_FALSE(SarvoProxyGetParameter(p, 15, &parameter));
    EXPECT_FALSE(SarvoProxyGetPort(p, 15, &port));
    EXPECT_EQ(SarvoProxyGetMessageType(p, 16), 2007u);
    EXPECT_TRUE(SarvoProxyGetParameter(p, 16, &parameter));
    EXPECT_FALSE(SarvoProxyGetTcpData(p, 16, &data, &length));
    EXPECT_FALSE(SarvoProxyGetUdpData(p, 16, &text, &data, &length));
    EXPECT_FALSE(SarvoProxyGetUdpCreateSuccess(p, 16, &text));
    EXPECT_TRUE(SarvoProxyGetTcpData(p, 17, &data, &length));
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(data[0], 'x');
}

TEST_F(ZelCsSarvoProxyCommandTest, ReadsUdpDataTextUpToTheFirstSpace)
{
    struct Case
    {
        const char *name;
        std::string packet;
        bool ok;
        std::string address;
        std::string datagram;
    } cases[] = {
        {"plain", Header(2007, 11) + "127.0.0.1:9DATA", true, "127.0.0.1:9", "DATA"},
        {"space", Header(2007, 13) + "127.0.0.1:9 xD", true, "127.0.0.1:9", "D"},
        {"no datagram", Header(2007, 11) + "127.0.0.1:9", false, "", ""},
        {"parameter past the end", Header(2007, 40) + "127.0.0.1:9", false, "", ""},
        {"parameter wraps", Header(2007, 0xFFFFFFF5u) + "127.0.0.1:9", false, "", ""},
        {"empty text", Header(2007, 0) + "D", true, "", "D"},
    };
    for (const Case &c : cases)
    {
        ZelString address;
        const ZelUint8 *data = nullptr;
        ZelUint32 length = 0;
        ZelBool ok = SarvoProxyGetUdpData((const ZelUint8 *)c.packet.data(), (ZelUint32)c.packet.size(), &address,
                                          &data, &length);
        ASSERT_EQ(ok != 0, c.ok) << c.name;
        if (!ok)
            continue;
        EXPECT_EQ(std::string(ZelStringCStr(&address)), c.address) << c.name;
        EXPECT_EQ(std::string((const char *)data, length), c.datagram) << c.name;
        ZelStringDestruct(&address);
    }
}

TEST_F(ZelCsSarvoProxyCommandTest, ReadsTextNumberAndPort)
{
    std::string ok = Header(20040, 0) + "127.0.0.1:4000";
    ZelString text;
    ASSERT_TRUE(SarvoProxyGetUdpCreateSuccess((const ZelUint8 *)ok.data(), (ZelUint32)ok.size(), &text));
    EXPECT_STREQ(ZelStringCStr(&text), "127.0.0.1:4000");
    ZelStringDestruct(&text);
    std::string number = Header(20041, 0) + "70000";
    ZelUint16 n = 0;
    ASSERT_TRUE(SarvoProxyGetNumber((const ZelUint8 *)number.data(), (ZelUint32)number.size(), &n));
    EXPECT_EQ(n, (ZelUint16)(70000 & 0xFFFF));
    std::string replace = Header(20043, 0x12345678);
    ZelUint16 port = 0;
    ASSERT_TRUE(SarvoProxyGetPort((const ZelUint8 *)replace.data(), 16, &port));
    EXPECT_EQ(port, 0x5678);
}

}  // namespace
