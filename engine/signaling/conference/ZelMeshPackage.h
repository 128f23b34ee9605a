// The mesh event package: the document-level helpers beside its generated
// binding (ZelMeshPkgSchema.h): the package version and the version check of a
// received document. No state; any thread.
#ifndef ZEL_MESH_PACKAGE_H
#define ZEL_MESH_PACKAGE_H

#include "ZelMeshPkgSchema.h"
#include "ZelTypes.h"

// The package version, 2, written into the version attribute.
ZelInt32 ZelMeshPackageGetVersion(void);
// True when the package is given and carries version 2.
ZelBool ZelMeshPackageIsVersionSupported(const ZelMeshPkgMeshPackage *package);

#endif  // ZEL_MESH_PACKAGE_H
