// libopenh264's decoder as the tests' outside decoder: one access unit in,
// its picture out as packed I420, or a scalable stream's top layer. No test
// framework here, so that a generator tool and the benchmarks can use it
// too.
#ifndef ZEL_H264_OPENH264_PICTURE_H
#define ZEL_H264_OPENH264_PICTURE_H

#include <cstring>
#include <vector>

#include <wels/codec_api.h>

#include "ZelH264AnnexB.h"

namespace zelh264test {

// Appends the picture the decoder gave back in planes and info, cropped, as
// I420; nothing when it gave none.
inline void TakeOpenh264Picture(unsigned char *const planes[3], const SBufferInfo &info,
                                std::vector<std::vector<unsigned char>> *pictures)
{
    if (info.iBufferStatus != 1)
        return;
    const SSysMEMBuffer &b = info.UsrData.sSystemBuffer;
    std::vector<unsigned char> yuv;
    for (int c = 0; c < 3; c++)
    {
        int w = c ? b.iWidth / 2 : b.iWidth, h = c ? b.iHeight / 2 : b.iHeight, stride = b.iStride[c ? 1 : 0];
        for (int y = 0; y < h; y++)
            yuv.insert(yuv.end(), planes[c] + y * stride, planes[c] + y * stride + w);
    }
    pictures->push_back(std::move(yuv));
}

// Decodes the access unit gathered in unit, if there is one, takes its
// picture and empties unit. libopenh264's answer; 0 for an empty unit.
inline int DecodeOpenh264Unit(ISVCDecoder *decoder, std::vector<unsigned char> *unit,
                              std::vector<std::vector<unsigned char>> *pictures)
{
    if (unit->empty())
        return 0;
    unsigned char *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    int result = decoder->DecodeFrameNoDelay(unit->data(), (int)unit->size(), planes, &info);
    TakeOpenh264Picture(planes, info, pictures);
    unit->clear();
    return result;
}

// A decoder of scalable streams that shows the layer of DQ id targetDq
// (255: the highest) and conceals nothing; null when libopenh264 refuses.
inline ISVCDecoder *CreateSvcOpenh264Decoder(unsigned char targetDq)
{
    ISVCDecoder *decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr)
        return nullptr;
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    param.uiTargetDqLayer = targetDq;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder->Initialize(&param) != 0)
    {
        WelsDestroyDecoder(decoder);
        return nullptr;
    }
    return decoder;
}

// Takes the picture the decoder still holds and destroys it.
inline void FinishOpenh264(ISVCDecoder *decoder, std::vector<std::vector<unsigned char>> *pictures)
{
    unsigned char *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    decoder->FlushFrame(planes, &info);
    TakeOpenh264Picture(planes, info, pictures);
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
}

// libopenh264's decoding of the stream's top layer, one access unit per
// call. An access unit starts at the parameter sets or SEI after a slice or
// at the base layer's slice (or its prefix unit) with first_mb_in_slice 0:
// every codec thread's range starts with a prefix unit. *refused counts the
// access units libopenh264 refused, and a decoder it would not make.
inline std::vector<std::vector<unsigned char>> DecodeOpenh264TopLayer(const std::vector<unsigned char> &stream,
                                                                      int *refused)
{
    std::vector<std::vector<unsigned char>> pictures;
    *refused = 0;
    ISVCDecoder *decoder = CreateSvcOpenh264Decoder(0xFF);
    if (decoder == nullptr)
    {
        *refused = 1;
        return pictures;
    }
    std::vector<unsigned char> unit;
    bool slices = false;
    const std::vector<std::vector<unsigned char>> units = SplitAnnexB(stream);
    for (size_t i = 0; i < units.size(); i++)
    {
        const std::vector<unsigned char> &nal = units[i];
        const int type = nal[0] & 31;
        // first_mb_in_slice 0 is the single bit 1 after the header.
        bool first = false;
        if (type == 14 && i + 1 < units.size())
            first = (units[i + 1][1] & 0x80) != 0;
        else if (type == 1 || type == 5)
            first = (nal[1] & 0x80) != 0 && !(i > 0 && (units[i - 1][0] & 31) == 14);
        if (slices && (type == 6 || type == 7 || type == 8 || type == 15 || first))
        {
            *refused += DecodeOpenh264Unit(decoder, &unit, &pictures) != 0;
            slices = false;
        }
        slices = slices || type == 1 || type == 5 || type == 20;
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        unit.insert(unit.end(), kStartCode, kStartCode + 4);
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    *refused += DecodeOpenh264Unit(decoder, &unit, &pictures) != 0;
    FinishOpenh264(decoder, &pictures);
    return pictures;
}

}  // namespace zelh264test

#endif  // ZEL_H264_OPENH264_PICTURE_H
