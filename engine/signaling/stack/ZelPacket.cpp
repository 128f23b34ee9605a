#include "ZelPacket.h"

ZelInt32 ZelPacketGetCurrentVersion(void)
{
    return ZEL_PACKET_CURRENT_VERSION;
}

ZelBool ZelPacketIsCurrentVersion(const ZelPacket *packet)
{
    return packet != NULL && packet->attributes.version == ZEL_PACKET_CURRENT_VERSION ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelContentListSerialize(const ZelPacket *packet, ZelBool compact, ZelString *output)
{
    const ZelVector_ZelContent *contents = ZelPacketGetContents(packet);
    return contents != NULL ? ZelVector_ZelContentSerialize(contents, compact, output) : ZEL_TRUE;
}
