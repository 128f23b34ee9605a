// Inline accessors of ZelConnection; included by ZelConnection.h after the type.
#ifndef ZEL_CONNECTION_INLINE_H
#define ZEL_CONNECTION_INLINE_H

static inline ZelUint32 ZelConnectionGetId(const ZelConnection *c) { return c->id; }
static inline ZelUint32 ZelConnectionGetProfile(const ZelConnection *c) { return c->profile; }
static inline const char *ZelConnectionGetSourceTypeCStr(const ZelConnection *c)
{
    return ZelSourceTypeToCStr(c->sourceType);
}
// The credentials, or null when absent.
static inline const ZelString *ZelConnectionGetUsername(const ZelConnection *c)
{
    return c->usernamePresent ? &c->username : NULL;
}
static inline const ZelString *ZelConnectionGetPassword(const ZelConnection *c)
{
    return c->passwordPresent ? &c->password : NULL;
}
static inline ZelVector_ZelComponent *ZelConnectionGetComponentList(ZelConnection *c) { return &c->components; }
// The receive formats, or null when absent.
static inline ZelVector_ZelMedia *ZelConnectionGetReceiveMedia(ZelConnection *c)
{
    return c->receiveMediaPresent ? &c->receiveMedia : NULL;
}
static inline ZelSrtp *ZelConnectionGetSrtp(const ZelConnection *c) { return c->srtp; }

#endif  // ZEL_CONNECTION_INLINE_H
