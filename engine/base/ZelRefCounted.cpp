#include "ZelRefCounted.h"

ZelRefCounted *ZelRefCountedConstruct(ZelRefCounted *header, ZelRefCountedReleaseFunc release)
{
    header->refCount = 1;
    header->release = release;
    return header;
}
