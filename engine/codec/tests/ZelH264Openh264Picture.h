// libopenh264's decoder as the tests' outside decoder: one access unit in,
// its picture out as packed I420. No test framework here, so that a
// generator tool can use it too.
#ifndef ZEL_H264_OPENH264_PICTURE_H
#define ZEL_H264_OPENH264_PICTURE_H

#include <cstring>
#include <vector>

#include <wels/codec_api.h>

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

}  // namespace zelh264test

#endif  // ZEL_H264_OPENH264_PICTURE_H
