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
    unsigned char *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    decoder->FlushFrame(planes, &info);
    TakeOpenh264Picture(planes, info, &pictures);
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return pictures;
}

}  // namespace zelh264test

#endif  // ZEL_H264_OPENH264_TEST_SUPPORT_H
