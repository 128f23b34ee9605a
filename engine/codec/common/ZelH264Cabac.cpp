#include "ZelH264Cabac.h"

#include "ZelH264Tables.h"

void ZelH264CabacInitContext(ZelH264CabacContext *context, ZelInt32 m, ZelInt32 n, ZelInt32 sliceQp)
{
    ZelInt32 pre = ((m * sliceQp) >> 4) + n;
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    if (pre <= 63)
    {
        context->pStateIdx = (ZelUint16)(63 - pre);
        context->valMPS = 0;
    }
    else
    {
        context->pStateIdx = (ZelUint16)(pre - 64);
        context->valMPS = 1;
    }
}

ZelH264Result ZelH264CabacInitContexts(ZelH264CabacContext *store, ZelUint32 sliceClass, ZelInt32 sliceQp,
                                       ZelUint32 cabacInitIdc)
{
    // Columns of the tables: ctx_idx, defined_i, defined_pb, then (m, n) of
    // the I column and of cabac_init_idc 0, 1, 2.
    const bool intra = sliceClass == 2 || sliceClass == 12;
    const int column = intra ? 3 : 5 + 2 * (int)(cabacInitIdc > 2 ? 2 : cabacInitIdc);
    for (ZelUint32 i = 0; i < ZEL_H264_CABAC_STANDARD_CONTEXTS; i++)
        ZelH264CabacInitContext(&store[i], g_ZelH264CabacInitMn[i][column], g_ZelH264CabacInitMn[i][column + 1],
                                sliceQp);
    for (ZelUint32 i = 0; i < ZEL_H264_CABAC_SVC_CONTEXTS; i++)
        ZelH264CabacInitContext(&store[ZEL_H264_CABAC_STANDARD_CONTEXTS + i], g_ZelH264SvcCabacInitMn[i][column],
                                g_ZelH264SvcCabacInitMn[i][column + 1], sliceQp);
    // The terminate context has no (m, n): clause 9.3.1.2 fixes it.
    store[ZEL_H264_CABAC_TERMINATE].pStateIdx = 63;
    store[ZEL_H264_CABAC_TERMINATE].valMPS = 0;
    return ZEL_H264_OK;
}
