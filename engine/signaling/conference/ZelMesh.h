// ZelMesh and ZelMeshMember: one mesh of a conference as the membership hands
// it to its listener (and the server side writes it into the mesh package):
// its id, its gateway, the members that join or belong to it and the ids of
// members that left it. A member is a focus id, its contact URIs and its
// display name.
//
// Ownership: records own their strings and lists; lists own copies. A list
// or gateway whose present flag is clear is empty. No lock: one thread at a
// time.
#ifndef ZEL_MESH_H
#define ZEL_MESH_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelStringVector.h"
#include "ZelTypes.h"
#include "ZelVector.h"

typedef struct ZelMeshMember
{
    ZelString id;  // the focus id, a URI as text
    ZelVector_ZelString uris;  // contact URIs; may be empty
    ZelString name;  // display name; may be empty
} ZelMeshMember;

ZEL_VECTOR_DECLARE(ZelMeshMember)
ZEL_VECTOR_DECLARE_EQUAL(ZelMeshMember)

typedef struct ZelMesh
{
    ZelString meshId;
    ZelString gateway;  // meaningful only while gatewayPresent is set
    ZelUint8 gatewayPresent;
    ZelVector_ZelMeshMember members;
    ZelUint8 membersPresent;
    ZelVector_ZelString leftMemberIds;
    ZelUint8 leftMemberIdsPresent;
    ZelAllocator *allocator;
} ZelMesh;

ZEL_VECTOR_DECLARE(ZelMesh)
ZEL_VECTOR_DECLARE_EQUAL(ZelMesh)

// A copy of id; a null uris gives an empty list and a null name an empty
// name, both from the allocator. Null (nothing left) when memory ran out.
ZelMeshMember *ZelMeshMemberConstruct(ZelMeshMember *member, const ZelString *id, const ZelVector_ZelString *uris,
                                      const ZelString *name, ZelAllocator *allocator);
// A deep copy; null (nothing left) on failure.
ZelMeshMember *ZelMeshMemberConstructCopy(ZelMeshMember *member, const ZelMeshMember *source);
// member becomes a copy of source; null when a part could not be copied
// (member can still be destructed).
ZelMeshMember *ZelMeshMemberAssign(ZelMeshMember *member, const ZelMeshMember *source);
void ZelMeshMemberDestruct(ZelMeshMember *member);
// Equal ids, names and contact URIs entry by entry (strings by length and bytes).
ZelBool ZelMeshMemberEqual(const ZelMeshMember *a, const ZelMeshMember *b);

// The id copied; no gateway, both lists empty and absent, bound to the
// allocator. Null (nothing left) when memory ran out.
ZelMesh *ZelMeshConstruct(ZelMesh *mesh, const ZelString *meshId, ZelAllocator *allocator);
// A deep copy of every field, flag and the allocator; null (nothing left) on failure.
ZelMesh *ZelMeshConstructCopy(ZelMesh *mesh, const ZelMesh *source);
// mesh becomes a copy of source: a part whose flag is clear in source is
// left empty, the flags and the allocator field are taken over. Null when a
// part could not be copied (mesh can still be destructed).
ZelMesh *ZelMeshAssign(ZelMesh *mesh, const ZelMesh *source);
void ZelMeshDestruct(ZelMesh *mesh);
// Equal ids, flags, the parts whose flags are set, and the same allocator; a
// gateway or list whose flag is clear does not count.
ZelBool ZelMeshEqual(const ZelMesh *a, const ZelMesh *b);
// The members, or null when absent.
ZelVector_ZelMeshMember *ZelMeshGetMembers(const ZelMesh *mesh);
// The ids of members that left, or null when absent.
ZelVector_ZelString *ZelMeshGetLeftMemberIds(const ZelMesh *mesh);
// With a text: copies it into the gateway and marks it present; false (flag
// unchanged) when the copy failed. With null: empties the gateway and marks
// it absent.
ZelBool ZelMeshSetGatewayCStr(ZelMesh *mesh, const char *text);
// Stores a copy of each list given and marks it present; a list given as
// null is emptied and marked absent. False when either copy failed; that
// list is then empty and absent.
ZelBool ZelMeshSetMembers(ZelMesh *mesh, const ZelVector_ZelMeshMember *members,
                         const ZelVector_ZelString *leftMemberIds);

#include "ZelMeshInline.h"

#endif  // ZEL_MESH_H
