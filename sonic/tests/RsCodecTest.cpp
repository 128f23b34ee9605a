// The token code against libfec's general Reed-Solomon codec. libfec keeps
// the first data symbol at its array's index 0 as the highest coefficient;
// with the same array read as coefficients from x^0 up, its roots
// alpha^(fcr + i) become alpha^-(fcr + i), which are alpha^0 .. alpha^(p-1)
// for fcr = 32 - p (mod 31). Data then sit at r[0 .. k-1] and parity above
// them, exactly as the token code has them.
// fec.h declares C functions without saying so.
extern "C" {
#include <fec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "PwRsCodec.h"
#include "SonicTestSupport.h"

namespace {

struct Fec
{
    explicit Fec(int parity, int fcr = -1)
    {
        if (fcr < 0)
            fcr = (32 - parity) % 31;
        rs = init_rs_char(5, 0x25, fcr, 1, parity, 0);
    }
    ~Fec() { free_rs_char(rs); }
    void* rs;
};

TEST(RsCodecTest, FieldTableIsLibfecs)
{
    PwRsCodec codec(7);
    // Generators of a single root alpha^f: encoding the message x^1
    // (libfec's last data symbol) leaves alpha^f as the parity.
    for (int f = 0; f < 31; ++f)
    {
        Fec fec(1, f);
        ASSERT_NE(fec.rs, nullptr);
        unsigned char data[30] = {};
        data[29] = 1;
        unsigned char parity = 0;
        encode_rs_char(fec.rs, data, &parity);
        EXPECT_EQ(codec.ExpTable()[f], parity) << "alpha^" << f;
    }
    const int known[][2] = {{0, 1}, {4, 16}, {5, 5}, {6, 10}, {30, 18}};
    for (auto [i, value] : known)
        EXPECT_EQ(codec.ExpTable()[i], value) << "alpha^" << i;
    EXPECT_EQ(codec.ExpTable()[31], 0);
    EXPECT_EQ(codec.LogTable()[0], 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(codec.LogTable()[codec.ExpTable()[i]], i);
}

TEST(RsCodecTest, GeneratorIsLibfecsForEveryTokenLength)
{
    // libfec's codeword of the unit message at x^(k-1) is k-1 zeros, then
    // its monic generator reversed; scaled to a leading 1 at r[30]... read
    // from our side, g(x) = c(x) / x^(k-1) divided by its top coefficient.
    for (int k = 3; k <= 30; ++k)
    {
        const int parity = 31 - k;
        PwRsCodec codec(k);
        ASSERT_EQ(codec.ParityLength(), parity);
        Fec fec(parity);
        unsigned char block[31] = {};
        block[k - 1] = 1;
        encode_rs_char(fec.rs, block, block + k);
        PwRsCodec field(k);
        auto div = [&](int a, int b) {
            return a == 0 ? 0 : field.ExpTable()[(field.LogTable()[a] + 31 - field.LogTable()[b]) % 31];
        };
        for (int i = 0; i <= parity; ++i)
            EXPECT_EQ(codec.GeneratorCoefficient(i), div(block[k - 1 + i], block[30])) << "k " << k << " x^" << i;
        EXPECT_EQ(codec.GeneratorCoefficient(parity), 1);
    }
}

TEST(RsCodecTest, CorrectsWhatLibfecCorrects)
{
    std::mt19937 rng(sonictest::Seed());
    for (int round = 0; round < 3000; ++round)
    {
        const int k = 3 + int(rng() % 28);  // 3 .. 30
        const int parity = 31 - k;
        Fec fec(parity);
        unsigned char sent[31];
        for (int i = 0; i < k; ++i)
            sent[i] = uint8_t(rng() % 32);
        encode_rs_char(fec.rs, sent, sent + k);

        unsigned char theirs[31];
        std::copy(sent, sent + 31, theirs);
        std::set<int> where;
        const int errors = int(rng() % (parity / 2 + 1));
        while (int(where.size()) < errors)
            where.insert(int(rng() % 31));
        for (int at : where)
            theirs[at] ^= uint8_t(1 + rng() % 31);
        uint8_t ours[31];
        std::copy(theirs, theirs + 31, ours);

        const int fecResult = decode_rs_char(fec.rs, theirs, nullptr, 0);
        PwRsCodec codec(k);
        const int result = codec.Decode(ours);
        ASSERT_EQ(result, fecResult) << "k " << k << " errors " << errors << " round " << round;
        ASSERT_EQ(result, errors);
        ASSERT_TRUE(std::equal(ours, ours + 31, theirs)) << "k " << k << " round " << round;
        ASSERT_TRUE(std::equal(ours, ours + 31, sent));
    }
}

TEST(RsCodecTest, FailsOrMiscorrectsNeverSilentlyBeyondReach)
{
    // Past the code's reach a decode either fails or lands on a codeword;
    // a codeword comes back with no syndrome left.
    std::mt19937 rng(sonictest::Seed() + 1);
    for (int round = 0; round < 500; ++round)
    {
        const int k = 7;
        Fec fec(31 - k);
        unsigned char block[31];
        for (int i = 0; i < k; ++i)
            block[i] = uint8_t(rng() % 32);
        encode_rs_char(fec.rs, block, block + k);
        for (int i = 0; i < 13; ++i)
            block[(i * 2 + round) % 31] ^= uint8_t(1 + rng() % 31);
        PwRsCodec codec(k);
        const int result = codec.Decode(block);
        if (result >= 0)
        {
            uint8_t again[31];
            std::copy(block, block + 31, again);
            EXPECT_EQ(codec.Decode(again), 0);
        }
    }
}

TEST(RsCodecTest, EdgeBlocks)
{
    uint8_t block[31] = {};
    PwRsCodec codec(7);
    EXPECT_EQ(codec.Decode(block), 0);  // all zeros is a codeword
    block[4] = 32;
    EXPECT_EQ(codec.Decode(block), -1);  // not a 5-bit symbol
    block[4] = 0;

    // No parity: nothing to correct, whatever the block holds.
    PwRsCodec full(31);
    EXPECT_EQ(full.ParityLength(), 0);
    uint8_t any[31];
    for (int i = 0; i < 31; ++i)
        any[i] = uint8_t(i);
    EXPECT_EQ(full.Decode(any), 0);
    EXPECT_EQ(any[30], 30);
    full.SetDataLength(39);
    EXPECT_EQ(full.Decode(any), 0);

    // One wrong data symbol of a short token is corrected.
    Fec fec(24);
    unsigned char word[31] = {5, 0, 2, 8, 8, 7, 15};
    encode_rs_char(fec.rs, word, word + 7);
    uint8_t got[31];
    std::copy(word, word + 31, got);
    got[3] ^= 9;
    EXPECT_EQ(codec.Decode(got), 1);
    EXPECT_TRUE(std::equal(got, got + 31, word));
}

}  // namespace
