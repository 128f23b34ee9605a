// Built as codec code is, with the codec library's include paths: the
// plug-in interface must stand on what codec code has, and pull in none of
// the media engine's own headers.
#include "ZelCodecPlugIn.h"

#if defined(ZEL_CLIENT_MEDIA_SESSION_H) || defined(ZEL_REMOTE_PARTICIPANT_H) || defined(ZEL_CLIENT_STATISTICS_H) || \
    defined(ZEL_LOCAL_PARTICIPANT_H) || defined(ZEL_CLIENT_LOG_H)
#error "the codec plug-in interface must not depend on the media engine's headers"
#endif

static_assert(sizeof(ZelClientFramePacketInfo) > 0, "complete");
