// Fixture of the media tests: the RTP and H.264 modules started once, a
// checking allocator that must end empty, a listener that keeps every log
// record, and byte helpers for wire literals.
#ifndef ZEL_MEDIA_TEST_SUPPORT_H
#define ZEL_MEDIA_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZelCoreTestSupport.h"
#include "ZelDataBuffer.h"
#include "ZelH264Rtp.h"
#include "ZelRtp.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelString.h"

namespace zelmediatest {

using Bytes = std::vector<std::uint8_t>;

// "81 CD 00 03" -> bytes.
inline Bytes Hex(const std::string &text)
{
    Bytes out;
    int high = -1;
    for (char c : text)
    {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0)
            high = v;
        else
        {
            out.push_back((std::uint8_t)(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Be32(std::uint32_t v)
{
    return {(std::uint8_t)(v >> 24), (std::uint8_t)(v >> 16), (std::uint8_t)(v >> 8), (std::uint8_t)v};
}

inline Bytes Of(const ZelString *s)
{
    const std::uint8_t *p = (const std::uint8_t *)ZelStringCStr(s);
    return Bytes(p, p + ZelStringLength(s));
}

inline Bytes Of(const ZelDataBuffer *b)
{
    return b->length ? Bytes(b->data, b->data + b->length) : Bytes();
}

class MediaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_TRUE(ZelH264RtpInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelH264RtpUninitialize();
        ZelRtpUninitialize();
    }
    void TearDown() override
    {
        EXPECT_EQ(alloc.Outstanding(), 0) << "blocks left behind";
        EXPECT_EQ(alloc.SizeMismatches(), 0);
    }

    // A string holding bytes, bound to the checking allocator; the test
    // destructs it.
    ZelString *Str(ZelString *s, const Bytes &bytes)
    {
        ZelStringConstructCStrLen(s, (const char *)bytes.data(), (ZelUint32)bytes.size(), alloc.Get());
        return s;
    }
    ZelDataBuffer *Buf(ZelDataBuffer *b, const Bytes &bytes)
    {
        ZelDataBufferConstructWithBytes(b, bytes.data(), (ZelUint32)bytes.size(), alloc.Get());
        return b;
    }
    size_t Logged(ZelLogLevel level, const std::string &text) { return log.Find(level, text).size(); }

    ZelRuntimeTestAllocator alloc;
    zeltest::CapturingListener log;
};

}  // namespace zelmediatest

#endif  // ZEL_MEDIA_TEST_SUPPORT_H
