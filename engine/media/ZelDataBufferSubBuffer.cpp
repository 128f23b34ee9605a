#include "ZelDataBufferSubBuffer.h"

// Points view at [data, data + length) of block, taking a reference first so
// that a view assigned from itself keeps its block alive.
static ZelDataBuffer *ZelDataBufferShareRange(ZelDataBuffer *view, ZelDataBufferImpl *block, ZelUint8 *data,
                                              ZelUint32 length)
{
    if (view->block != block)
    {
        if (block != nullptr)
            ZelDataBufferImplIncrementRefCount_(block);
        if (view->block != nullptr)
            ZelDataBufferImplDecrementRefCount_(view->block);
        view->block = block;
    }
    view->data = data;
    view->length = length;
    view->bitPos = 0;
    return view;
}

ZelDataBuffer *ZelDataBufferAssignSubBuffer(ZelDataBuffer *view, const ZelDataBuffer *source, ZelUint32 offset,
                                            ZelUint32 length)
{
    ZelUint64 capacity = ZelDataBufferGetCapacity(source);
    if ((ZelUint64)offset + length > capacity)
        return nullptr;
    if (source->block == nullptr)
        return ZelDataBufferShareRange(view, nullptr, nullptr, 0);
    return ZelDataBufferShareRange(view, source->block, source->data + offset, length);
}

ZelDataBuffer *ZelDataBufferReadSubBuffer(ZelDataBuffer *view, ZelDataBuffer *reader, ZelUint32 length)
{
    if (reader->bitPos % 8 != 0)
        return nullptr;
    ZelUint32 position = reader->bitPos / 8;
    if (position > reader->length || reader->length - position < length)
        return nullptr;
    if (reader->block == nullptr)
        ZelDataBufferShareRange(view, nullptr, nullptr, 0);
    else
        ZelDataBufferShareRange(view, reader->block, reader->data + position, length);
    reader->bitPos += 8 * length;
    return view;
}
