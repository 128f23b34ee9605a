// The SCEL session description that session commands carry: the generated
// types of ZelScelSchema.h (capabilities, connections, components with
// their candidate addresses and SRTP suites, master keys, payload formats,
// header-extension mappings, sources, receive sources and capability
// extensions). A description is read with ZelScelCapabilitiesParseBuffer
// from a capabilities element (or its compact name caps) and written with
// ZelScelCapabilitiesSerialize.
//
// These records hold SRTP keys and ICE passwords: nothing that handles them
// logs their values.
#ifndef ZEL_SCEL_H
#define ZEL_SCEL_H

#include "ZelScelSchema.h"

#endif  // ZEL_SCEL_H
