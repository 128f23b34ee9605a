// Inline accessors of ZelMeshMember and ZelMesh; included by ZelMesh.h after
// the types. A null record is a caller's error and fails an assertion.
#ifndef ZEL_MESH_INLINE_H
#define ZEL_MESH_INLINE_H

#include "ZelAssert.h"

// The contact URIs, or null when there are none.
static inline ZelVector_ZelString *ZelMeshMemberGetUris(const ZelMeshMember *mm)
{
    ZEL_ASSERT(mm);
    return mm->uris.begin != mm->uris.end ? (ZelVector_ZelString *)&mm->uris : NULL;
}

// The id's text; "" when it holds none.
static inline const char *ZelMeshMemberGetIdCStr(const ZelMeshMember *mm)
{
    ZEL_ASSERT(mm);
    return ZelStringCStr(&mm->id);
}

// The name's text; "" when it holds none.
static inline const char *ZelMeshMemberGetNameCStr(const ZelMeshMember *mm)
{
    ZEL_ASSERT(mm);
    return ZelStringCStr(&mm->name);
}

static inline ZelString *ZelMeshGetMeshId(const ZelMesh *m)
{
    ZEL_ASSERT(m);
    return (ZelString *)&m->meshId;
}

// The gateway, or null when absent.
static inline ZelString *ZelMeshGetGateway(const ZelMesh *m)
{
    ZEL_ASSERT(m);
    return m->gatewayPresent ? (ZelString *)&m->gateway : NULL;
}

#endif  // ZEL_MESH_INLINE_H
