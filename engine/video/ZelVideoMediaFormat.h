// The pixel formats the video side knows: the codes of the 23 formats, the
// membership test and the listing that the encoder and the windows publish.
//
// Codes are ZelMediaFormat values with the first character in the lowest
// byte. Plain constant data; any thread.
#ifndef ZEL_VIDEO_MEDIA_FORMAT_H
#define ZEL_VIDEO_MEDIA_FORMAT_H

#include "ZelMediaFormat.h"
#include "ZelTypes.h"

#define ZEL_FOURCC(a, b, c, d) \
    ((ZelUint32)(ZelUint8)(a) | ((ZelUint32)(ZelUint8)(b) << 8) | ((ZelUint32)(ZelUint8)(c) << 16) | ((ZelUint32)(ZelUint8)(d) << 24))

#define ZEL_MEDIA_FORMAT_YUV420_IMAGE ZEL_FOURCC('*', '4', '2', '0')
#define ZEL_MEDIA_FORMAT_I420 ZEL_FOURCC('I', '4', '2', '0')
#define ZEL_MEDIA_FORMAT_YU12 ZEL_FOURCC('Y', 'U', '1', '2')
#define ZEL_MEDIA_FORMAT_M420 ZEL_FOURCC('M', '4', '2', '0')
#define ZEL_MEDIA_FORMAT_YUYV ZEL_FOURCC('Y', 'U', 'Y', 'V')
#define ZEL_MEDIA_FORMAT_YUY2 ZEL_FOURCC('Y', 'U', 'Y', '2')
#define ZEL_MEDIA_FORMAT_2VUY ZEL_FOURCC('2', 'v', 'u', 'y')
#define ZEL_MEDIA_FORMAT_YUVS ZEL_FOURCC('y', 'u', 'v', 's')
#define ZEL_MEDIA_FORMAT_UYVY ZEL_FOURCC('U', 'Y', 'V', 'Y')
#define ZEL_MEDIA_FORMAT_HDYC ZEL_FOURCC('H', 'D', 'Y', 'C')
#define ZEL_MEDIA_FORMAT_YUV2 ZEL_FOURCC('y', 'u', 'v', '2')
#define ZEL_MEDIA_FORMAT_YUVU ZEL_FOURCC('y', 'u', 'v', 'u')
#define ZEL_MEDIA_FORMAT_420F ZEL_FOURCC('4', '2', '0', 'f')
#define ZEL_MEDIA_FORMAT_420V ZEL_FOURCC('4', '2', '0', 'v')
#define ZEL_MEDIA_FORMAT_NV12 ZEL_FOURCC('N', 'V', '1', '2')
#define ZEL_MEDIA_FORMAT_NV21 ZEL_FOURCC('N', 'V', '2', '1')
#define ZEL_MEDIA_FORMAT_BYR1 ZEL_FOURCC('B', 'Y', 'R', '1')
#define ZEL_MEDIA_FORMAT_BYR2 ZEL_FOURCC('B', 'Y', 'R', '2')
#define ZEL_MEDIA_FORMAT_24BG ZEL_FOURCC('2', '4', 'B', 'G')
#define ZEL_MEDIA_FORMAT_RAW ZEL_FOURCC('r', 'a', 'w', ' ')
#define ZEL_MEDIA_FORMAT_BGRA ZEL_FOURCC('B', 'G', 'R', 'A')
#define ZEL_MEDIA_FORMAT_RGBA ZEL_FOURCC('R', 'G', 'B', 'A')
#define ZEL_MEDIA_FORMAT_ARGB ZEL_FOURCC('A', 'R', 'G', 'B')

#define ZEL_VIDEO_MEDIA_FORMAT_COUNT 23u

// True when format is one of the 23 codes.
ZelBool ZelVideoMediaFormatIsSupported(const ZelMediaFormat *format);
// Inserts the 23 codes, in table order, at the front of formats; false (and
// formats unchanged) when the vector cannot grow.
ZelBool ZelVideoMediaFormatGetSupported(ZelVector_ZelMediaFormat *formats);

#endif  // ZEL_VIDEO_MEDIA_FORMAT_H
