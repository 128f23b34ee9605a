/*
 * Checks G.711 mu-law and A-law coding by comparing the project's results with independent
 * references: fixed SHA-256 digests, the spandsp functions and Python's audioop. The input domains
 * are small enough to run in full, so most checks walk all 256 codes or all 65536 samples rather
 * than a selection. Digests show that a whole output matches, while the value-by-value loops name
 * the code or sample that differs. The tests keep no common state; each builds its own buffers,
 * and those that need a decoder construct it with a counting allocator and destroy it before
 * checking for outstanding allocations.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include "ZelAudioG711.h"
#include "ZelAudioKernels.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

std::string Sha256(const void *data, size_t size)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; i++)
    {
        // The two-digit width keeps leading zeros, so 0x05 becomes "05" and the result can be
        // compared with the 64-character constants below.
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Index i holds the sample i - 32768. The compression digests depend on this order.
std::vector<ZelInt16> EveryInput()
{
    std::vector<ZelInt16> v(65536);
    for (int i = 0; i < 65536; i++)
        v[i] = (ZelInt16)(i - 32768);
    return v;
}

// Digests of ITU-T G.191's g711.c outputs: the expansions of all 256 codes as
// little-endian int16, and the codes of the inputs -32768 ... 32767 in order.
const char kG191UlawExpand[] = "3dab54339e520bb2c924826e3b72a917a2b612e9fd12fc867500f1d983a75827";
const char kG191AlawExpand[] = "e04788d110e58ff8c70c93b8480190d973e3b67876b6119abbaec766cc75c174";
const char kG191AlawCompress[] = "38488f6fd710f4686360edc4d38639f96c491595ef93f8eb8d62d5e07ca6ce7b";
const char kG191UlawCompress[] = "90c29de505fb68e766118303bd552a16005dcf810873698bee1d8f3b247ce28c";

TEST(G711, DecodeTablesAreTheReferenceExpansions)
{
    ZelRuntimeTestAllocator counting;
    ZelAudioG711Decoder decoder;
    ASSERT_NE(ZelAudioG711DecoderConstruct(&decoder, counting.Get()), nullptr);
    // Hashes the table as it lies in memory, so the digest fits a host that stores int16 low byte
    // first.
    EXPECT_EQ(Sha256(decoder.muLawTable, sizeof decoder.muLawTable), kG191UlawExpand);
    EXPECT_EQ(Sha256(decoder.aLawTable, sizeof decoder.aLawTable), kG191AlawExpand);
    for (int c = 0; c < 256; c++)
    {
        EXPECT_EQ(decoder.muLawTable[c], ulaw_to_linear((uint8_t)c)) << c;
        EXPECT_EQ(decoder.aLawTable[c], alaw_to_linear((uint8_t)c)) << c;
    }
    ZelAudioG711DecoderDestruct(&decoder);
    EXPECT_EQ(counting.Outstanding(), 0);
}

TEST(G711, AlawCodesAreTheReferenceCodes)
{
    auto input = EveryInput();
    std::vector<ZelUint8> codes(input.size());
    ASSERT_EQ(ZelAudioG711EncodeAlaw(input.data(), (ZelUint32)input.size(), codes.data()), 65536u);
    EXPECT_EQ(Sha256(codes.data(), codes.size()), kG191AlawCompress);
    for (size_t i = 0; i < input.size(); i++)
        ASSERT_EQ(codes[i], linear_to_alaw(input[i])) << input[i];
}

// Sign and magnitude against G.191's one's complement: the negative inputs
// whose |x| + 132 lies on a quantisation-interval edge get a code one lower.
TEST(G711, MulawCodesDifferFromG191OnlyAtNegativeEdges)
{
    auto input = EveryInput();
    std::vector<ZelUint8> codes(input.size());
    ASSERT_EQ(ZelAudioG711EncodeMulaw(input.data(), (ZelUint32)input.size(), codes.data()), 65536u);
    int edges = 0;
    for (size_t i = 0; i < input.size(); i++)
    {
        // This comparison must come before the adjustment below, because spandsp gives the same
        // code as ours at the edges and only the digest needs the G.191 form.
        ASSERT_EQ(codes[i], linear_to_ulaw(input[i])) << input[i];
        int x = input[i];
        // Beyond 32635 the biased value would exceed 32767 and leave the top segment, so clipped
        // inputs are not edges.
        if (x < 0 && -x <= 32635)
        {
            int biased = -x + 132;
            // Segment number 0 to 7, from the highest set bit. Intervals in a segment are 8 <<
            // exponent wide: for x = -4, biased is 136, exponent is 0 and 136 % 8 is 0, so this is
            // an edge.
            int exponent = (31 - __builtin_clz((unsigned)biased)) - 7;
            if (biased % (8 << exponent) == 0)
            {
                codes[i]++;
                edges++;
            }
        }
    }
    // Segment 0 contributes 15 edges, 136 to 248, since 128 is below the smallest biased value,
    // 133. The other seven contribute 16 each: 15 + 7 * 16 = 127.
    EXPECT_EQ(edges, 127);
    EXPECT_EQ(Sha256(codes.data(), codes.size()), kG191UlawCompress);
}

TEST(G711, VectorEncoderMatchesThePlainOneOnEveryInput)
{
    ZelAudioKernels plain, simd;
    ZelAudioKernelsInit(&plain, 0);
    ZelAudioKernelsInit(&simd, ZEL_AUDIO_SIMD_SSE2);
    // Without two distinct functions the test would compare the plain encoder with itself.
    ASSERT_NE(plain.encodeMulaw, simd.encodeMulaw);
    auto input = EveryInput();
    // An odd count leaves a tail for the plain form.
    std::vector<ZelUint8> a(input.size()), b(input.size());
    plain.encodeMulaw(input.data(), (ZelUint32)input.size() - 3, a.data());
    simd.encodeMulaw(input.data(), (ZelUint32)input.size() - 3, b.data());
    // Compares the whole buffers, including the last three bytes, which start as zero in both, so
    // an encoder that stored codes past its count would show up here.
    EXPECT_EQ(a, b);
    EXPECT_EQ(Sha256(a.data(), a.size() - 3), Sha256(b.data(), b.size() - 3));
}

TEST(G711, EdgeValues)
{
    const struct
    {
        // 32635 is the largest magnitude that mu-law encodes without clipping, as 32635 + 132 =
        // 32767, so it shares its code with full scale.
        ZelInt16 x;
        ZelUint8 mu, a;
    } encodes[] = {{0, 0xFF, 0xD5}, {32767, 0x80, 0xAA}, {32635, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
                   {-32635, 0x00, 0x2A}};
    for (const auto &e : encodes)
    {
        EXPECT_EQ(ZelAudioG711LinearToMulaw(e.x), e.mu) << e.x;
        EXPECT_EQ(ZelAudioG711LinearToAlaw(e.x), e.a) << e.x;
    }
    EXPECT_EQ(ZelAudioG711MulawToLinear(0xFF), 0);
    EXPECT_EQ(ZelAudioG711MulawToLinear(0x80), 32124);
    EXPECT_EQ(ZelAudioG711MulawToLinear(0x00), -32124);
    // A-law has no zero level: input 0 encodes to 0xD5, which expands to 8.
    EXPECT_EQ(ZelAudioG711AlawToLinear(0xD5), 8);
    EXPECT_EQ(ZelAudioG711AlawToLinear(0x2A), -32256);
    EXPECT_EQ(ZelAudioG711EncodeMulaw(nullptr, 4, nullptr), 0u);
}

TEST(G711, DecoderReusesItsBufferAndGrowsIt)
{
    ZelRuntimeTestAllocator counting;
    ZelAudioG711Decoder decoder;
    ASSERT_NE(ZelAudioG711DecoderConstruct(&decoder, counting.Get()), nullptr);
    EXPECT_EQ(ZelDataBufferGetCapacity(&decoder.output), 1024u);
    EXPECT_EQ(ZelDataBufferGetLength(&decoder.output), 0u);
    std::vector<ZelUint8> codes(600);
    // 37 is odd, so any 256 consecutive entries hold every code once.
    for (size_t i = 0; i < codes.size(); i++)
        codes[i] = (ZelUint8)(i * 37);
    ZelDataBuffer *out = ZelAudioG711DecoderDecodeMulaw(&decoder, codes.data(), 160);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ZelDataBufferGetLength(out), 320u);
    EXPECT_EQ(ZelDataBufferGetCapacity(out), 1024u);
    const ZelInt16 *samples = (const ZelInt16 *)ZelDataBufferGetData(out);
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(samples[i], ulaw_to_linear(codes[i]));
    // 600 codes need 1200 bytes, more than the initial 1024, so the buffer must grow. The sample
    // pointer is fetched again afterwards because growth may move the data.
    out = ZelAudioG711DecoderDecodeAlaw(&decoder, codes.data(), 600);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ZelDataBufferGetLength(out), 1200u);
    EXPECT_EQ(ZelDataBufferGetCapacity(out), 1200u);
    samples = (const ZelInt16 *)ZelDataBufferGetData(out);
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(samples[i], alaw_to_linear(codes[i]));
    // 601 codes need 1202 bytes, two over capacity, which forces the allocation that is made to
    // fail.
    counting.FailAt(1);
    EXPECT_EQ(ZelAudioG711DecoderDecodeAlaw(&decoder, codes.data(), 601), nullptr);
    counting.FailAt(0);
    // A failed growth must leave the decoder usable for a request that fits.
    ASSERT_NE(ZelAudioG711DecoderDecodeMulaw(&decoder, codes.data(), 10), nullptr);
    ZelAudioG711DecoderDestruct(&decoder);
    EXPECT_EQ(counting.Outstanding(), 0);
    counting.FailAt(1);
    EXPECT_EQ(ZelAudioG711DecoderConstruct(&decoder, counting.Get()), nullptr);
}

// Python's audioop is a third implementation: its expansions and its A-law
// coder agree with ours on every value.
TEST(G711, PythonAudioopAgrees)
{
    const char *script =
        "import sys, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import audioop, struct\n"
        "codes = bytes(range(256))\n"
        "pcm = b''.join(struct.pack('<h', x) for x in range(-32768, 32768))\n"
        "sys.stdout.buffer.write(audioop.ulaw2lin(codes, 2) + audioop.alaw2lin(codes, 2) + audioop.lin2alaw(pcm, 2))\n";
    // The script sits inside shell double quotes, so it may use only single quotes and no dollar
    // signs, backquotes or backslashes that reach the shell.
    std::string cmd = std::string("python3 -c \"") + script + "\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Layout: 512 bytes of mu-law expansions, 512 of A-law expansions, then one A-law code per
    // sample from offset 1024.
    std::vector<unsigned char> bytes(512 + 512 + 65536);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), p);
    EXPECT_EQ(pclose(p), 0);
    ASSERT_EQ(got, bytes.size());
    for (int c = 0; c < 256; c++)
    {
        ZelInt16 mu = (ZelInt16)(bytes[2 * c] | bytes[2 * c + 1] << 8);
        ZelInt16 a = (ZelInt16)(bytes[512 + 2 * c] | bytes[512 + 2 * c + 1] << 8);
        EXPECT_EQ(ZelAudioG711MulawToLinear((ZelUint8)c), mu) << c;
        EXPECT_EQ(ZelAudioG711AlawToLinear((ZelUint8)c), a) << c;
    }
    for (int i = 0; i < 65536; i++)
        ASSERT_EQ(ZelAudioG711LinearToAlaw((ZelInt16)(i - 32768)), bytes[1024 + i]) << i - 32768;
}

}  // namespace
