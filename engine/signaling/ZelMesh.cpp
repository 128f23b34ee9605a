// Meshes and mesh members. The present flags of a mesh and the contents they
// guard move together: a part whose flag is clear is kept empty, so that a
// copy or comparison never sees a stale gateway or list.
#include "ZelMesh.h"

#include "ZelVectorImpl.h"

namespace {

struct MemberOps
{
    static constexpr bool kPlain = false;
    static ZelMeshMember *CopyConstruct(ZelMeshMember *d, const ZelMeshMember *s)
    {
        return ZelMeshMemberConstructCopy(d, s);
    }
    static ZelMeshMember *Assign(ZelMeshMember *d, const ZelMeshMember *s) { return ZelMeshMemberAssign(d, s); }
    static void Destruct(ZelMeshMember *e) { ZelMeshMemberDestruct(e); }
    static ZelBool Equal(const ZelMeshMember *a, const ZelMeshMember *b) { return ZelMeshMemberEqual(a, b); }
};

struct MeshOps
{
    static constexpr bool kPlain = false;
    static ZelMesh *CopyConstruct(ZelMesh *d, const ZelMesh *s) { return ZelMeshConstructCopy(d, s); }
    static ZelMesh *Assign(ZelMesh *d, const ZelMesh *s) { return ZelMeshAssign(d, s); }
    static void Destruct(ZelMesh *e) { ZelMeshDestruct(e); }
    static ZelBool Equal(const ZelMesh *a, const ZelMesh *b) { return ZelMeshEqual(a, b); }
};

// Empties a string, keeping its storage.
void EmptyString(ZelString *s)
{
    ZelStringErase(s, 0, ZelStringLength(s));
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelMeshMember, MemberOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelMeshMember)
ZEL_VECTOR_DEFINE(ZelMesh, MeshOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelMesh)

// Members ------------------------------------------------------------------------

ZelMeshMember *ZelMeshMemberConstruct(ZelMeshMember *member, const ZelString *id, const ZelVector_ZelString *uris,
                                      const ZelString *name, ZelAllocator *allocator)
{
    if (ZelStringConstructCopy(&member->id, id) == NULL)
        return NULL;
    bool ok = uris != NULL ? ZelVector_ZelStringConstructCopy(&member->uris, uris) != NULL
                           : ZelVector_ZelStringConstructDefault(&member->uris, allocator) != NULL;
    if (!ok)
    {
        ZelStringDestruct(&member->id);
        return NULL;
    }
    ok = name != NULL ? ZelStringConstructCopy(&member->name, name) != NULL
                      : ZelStringConstructDefault(&member->name, allocator) != NULL;
    if (!ok)
    {
        ZelVector_ZelStringDestruct(&member->uris);
        ZelStringDestruct(&member->id);
        return NULL;
    }
    return member;
}

ZelMeshMember *ZelMeshMemberConstructCopy(ZelMeshMember *member, const ZelMeshMember *source)
{
    return ZelMeshMemberConstruct(member, &source->id, &source->uris, &source->name, NULL);
}

ZelMeshMember *ZelMeshMemberAssign(ZelMeshMember *member, const ZelMeshMember *source)
{
    if (member == source)
        return member;
    if (ZelStringAssign(&member->id, &source->id) == NULL ||
        ZelVector_ZelStringAssign(&member->uris, &source->uris) == NULL ||
        ZelStringAssign(&member->name, &source->name) == NULL)
        return NULL;
    return member;
}

void ZelMeshMemberDestruct(ZelMeshMember *member)
{
    ZelStringDestruct(&member->name);
    ZelVector_ZelStringDestruct(&member->uris);
    ZelStringDestruct(&member->id);
}

ZelBool ZelMeshMemberEqual(const ZelMeshMember *a, const ZelMeshMember *b)
{
    return ZelVector_ZelStringEqual(&a->uris, &b->uris) && ZelStringEqual(&a->id, &b->id) &&
                   ZelStringEqual(&a->name, &b->name)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

// Meshes ---------------------------------------------------------------------------

ZelMesh *ZelMeshConstruct(ZelMesh *mesh, const ZelString *meshId, ZelAllocator *allocator)
{
    if (ZelStringConstructCopy(&mesh->meshId, meshId) == NULL)
        return NULL;
    ZelStringConstructDefault(&mesh->gateway, allocator);
    mesh->gatewayPresent = 0;
    ZelVector_ZelMeshMemberConstructDefault(&mesh->members, allocator);
    mesh->membersPresent = 0;
    ZelVector_ZelStringConstructDefault(&mesh->leftMemberIds, allocator);
    mesh->leftMemberIdsPresent = 0;
    mesh->allocator = allocator;
    return mesh;
}

ZelMesh *ZelMeshConstructCopy(ZelMesh *mesh, const ZelMesh *source)
{
    if (ZelMeshConstruct(mesh, &source->meshId, source->allocator) == NULL)
        return NULL;
    if (ZelMeshAssign(mesh, source) == NULL)
    {
        ZelMeshDestruct(mesh);
        return NULL;
    }
    return mesh;
}

ZelMesh *ZelMeshAssign(ZelMesh *mesh, const ZelMesh *source)
{
    if (mesh == source)
        return mesh;
    if (ZelStringAssign(&mesh->meshId, &source->meshId) == NULL)
        return NULL;
    // The flags are taken over even when a copy fails below, and the part
    // they guard is then emptied, so the mesh stays consistent.
    mesh->gatewayPresent = source->gatewayPresent;
    mesh->membersPresent = source->membersPresent;
    mesh->leftMemberIdsPresent = source->leftMemberIdsPresent;
    mesh->allocator = source->allocator;
    bool ok = true;
    if (!source->gatewayPresent)
        EmptyString(&mesh->gateway);
    else if (ZelStringAssign(&mesh->gateway, &source->gateway) == NULL)
    {
        EmptyString(&mesh->gateway);
        mesh->gatewayPresent = 0;
        ok = false;
    }
    if (!source->membersPresent)
        ZelVector_ZelMeshMemberClear(&mesh->members);
    else if (ZelVector_ZelMeshMemberAssign(&mesh->members, &source->members) == NULL)
    {
        ZelVector_ZelMeshMemberClear(&mesh->members);
        mesh->membersPresent = 0;
        ok = false;
    }
    if (!source->leftMemberIdsPresent)
        ZelVector_ZelStringClear(&mesh->leftMemberIds);
    else if (ZelVector_ZelStringAssign(&mesh->leftMemberIds, &source->leftMemberIds) == NULL)
    {
        ZelVector_ZelStringClear(&mesh->leftMemberIds);
        mesh->leftMemberIdsPresent = 0;
        ok = false;
    }
    return ok ? mesh : NULL;
}

void ZelMeshDestruct(ZelMesh *mesh)
{
    ZelVector_ZelStringDestruct(&mesh->leftMemberIds);
    mesh->leftMemberIdsPresent = 0;
    ZelVector_ZelMeshMemberDestruct(&mesh->members);
    mesh->membersPresent = 0;
    ZelStringDestruct(&mesh->gateway);
    mesh->gatewayPresent = 0;
    ZelStringDestruct(&mesh->meshId);
}

ZelBool ZelMeshEqual(const ZelMesh *a, const ZelMesh *b)
{
    if (!ZelStringEqual(&a->meshId, &b->meshId))
        return ZEL_FALSE;
    if (a->gatewayPresent != b->gatewayPresent || (a->gatewayPresent && !ZelStringEqual(&a->gateway, &b->gateway)))
        return ZEL_FALSE;
    if (a->membersPresent != b->membersPresent ||
        (a->membersPresent && !ZelVector_ZelMeshMemberEqual(&a->members, &b->members)))
        return ZEL_FALSE;
    if (a->leftMemberIdsPresent != b->leftMemberIdsPresent ||
        (a->leftMemberIdsPresent && !ZelVector_ZelStringEqual(&a->leftMemberIds, &b->leftMemberIds)))
        return ZEL_FALSE;
    return a->allocator == b->allocator ? ZEL_TRUE : ZEL_FALSE;
}

ZelVector_ZelMeshMember *ZelMeshGetMembers(const ZelMesh *mesh)
{
    return mesh != NULL && mesh->membersPresent ? (ZelVector_ZelMeshMember *)&mesh->members : NULL;
}

ZelVector_ZelString *ZelMeshGetLeftMemberIds(const ZelMesh *mesh)
{
    return mesh != NULL && mesh->leftMemberIdsPresent ? (ZelVector_ZelString *)&mesh->leftMemberIds : NULL;
}

ZelBool ZelMeshSetGatewayCStr(ZelMesh *mesh, const char *text)
{
    if (text == NULL)
    {
        EmptyString(&mesh->gateway);
        mesh->gatewayPresent = 0;
        return ZEL_TRUE;
    }
    if (ZelStringAssignCStr(&mesh->gateway, text) == NULL)
        return ZEL_FALSE;
    mesh->gatewayPresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelMeshSetMembers(ZelMesh *mesh, const ZelVector_ZelMeshMember *members,
                         const ZelVector_ZelString *leftMemberIds)
{
    bool ok = true;
    if (members == NULL)
    {
        ZelVector_ZelMeshMemberClear(&mesh->members);
        mesh->membersPresent = 0;
    }
    else if (ZelVector_ZelMeshMemberAssign(&mesh->members, members) != NULL)
        mesh->membersPresent = 1;
    else
        ok = false;
    if (leftMemberIds == NULL)
    {
        ZelVector_ZelStringClear(&mesh->leftMemberIds);
        mesh->leftMemberIdsPresent = 0;
    }
    else if (ZelVector_ZelStringAssign(&mesh->leftMemberIds, leftMemberIds) != NULL)
        mesh->leftMemberIdsPresent = 1;
    else
        ok = false;
    return ok ? ZEL_TRUE : ZEL_FALSE;
}
