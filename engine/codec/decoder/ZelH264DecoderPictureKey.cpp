/*
 * Reads one slice's header into a key for its picture and tests whether that slice can join slices
 * already grouped. Reading uses the layer's parameter sets but local syntax and header records, so
 * the decoding state for the next slice is not built on here. The join test compares picture
 * fields with the first key, then looks for a repeated first macroblock.
 */
#include "ZelH264DecoderPictureKey.h"

#include "ZelH264DecoderSyntax.h"
#include "ZelH264Error.h"

namespace {

bool SamePicture(const ZelH264PictureKey &a, const ZelH264PictureKey &b)
{
    // idrPicId counts only between two IDR pictures; the idr flags were found equal just before,
    // so testing a's alone is enough.
    return a.valid && b.valid && a.frameNum == b.frameNum && a.pps == b.pps && a.idr == b.idr &&
           a.reference == b.reference && (!a.idr || a.idrPicId == b.idrPicId) && a.pocLsb == b.pocLsb &&
           a.pocBottom == b.pocBottom && a.poc0 == b.poc0 && a.poc1 == b.poc1;
}

}  // namespace

ZelH264PictureKey ZelH264PictureKeyRead(ZelH264SqLyrData *layer, const ZelUint8 *nal, ZelUint32 size)
{
    ZelH264PictureKey key = {};
    ZelH264BitReader rbsp;
    ZelUint8 nri = 0, type = 0;
    // Only types 1 and 5 carry a header this reads; size is tested first, so an empty unit's first
    // byte is never touched.
    if (size == 0 || ((nal[0] & 0x1F) != 1 && (nal[0] & 0x1F) != 5) ||
        ZelH264SqLyrDataExtractRbsp(layer, nal, size, &rbsp, &nri, &type) != ZEL_H264_OK)
        return key;
    ZelH264DecLayerSyntax syntax;
    ZelH264DecLayerSyntaxInit(&syntax);
    ZelH264SliceHeader header;
    ZelUint32 bits = 0;
    const ZelUint32 r = ZelGetSliceHeaderAvc(&rbsp, layer->sets, &syntax, &header, type, nri, &bits);
    // A changed SPS is a notice about the sequence, so the header still gives a usable key.
    if (r != ZEL_H264_OK && r != ZEL_H264_ERR_SPS_CHANGED)
        return key;
    key.valid = ZEL_TRUE;
    key.firstMb = header.first_mb_in_slice;
    key.frameNum = header.frame_num;
    key.pps = header.pic_parameter_set_id;
    key.idrPicId = header.idr_pic_id;
    key.pocLsb = syntax.picOrderCntLsb;
    key.pocBottom = syntax.deltaPicOrderCntBottom;
    key.poc0 = syntax.deltaPicOrderCnt[0];
    key.poc1 = syntax.deltaPicOrderCnt[1];
    key.idr = type == 5 ? ZEL_TRUE : ZEL_FALSE;
    key.reference = nri != 0 ? ZEL_TRUE : ZEL_FALSE;
    return key;
}

ZelBool ZelH264PictureKeyJoins(const ZelH264PictureKey *keys, ZelUint32 count, const ZelH264PictureKey *key)
{
    // Comparing with the first key is enough when each member was itself admitted by this test.
    if (count == 0 || !SamePicture(keys[0], *key))
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
        if (keys[i].firstMb == key->firstMb)
            return ZEL_FALSE;
    return ZEL_TRUE;
}
