// What tells one primary picture from the next (H.264 7.4.1.2.4), read
// from a slice's header, and where the slice starts: a caller that hands
// the slices of one picture to several threads at once groups them by it.
// Slices may come in any order, so a picture ends where a header says
// another begins or a first macroblock comes again, never at first_mb 0
// alone: a group holding slices of two pictures would let the next
// picture's slice overtake the last one of its predecessor, which then
// ends the picture early.
#ifndef ZEL_H264_DECODER_PICTURE_KEY_H
#define ZEL_H264_DECODER_PICTURE_KEY_H

#include "ZelH264DecoderLayer.h"
#include "ZelTypes.h"

typedef struct ZelH264PictureKey
{
    ZelBool valid;  // the header was read
    ZelUint16 firstMb;
    ZelUint32 frameNum, pps, idrPicId, pocLsb;
    ZelInt32 pocBottom, poc0, poc1;
    ZelBool idr, reference;
} ZelH264PictureKey;

// Only while no slice of the layer is being decoded: the layer's own RBSP
// buffer holds the header, read against the parameter sets received so
// far. A unit that is no slice, or whose header does not read, gives a key
// that is not valid.
ZelH264PictureKey ZelH264PictureKeyRead(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size);

// Whether a slice of key belongs with the count slices of keys grouped so
// far: every one valid, of the same picture, none starting where it does.
// An empty group takes nothing: the slice begins the next one.
ZelBool ZelH264PictureKeyJoins(const ZelH264PictureKey *keys, ZelUint32 count, const ZelH264PictureKey *key);

#endif  // ZEL_H264_DECODER_PICTURE_KEY_H
