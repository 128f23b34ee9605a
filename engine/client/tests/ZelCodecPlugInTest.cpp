#include <gtest/gtest.h>

#include <vector>

#include "ZelCodecPlugIn.h"
#include "ZelCoreTestSupport.h"

namespace {

struct Calls
{
    std::vector<std::string> names;
    std::vector<ZelUint32> values;
};

struct TestInstance
{
    ZelCodecInstanceHead head;
    Calls *calls;
};

Calls *g_calls;

ZelCodecInstanceHead *Create(const ZelSource *, const ZelMedia *format, void *owner, ZelUint32, ZelAllocator *)
{
    auto *instance = new TestInstance;
    instance->calls = g_calls;
    return ZelCodecInstanceHeadConstruct(&instance->head, nullptr, format, owner);
}

void Destroy(ZelCodecInstanceHead *head)
{
    auto *instance = (TestInstance *)head;
    instance->calls->names.push_back("destroy");
    ZelCodecInstanceHeadDestruct(head);
    delete instance;
}

// The owner's side records what reaches it.
ZelUint32 OwnerSend(ZelCodecInstanceHead *, const ZelMediaPayload *, const ZelClientFramePacketInfo *info, void *,
                    ZelBool)
{
    g_calls->names.push_back("owner send");
    g_calls->values.push_back(info->timestampIncrement);
    return 100;
}
ZelUint32 OwnerRate(ZelCodecInstanceHead *) { return 64000; }
ZelBool OwnerPacketNeeded(ZelCodecInstanceHead *, ZelUint16 sequence)
{
    g_calls->names.push_back("nack");
    g_calls->values.push_back(sequence);
    return ZEL_TRUE;
}
void OwnerAddBytes(ZelCodecInstanceHead *, ZelUint32 decoderClass, ZelUint32 bytes)
{
    g_calls->names.push_back("bytes");
    g_calls->values.push_back(decoderClass * 1000 + bytes);
}
ZelTime OwnerPresentation(ZelCodecInstanceHead *, ZelUint32 ts) { return (ZelTime)ts * 10; }

ZelUint32 HookSend(ZelCodecInstanceHead *, const ZelMediaPayload *, const ZelClientFramePacketInfo *, void *)
{
    g_calls->names.push_back("hook send");
    return 7;
}

class CodecPlugInTest : public ::testing::Test
{
protected:
    CodecPlugInTest()
    {
        g_calls = &calls;
        ZelMediaConstruct(&format, 96, "TEST", alloc.get());
        owner.sendEncodedFrame = OwnerSend;
        owner.getSendBitRate = OwnerRate;
        owner.packetNeeded = OwnerPacketNeeded;
        owner.addBytes = OwnerAddBytes;
        owner.getPresentationTime = OwnerPresentation;
        ops.create = Create;
        ops.destroy = Destroy;
    }
    ~CodecPlugInTest() override
    {
        ZelMediaDestruct(&format);
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    zeltest::OsScope os;
    zeltest::CountingAllocator alloc;
    Calls calls;
    ZelMedia format;
    ZelCodecOwnerOps owner{};
    ZelDecoderPlugInOps ops{};
};

TEST_F(CodecPlugInTest, FacingCallsReachTheOwnerOrTheHook)
{
    ZelCodecInstanceHead *head = ops.create(nullptr, &format, (void *)0x5, 0, alloc.get());
    ASSERT_NE(head, nullptr);
    head->ops = &ops;
    EXPECT_EQ(head->owner, (void *)0x5);
    EXPECT_EQ(ZelClientEncoderGetPayloadType(head), 96u);
    EXPECT_EQ(head->enabled, 1);

    ZelClientFramePacketInfo info{};
    info.timestampIncrement = 3000;
    // Without the engine's table nothing is sent and no time is known.
    EXPECT_EQ(ZelClientEncoderSendEncodedFrame(head, nullptr, &info, nullptr, ZEL_FALSE), 0u);
    EXPECT_EQ(ZelClientDecoderGetPresentationTime(head, 1), ZEL_TIME_INFINITE);
    head->ownerOps = &owner;

    EXPECT_EQ(ZelEncoderPlugInSendEncodedFrame(head, nullptr, &info, nullptr, ZEL_FALSE), 100u);
    EXPECT_EQ(ZelEncoderPlugInGetSendRate(head, nullptr), 64000u);
    EXPECT_TRUE(ZelClientDecoderRequestPacket(head, 513));
    ZelClientDecoderAddLayerBytes(head, 2, 40);
    EXPECT_EQ(ZelClientDecoderGetTimestampTime(head, 9), 90);
    head->sendHook = HookSend;  // a wrapping encoder takes the output
    EXPECT_EQ(ZelClientEncoderSendEncodedFrame(head, nullptr, &info, nullptr, ZEL_FALSE), 7u);

    ZelCodecInstanceAddReference(head);
    ZelCodecInstanceRemoveReference(head);
    EXPECT_EQ(calls.names.back(), "hook send");  // one reference left
    ZelCodecInstanceRemoveReference(head);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"owner send", "nack", "bytes", "hook send", "destroy"}));
    EXPECT_EQ(calls.values, (std::vector<ZelUint32>{3000, 513, 2040}));
}

}  // namespace
