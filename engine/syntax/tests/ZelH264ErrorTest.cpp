/*
 * Looks up texts by error code through the general function and the SPS one, at codes in the
 * middle, at the ends and just past their ranges.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZelH264Error.h"

namespace {

TEST(ZelH264ErrorTest, TextsOfCodesAndGaps)
{
    struct Case
    {
        // Picks the function asked: the same code has a different text in each, so 12 names a PPS
        // buffer when false and "General error" when true.
        bool sps;
        ZelUint32 code;
        const char *text;
    } cases[] = {
        {false, 0, "Ok"},
        {false, 3, "Memory allocation error"},
        {false, 12, "# of PPS data buffer is too small"},
        {false, 34, "Bitstream too large"},
        {false, 51, "Decoder is currently using all of its available threads; need to wait until a thread is available"},
        {false, 59, "Cannot conceal the enhancement layer of simulcast stream"},
        {false, 60, "Unknown error"},
        {false, 61, "Resolution in configuration does not match the input picture resolution"},
        {false, 62, "Unknown error"},
        {false, 0xFFFFFFFFu, "Unknown error"},
        {true, 0, "Ok"},
        {true, 6, "Scaling matix not supported"},
        {true, 11, "Unsupported additional_extension_2"},
        {true, 12, "General error"},
        {true, 13, "Unknown error"},
    };
    // The std::string makes the check compare characters; the two bare pointers in the check after
    // the loop are compared by address.
    for (const Case &c : cases)
        EXPECT_EQ(std::string(c.sps ? ZelH264SpsErrorGetName(c.code) : ZelH264ErrorGetName(c.code)), c.text)
            << (c.sps ? "sps " : "") << c.code;
    // Texts are constants, handed out without copying.
    EXPECT_EQ(ZelH264ErrorGetName(60), ZelH264SpsErrorGetName(13));
}

}  // namespace
