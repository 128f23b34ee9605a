// Media packets for the FEC tests: an RTP header and payload bound to the
// checking allocator, their wire bytes, random packets with CSRCs, header
// extensions and padding flags, and a seed that a run prints and accepts
// back (ZEL_ULP_FEC_SEED=<n>).
#ifndef ZEL_ULP_FEC_TEST_SUPPORT_H
#define ZEL_ULP_FEC_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "ZelMediaTestSupport.h"
#include "ZelRtpMedia.h"
#include "ZelUlpFecRtp.h"

namespace zelmediatest {

class MediaPacket
{
public:
    MediaPacket(ZelAllocator *allocator, std::uint16_t seq, const Bytes &payload, std::uint32_t ssrc = 0x1234)
    {
        ZelRtpHeaderConstruct(&header, allocator);
        header.payloadType = 96;
        header.sequenceNumber = seq;
        header.timestamp = 90000u + seq * 3000u;
        header.ssrc = ssrc;
        ZelDataBufferConstructWithBytes(&this->payload, payload.data(), (ZelUint32)payload.size(), allocator);
    }
    // From wire bytes; ok() tells whether they parsed.
    MediaPacket(ZelAllocator *allocator, const Bytes &wire)
    {
        ZelRtpHeaderConstruct(&header, allocator);
        ZelDataBufferConstruct(&payload, 0, allocator);
        ZelDataBuffer packet;
        ZelDataBufferConstructWithBytes(&packet, wire.data(), (ZelUint32)wire.size(), allocator);
        ok_ = ZelRtpHeaderParse(&header, &packet, &payload) != 0;
        ZelDataBufferDestruct(&packet);
    }
    ~MediaPacket()
    {
        ZelRtpHeaderDestruct(&header);
        ZelDataBufferDestruct(&payload);
    }
    MediaPacket(const MediaPacket &) = delete;
    MediaPacket &operator=(const MediaPacket &) = delete;

    bool ok() const { return ok_; }
    void SetExtension(std::uint16_t profile, const Bytes &data)
    {
        ZelDataBuffer b;
        ZelDataBufferConstructWithBytes(&b, data.data(), (ZelUint32)data.size(), header.allocator);
        ASSERT_TRUE(ZelRtpHeaderSetExtension(&header, profile, &b));
        ZelDataBufferDestruct(&b);
    }
    Bytes Wire() const { return WireOf(&header, &payload); }
    static Bytes WireOf(const ZelRtpHeader *h, const ZelDataBuffer *p)
    {
        Bytes out(ZelRtpHeaderGetLength(h));
        ZelRtpHeaderWrite(h, out.data());
        out.insert(out.end(), p->data, p->data + p->length);
        out.insert(out.end(), h->paddingData.data, h->paddingData.data + h->paddingData.length);
        return out;
    }

    ZelRtpHeader header;
    ZelDataBuffer payload;

private:
    bool ok_ = true;
};

// The seed of a random test: ZEL_ULP_FEC_SEED when set, else a fresh one;
// printed either way.
inline std::uint32_t UlpFecSeed()
{
    const char *env = std::getenv("ZEL_ULP_FEC_SEED");
    std::uint32_t seed = env ? (std::uint32_t)std::strtoul(env, nullptr, 10) : std::random_device{}();
    std::printf("ZEL_ULP_FEC_SEED=%u\n", seed);
    return seed;
}

// A random packet of the given number: any payload type, marker, timestamp
// and padding flag; often CSRCs and a header extension.
inline std::unique_ptr<MediaPacket> RandomMediaPacket(std::mt19937 &rng, ZelAllocator *allocator, std::uint16_t seq,
                                                      std::uint32_t ssrc)
{
    Bytes payload(rng() % 1300);
    for (auto &b : payload)
        b = (std::uint8_t)rng();
    auto packet = std::make_unique<MediaPacket>(allocator, seq, payload, ssrc);
    packet->header.payloadType = (std::uint8_t)(rng() % 128);
    packet->header.marker = (std::uint8_t)(rng() % 2);
    packet->header.padding = (std::uint8_t)(rng() % 4 == 0);
    packet->header.timestamp = (std::uint32_t)rng();
    if (rng() % 3 == 0)
    {
        std::uint32_t count = rng() % 16;
        for (std::uint32_t i = 0; i < count; ++i)
            ZelRtpHeaderAddCsrc(&packet->header, (std::uint32_t)rng());
    }
    if (rng() % 3 == 0)
    {
        Bytes ext((rng() % 6) * 4);
        for (auto &b : ext)
            b = (std::uint8_t)rng();
        packet->SetExtension((std::uint16_t)rng(), ext);
    }
    return packet;
}

// The suite fixture of the FEC tests: the media module started once.
class UlpFecTest : public MediaTest
{
protected:
    static void SetUpTestSuite()
    {
        MediaTest::SetUpTestSuite();
        ASSERT_TRUE(ZelRtpMediaInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelRtpMediaUninitialize();
        MediaTest::TearDownTestSuite();
    }
};

}  // namespace zelmediatest

#endif  // ZEL_ULP_FEC_TEST_SUPPORT_H
