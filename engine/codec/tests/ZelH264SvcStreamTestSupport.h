// Scalable streams from libopenh264's encoder: dyadic spatial layers as
// prefix NAL units, a base layer of types 1/5, subset SPSs and type-20
// slices, over a synthetic moving picture, one Annex B stream. No test
// framework here, so that a generator tool can write fuzz seeds with it.
#ifndef ZEL_H264_SVC_STREAM_TEST_SUPPORT_H
#define ZEL_H264_SVC_STREAM_TEST_SUPPORT_H

#include <cstring>
#include <vector>

#include <wels/codec_api.h>

#include "ZelH264Openh264Picture.h"

namespace zelh264test {

struct SvcStreamOptions
{
    int baseWidth = 64;  // the top layer is baseWidth << (layers - 1) wide
    int baseHeight = 48;
    int spatialLayers = 2;
    int temporalLayers = 1;
    int frames = 6;
    bool cabac = false;
    int qp = 28;
    int slices = 1;  // per picture of each layer
};

// A textured picture of width x height that moves two samples right and one
// down each frame.
inline std::vector<unsigned char> SvcTestPicture(int width, int height, int frame)
{
    std::vector<unsigned char> yuv((size_t)width * height * 3 / 2);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            int u = x - 2 * frame, v = y - frame;
            yuv[(size_t)y * width + x] = (unsigned char)(((u * 7) ^ (v * 5)) + ((u / 8 + v / 8) & 1) * 60);
        }
    unsigned char *chroma = yuv.data() + (size_t)width * height;
    for (int c = 0; c < 2; c++)
        for (int y = 0; y < height / 2; y++)
            for (int x = 0; x < width / 2; x++)
                *chroma++ = (unsigned char)(128 + (c ? 1 : -1) * ((x + y + frame) % 32));
    return yuv;
}

// The Annex B stream, empty when the encoder refuses the options.
inline std::vector<unsigned char> EncodeSvcWithOpenh264(const SvcStreamOptions &o)
{
    std::vector<unsigned char> stream;
    ISVCEncoder *encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr)
        return stream;
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    encoder->GetDefaultParams(&p);
    const int width = o.baseWidth << (o.spatialLayers - 1), height = o.baseHeight << (o.spatialLayers - 1);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.fMaxFrameRate = 30;
    p.iRCMode = RC_OFF_MODE;
    p.iTargetBitrate = 2000000;
    p.iSpatialLayerNum = o.spatialLayers;
    p.iTemporalLayerNum = o.temporalLayers;
    p.bSimulcastAVC = false;
    p.bPrefixNalAddingCtrl = true;
    p.iEntropyCodingModeFlag = o.cabac ? 1 : 0;
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    p.uiIntraPeriod = 0;
    for (int i = 0; i < o.spatialLayers; i++)
    {
        SSpatialLayerConfig &l = p.sSpatialLayers[i];
        l.iVideoWidth = o.baseWidth << i;
        l.iVideoHeight = o.baseHeight << i;
        l.fFrameRate = 30;
        l.iSpatialBitrate = 500000;
        l.iMaxSpatialBitrate = 1000000;
        l.iDLayerQp = o.qp;
        l.sSliceArgument.uiSliceMode = o.slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
        l.sSliceArgument.uiSliceNum = (unsigned)o.slices;
    }
    if (encoder->InitializeExt(&p) != 0)
    {
        WelsDestroySVCEncoder(encoder);
        return stream;
    }
    for (int f = 0; f < o.frames; f++)
    {
        std::vector<unsigned char> yuv = SvcTestPicture(width, height, f);
        SSourcePicture picture;
        std::memset(&picture, 0, sizeof picture);
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = width;
        picture.iPicHeight = height;
        picture.iStride[0] = width;
        picture.iStride[1] = picture.iStride[2] = width / 2;
        picture.pData[0] = yuv.data();
        picture.pData[1] = yuv.data() + (size_t)width * height;
        picture.pData[2] = picture.pData[1] + (size_t)width * height / 4;
        picture.uiTimeStamp = f * 33;
        SFrameBSInfo info;
        std::memset(&info, 0, sizeof info);
        if (encoder->EncodeFrame(&picture, &info) != 0)
        {
            stream.clear();
            break;
        }
        for (int layer = 0; layer < info.iLayerNum; layer++)
        {
            const SLayerBSInfo &l = info.sLayerInfo[layer];
            size_t bytes = 0;
            for (int n = 0; n < l.iNalCount; n++)
                bytes += (size_t)l.pNalLengthInByte[n];
            stream.insert(stream.end(), l.pBsBuf, l.pBsBuf + bytes);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return stream;
}


// libopenh264's decoding of a scalable stream, one access unit per call
// (an access unit ends before a parameter set or SEI that follows a slice,
// and before the base slice with first_mb_in_slice 0, with its prefix unit,
// that starts the next picture); its pictures are those of the layer of DQ
// id targetDq (255: the highest), cropped, as I420. Fed a picture's slices
// in several calls, it drops most pictures of a large stream.
inline std::vector<std::vector<unsigned char>> DecodeSvcWithOpenh264(const std::vector<unsigned char> &stream,
                                                                     unsigned char targetDq = 0xFF)
{
    std::vector<std::vector<unsigned char>> pictures;
    ISVCDecoder *decoder = CreateSvcOpenh264Decoder(targetDq);
    if (decoder == nullptr)
        return pictures;
    std::vector<unsigned char> unit;
    bool slices = false;
    auto decode = [&]() {
        DecodeOpenh264Unit(decoder, &unit, &pictures);
        slices = false;
    };
    size_t i = 0, n = stream.size();
    auto startCodeAt = [&](size_t at) { return at + 2 < n && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1; };
    while (i < n && !startCodeAt(i))
        i++;
    while (i < n)
    {
        size_t begin = i + 3, end = begin;
        while (end < n && !startCodeAt(end))
            end++;
        int type = begin < n ? stream[begin] & 31 : 0;
        // The base slice a prefix unit stands before.
        size_t slice = type == 14 ? end : begin;
        if (type == 14)
        {
            size_t next = end + 3;
            slice = next < n && ((stream[next] & 31) == 1 || (stream[next] & 31) == 5) ? next : n;
        }
        const bool firstSlice = slice + 1 < n && (type == 14 || type == 1 || type == 5) &&
                                (stream[slice + 1] & 0x80) != 0;
        if (slices && (type == 7 || type == 15 || type == 8 || type == 6 || firstSlice))
            decode();
        slices = slices || type == 1 || type == 5 || type == 20;
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        unit.insert(unit.end(), kStartCode, kStartCode + 4);
        unit.insert(unit.end(), stream.begin() + (long)begin, stream.begin() + (long)end);
        i = end;
    }
    decode();
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return pictures;
}

}  // namespace zelh264test

#endif  // ZEL_H264_SVC_STREAM_TEST_SUPPORT_H
