// The STUN stream framer: messages cut out of a byte stream by their own
// length, in whatever pieces the stream delivers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelStunStreamFramer.h"
#include "ZelStunEndpoint.h"
#include "ZelTransport.h"
#include "ZelTransportTestSupport.h"

namespace {

struct Collector
{
    std::vector<std::string> messages;
    ZelStunStreamFramer *destroyOnFirst = nullptr;
};

void Collect(ZelStreamFramer *, const ZelUint8 *data, ZelUint32 length, ZelBool complete, ZelUint32, void *userData)
{
    Collector *c = static_cast<Collector *>(userData);
    EXPECT_TRUE(complete);
    c->messages.emplace_back((const char *)data, length);
    if (c->destroyOnFirst != nullptr)
    {
        ZelStunStreamFramerDestruct(c->destroyOnFirst);
        c->destroyOnFirst = nullptr;
    }
}

// A STUN-shaped message: type 0x0001, the given attribute length, filler.
std::string Message(ZelUint16 bodyLength, char fill)
{
    std::string m(20 + bodyLength, fill);
    m[0] = 0;
    m[1] = 1;
    m[2] = (char)(bodyLength >> 8);
    m[3] = (char)bodyLength;
    return m;
}

class ZelStunStreamFramerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(module.ok());
        ASSERT_NE(ZelStunStreamFramerConstruct(&framer, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        if (!destroyed)
            ZelStunStreamFramerDestruct(&framer);
    }
    bool Feed(const std::string &bytes)
    {
        return ZelStreamFramerProcessData(&framer.base, (const ZelUint8 *)bytes.data(), (ZelUint32)bytes.size(),
                                          Collect, &collector) != 0;
    }
    zeltransporttest::ModuleScope module;
    ZelStunStreamFramer framer;
    Collector collector;
    bool destroyed = false;
};

TEST_F(ZelStunStreamFramerTest, CutsMessagesOutOfDeliveries)
{
    const std::string a = Message(8, 'a'), b = Message(0, 'b'), c = Message(12, 'c');
    struct Case
    {
        const char *name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;
    } cases[] = {
        {"two and a half in one read", {a + b + c.substr(0, 10)}, {a, b}},
        {"header in pieces of 3 and 17", {b.substr(0, 3), b.substr(3)}, {b}},
        {"length 0 is a 20-byte message", {b}, {b}},
        {"the half completed later", {a + c.substr(0, 10), c.substr(10)}, {a, c}},
        {"byte by byte", {}, {a}},
    };
    for (Case &k : cases)
    {
        ZelStreamFramerReset(&framer.base);
        collector.messages.clear();
        if (k.pieces.empty())
            for (char ch : a)
                k.pieces.push_back(std::string(1, ch));
        for (size_t i = 0; i < k.pieces.size(); i++)
        {
            EXPECT_TRUE(Feed(k.pieces[i])) << k.name;
            if (i + 1 < k.pieces.size() && k.expected.size() == 1)
            {
                EXPECT_TRUE(collector.messages.empty()) << k.name << " after piece " << i;
            }
        }
        EXPECT_EQ(collector.messages, k.expected) << k.name;
    }
}

TEST_F(ZelStunStreamFramerTest, StreamStartingWithRtpIsMalformed)
{
    zeltest::CapturingListener listener;
    std::string rtp = Message(4, 'r');
    rtp[0] = (char)0x80;
    EXPECT_FALSE(Feed(rtp));
    EXPECT_TRUE(collector.messages.empty());
    EXPECT_EQ(listener.Find(ZEL_LOG_LEVEL_ERROR, "Malformed packet on STUN packet stream").size(), 1u);
}

TEST_F(ZelStunStreamFramerTest, RefusedStreamNeverDeliversAMessageTwice)
{
    std::string rtp = Message(4, 'r');
    rtp[0] = (char)0x80;
    EXPECT_FALSE(Feed(Message(0, 'a') + rtp));
    EXPECT_FALSE(Feed(Message(0, 'b')));
    EXPECT_EQ(collector.messages, std::vector<std::string>{Message(0, 'a')});
}

TEST_F(ZelStunStreamFramerTest, DestroyedInsideTheCallbackEndsTheParse)
{
    collector.destroyOnFirst = &framer;
    destroyed = true;
    EXPECT_TRUE(Feed(Message(0, 'x') + Message(0, 'y')));
    EXPECT_EQ(collector.messages.size(), 1u);
}

TEST_F(ZelStunStreamFramerTest, SendsMessagesUnchanged)
{
    std::string sent;
    auto send = [](ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint32 count, void *argument) -> ZelBool {
        for (ZelUint32 i = 0; i < count; i++)
            static_cast<std::string *>(argument)->append((const char *)buffers[i].data, buffers[i].length);
        return ZEL_TRUE;
    };
    const std::string m = Message(4, 'm');
    ZelGatherBuffer buffers[2] = {{m.data(), 10}, {m.data() + 10, (ZelUint32)m.size() - 10}};
    EXPECT_TRUE(ZelStreamFramerSendMsg(&framer.base, buffers, 2, ZEL_TRUE, send, &sent));
    EXPECT_EQ(sent, m);
}

}  // namespace
