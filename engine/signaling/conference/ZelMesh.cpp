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

// Stores a copy of source into a list of a mesh and marks it present, or,
// for a null source, empties it and marks it absent. A copy that fails also
// leaves the list empty and absent; false then.
template <class V, V *(*AssignF)(V *, const V *), void (*ClearF)(V *)>
bool StoreList(V *list, ZelUint8 *present, const V *source)
{
    if (source != NULL && AssignF(list, source) != NULL)
    {
        *present = 1;
        return true;
    }
    ClearF(list);
    *present = 0;
    return source == NULL;
}

bool StoreMembers(ZelMesh *mesh, const ZelVector_ZelMeshMember *members)
{
    return StoreList<ZelVector_ZelMeshMember, ZelVector_ZelMeshMemberAssign, ZelVector_ZelMeshMemberClear>(
        &mesh->members, &mesh->membersPresent, members);
}

bool StoreLeftMemberIds(ZelMesh *mesh, const ZelVector_ZelString *ids)
{
    return StoreList<ZelVector_ZelString, ZelVector_ZelStringAssign, ZelVector_ZelStringClear>(
        &mesh->leftMemberIds, &mesh->leftMemberIdsPresent, ids);
}

}  // namespace

ZEL_VECTOR_DEFINE_CHECKED(ZelMeshMember, MemberOps, "ZelMesh")
ZEL_VECTOR_DEFINE_EQUAL(ZelMeshMember)
ZEL_VECTOR_DEFINE_CHECKED(ZelMesh, MeshOps, "ZelMesh")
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
    // A part whose flag is clear in the source is emptied here; one whose
    // copy fails is emptied and marked absent, so the mesh stays consistent.
    mesh->allocator = source->allocator;
    bool ok = true;
    if (!source->gatewayPresent)
        EmptyString(&mesh->gateway);
    else if (ZelStringAssign(&mesh->gateway, &source->gateway) == NULL)
    {
        EmptyString(&mesh->gateway);
        ok = false;
    }
    mesh->gatewayPresent = source->gatewayPresent && ok;
    ok = StoreMembers(mesh, source->membersPresent ? &source->members : NULL) && ok;
    ok = StoreLeftMemberIds(mesh, source->leftMemberIdsPresent ? &source->leftMemberIds : NULL) && ok;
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
    bool ok = StoreMembers(mesh, members);
    return StoreLeftMemberIds(mesh, leftMemberIds) && ok ? ZEL_TRUE : ZEL_FALSE;
}
