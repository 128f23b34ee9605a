// libopenh264 as an outside decoder of the codec tests' streams.
#ifndef ZEL_H264_OPENH264_TEST_SUPPORT_H
#define ZEL_H264_OPENH264_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Openh264Picture.h"

#include <wels/codec_api.h>

namespace zelh264test {

// libopenh264's decode of the stream, one access unit per call; its
// pictures come out cropped.
inline std::vector<std::vector<unsigned char>> DecodeWithOpenh264(const std::vector<unsigned char> &stream)
{
    std::vector<std::vector<unsigned char>> pictures;
    ISVCDecoder *decoder = nullptr;
    EXPECT_EQ(WelsCreateDecoder(&decoder), 0);
    if (decoder == nullptr)
        return pictures;
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    EXPECT_EQ(decoder->Initialize(&param), 0);
    std::vector<unsigned char> unit;
    auto decode = [&]() { EXPECT_EQ(DecodeOpenh264Unit(decoder, &unit, &pictures), 0); };
    // An access unit ends before the non-VCL units or the slice with
    // first_mb_in_slice 0 that follow a slice.
    bool slices = false;
    for (const std::vector<unsigned char> &nal : SplitAnnexB(stream))
    {
        int type = nal[0] & 31;
        bool vcl = type == 1 || type == 5;
        if (slices && (!vcl || (nal.size() > 1 && (nal[1] & 0x80))))
        {
            decode();
            slices = false;
        }
        slices = slices || vcl;
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        unit.insert(unit.end(), kStartCode, kStartCode + 4);
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    decode();
    FinishOpenh264(decoder, &pictures);
    return pictures;
}

// The stream without the slices of the layers above layer.
inline std::vector<unsigned char> UpTo(const std::vector<unsigned char> &stream, ZelUint32 layer)
{
    std::vector<unsigned char> out;
    static const unsigned char kStartCode[] = {0, 0, 0, 1};
    for (const std::vector<unsigned char> &unit : SplitAnnexB(stream))
    {
        if ((unit[0] & 31) == 20 && ((unit[2] >> 4) & 7) > layer)
            continue;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// libopenh264's decoding of the stream's top layer; every unit it refuses
// fails the test.
inline std::vector<std::vector<unsigned char>> DecodeTopLayerWithOpenh264(const std::vector<unsigned char> &stream)
{
    int refused = 0;
    std::vector<std::vector<unsigned char>> pictures = DecodeOpenh264TopLayer(stream, &refused);
    EXPECT_EQ(refused, 0);
    return pictures;
}
}  // namespace zelh264test

#endif  // ZEL_H264_OPENH264_TEST_SUPPORT_H
