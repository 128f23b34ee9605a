// The decoder's quality refinement pieces: residual blocks of restricted
// scan ranges as the encoder writes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264EncCavlc.h"
#include "ZelH264ReconstructionTestSupport.h"

namespace {

// Blocks the encoder writes over restricted and whole ranges (every class,
// 4x4, AC and chroma DC blocks, every range the encoder can write) read
// back to the same levels at the same positions, zero elsewhere, in the
// same number of bits.
TEST(ZelH264DecoderMgsTest, RestrictedScanBlocksReadBackAsWritten) {
  const unsigned seed =
      ZelCodecTestSeed("RestrictedScanBlocksReadBackAsWritten");
  std::mt19937 rng(seed);
  for (int i = 0; i < 4000; i++) {
    const ZelUint32 kinds[] = {16, 15, 4};
    const ZelUint32 maxNumCoeff = kinds[rng() % 3];
    const ZelBool restricted = rng() % 4 != 0 ? ZEL_TRUE : ZEL_FALSE;
    const ZelUint32 ncClass =
        maxNumCoeff == 4 ? ZEL_H264_CAVLC_CLASS_CHROMA_DC : rng() % 4;
    ZelUint32 span;
    do {
      span = 1 + rng() % maxNumCoeff;
    } while (restricted && maxNumCoeff != 4 && span >= 5 && span <= 8);
    const ZelUint32 start = rng() % (maxNumCoeff - span + 1),
                    end = start + span - 1;
    ZelInt16 coefficients[16] = {};
    const int density = 1 + rng() % 4;
    for (ZelUint32 k = start; k <= end; k++)
      if ((int)(rng() % 4) < density) {
        const int kind = rng() % 8;
        ZelInt16 v = (ZelInt16)(kind < 5   ? 1
                                : kind < 7 ? 2 + rng() % 6
                                           : 8 + rng() % 3000);
        coefficients[k] = (rng() & 1) ? (ZelInt16)-v : v;
      }
    ZelUint8 buffer[128] = {};
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
    const ZelUint32 bits = ZelH264EncWriteRestrictedBlockCavlc(
        &writer, coefficients, maxNumCoeff, start, end, ncClass, nullptr,
        ZEL_FALSE, 0, restricted);
    ASSERT_FALSE(ZelH264BitWriterOverflowed(&writer));
    // nC in the middle of each class (the chroma DC class is -1).
    const ZelInt32 nCs[] = {0, 2, 5, 9};
    const ZelInt32 nC = maxNumCoeff == 4 ? -1 : nCs[ncClass];
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, buffer, sizeof buffer);
    ZelInt16 levels[16];
    int total = 0;
    for (ZelUint32 k = 0; k < 16; k++)
      total += coefficients[k] != 0;
    const std::string what =
        "block " + std::to_string(i) + ": class " + std::to_string(ncClass) +
        " of " + std::to_string(maxNumCoeff) + ", " + std::to_string(start) +
        ".." + std::to_string(end) + (restricted ? " restricted" : "") +
        ", seed " + std::to_string(seed);
    ASSERT_EQ(ZelH264ReadRestrictedBlockCavlc(
                  &reader, levels, (ZelInt32)start, (ZelInt32)end,
                  (ZelInt32)maxNumCoeff, nC, restricted),
              total)
        << what;
    EXPECT_EQ(reader.bitPosition, bits) << what;
    for (ZelUint32 k = 0; k < maxNumCoeff; k++)
      ASSERT_EQ(levels[k], coefficients[k]) << what << " at " << k;
  }
}

// A restricted block: a pair index beyond the pairs its span can hold, and
// a range outside the block, are refused.
TEST(ZelH264DecoderMgsTest, RestrictedBlocksOutsideTheirRangeAreRefused) {
  struct Case {
    const char *name;
    ZelUint32 bits, length;
    ZelInt32 start, end, maxNumCoeff;
    ZelInt32 total;
  } cases[] = {
      // coeff_token 1 (index 0): no coefficient, whatever the span.
      {"empty", 0b1, 1, 3, 3, 16, 0},
      // 000101 is (0, 1) at nC 0, index 4: a one-position block holds
      // only the three pairs (0,0), (1,1), (0,1), ranks 0 to 2.
      {"index past the span's pairs", 0b000101, 6, 3, 3, 16, -1},
      // 01 is (1, 1), index 1: the single coefficient of a one-position
      // block at rank 1, a trailing one (sign bit 0 follows).
      {"single trailing one", 0b010, 3, 3, 3, 16, 1},
      {"range past the block", 0b1, 1, 10, 15, 15, -1},
      {"range backwards", 0b1, 1, 5, 4, 16, -1},
  };
  for (const Case &c : cases) {
    ZelUint8 buffer[8] = {};
    ZelH264BitReader writer;
    ZelH264BitReaderConstruct(&writer, buffer, sizeof buffer);
    ZelH264BitWriterPutBits(&writer, c.bits, c.length);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, buffer, sizeof buffer);
    ZelInt16 levels[16];
    EXPECT_EQ(ZelH264ReadRestrictedBlockCavlc(&reader, levels, c.start, c.end,
                                              c.maxNumCoeff, 0, ZEL_TRUE),
              c.total)
        << c.name;
    if (c.total == 1) {
      EXPECT_EQ(levels[c.start], 1) << c.name;
    }
  }
}

} // namespace
