// The string-to-string hash map and the instances it is built from.
#include "ZelStringStringMap.h"

#include "ZelPairImpl.h"
#include "ZelStringOps.h"
#include "ZelUnorderedImpl.h"

// The pair's functions live with ZelStringPair; only its ops type is named here.
typedef ZelPairOps<ZelPair_ZelString__ZelString, ZelStringOps, ZelStringOps> ZelPairOps_ZelString__ZelString;
ZEL_LIST_DEFINE(ZelPair_ZelString__ZelString, ZelPairOps_ZelString__ZelString)
ZEL_UNORDERED_DEFINE(ZelString, ZelString, ZelStringOps)
