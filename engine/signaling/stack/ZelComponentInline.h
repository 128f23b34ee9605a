// Inline accessors of the component, master key and SRTP records; included
// by ZelComponent.h after the types.
#ifndef ZEL_COMPONENT_INLINE_H
#define ZEL_COMPONENT_INLINE_H

static inline ZelUint32 ZelComponentGetType(const ZelComponent *c) { return c->type; }
static inline ZelBool ZelComponentSetType(ZelComponent *c, ZelUint32 type)
{
    c->type = type;
    return ZEL_TRUE;
}
static inline ZelVector_ZelTransportAddress *ZelComponentGetAddressList(ZelComponent *c) { return &c->addresses; }
static inline ZelEncryption *ZelComponentGetEncryption(const ZelComponent *c) { return c->encryption; }
static inline ZelAuthentication *ZelComponentGetAuthentication(const ZelComponent *c) { return c->authentication; }

// The encryption record's values; null or 0 without a record, and the mode
// getters also null when the mode is absent.
static inline const char *ZelComponentGetEncryptionMethodCStr(const ZelComponent *c)
{
    return c->encryption != NULL ? ZelEncryptionGetMethodCStr(c->encryption) : NULL;
}
static inline const ZelString *ZelComponentGetEncryptionMode(const ZelComponent *c)
{
    return c->encryption != NULL ? ZelEncryptionGetMode(c->encryption) : NULL;
}
static inline const char *ZelComponentGetEncryptionModeCStr(const ZelComponent *c)
{
    return c->encryption != NULL ? ZelEncryptionGetModeCStr(c->encryption) : NULL;
}
static inline ZelUint32 ZelComponentGetEncryptionKeyLength(const ZelComponent *c)
{
    return c->encryption != NULL ? c->encryption->keyLength : 0;
}

// The authentication record's values; null or 0 without a record. The mode
// is answered whether or not it is marked present.
static inline const char *ZelComponentGetAuthenticationMethodCStr(const ZelComponent *c)
{
    return c->authentication != NULL ? ZelAuthenticationGetMethodCStr(c->authentication) : NULL;
}
static inline const ZelString *ZelComponentGetAuthenticationMode(const ZelComponent *c)
{
    return c->authentication != NULL ? ZelAuthenticationGetMode(c->authentication) : NULL;
}
static inline const char *ZelComponentGetAuthenticationModeCStr(const ZelComponent *c)
{
    return c->authentication != NULL ? ZelAuthenticationGetModeCStr(c->authentication) : NULL;
}
static inline ZelUint32 ZelComponentGetAuthenticationKeyLength(const ZelComponent *c)
{
    return c->authentication != NULL ? c->authentication->keyLength : 0;
}
static inline ZelUint32 ZelComponentGetAuthenticationTagLength(const ZelComponent *c)
{
    return c->authentication != NULL ? c->authentication->tagLength : 0;
}

static inline const char *ZelMasterKeyGetSaltData(const ZelMasterKey *k) { return ZelStringCStr(&k->salt); }
static inline const char *ZelMasterKeyGetKeyData(const ZelMasterKey *k) { return ZelStringCStr(&k->key); }
// The current byte lengths of the strings.
static inline ZelUint32 ZelMasterKeyGetSaltLength(const ZelMasterKey *k) { return ZelStringLength(&k->salt); }
static inline ZelUint32 ZelMasterKeyGetKeyLength(const ZelMasterKey *k) { return ZelStringLength(&k->key); }
static inline const ZelString *ZelMasterKeyGetMki(const ZelMasterKey *k) { return k->mkiPresent ? &k->mki : NULL; }
static inline const char *ZelMasterKeyGetMkiCStr(const ZelMasterKey *k)
{
    return k->mkiPresent ? ZelStringCStr(&k->mki) : NULL;
}
static inline ZelUint32 ZelMasterKeyGetMkiLength(const ZelMasterKey *k) { return k->mkiPresent ? k->mkiLength : 0; }
static inline ZelUint32 ZelMasterKeyGetKeyDerivationRate(const ZelMasterKey *k) { return k->keyDerivationRate; }
static inline ZelBool ZelMasterKeySetKeyDerivationRate(ZelMasterKey *k, ZelUint32 v)
{
    k->keyDerivationRate = v;
    return ZEL_TRUE;
}
static inline ZelUint32 ZelMasterKeyGetReplayWindowSize(const ZelMasterKey *k) { return k->replayWindowSize; }
static inline ZelBool ZelMasterKeySetReplayWindowSize(ZelMasterKey *k, ZelUint32 v)
{
    k->replayWindowSize = v;
    return ZEL_TRUE;
}
static inline ZelUint32 ZelMasterKeyGetLifeTime(const ZelMasterKey *k) { return k->lifeTime; }
static inline ZelBool ZelMasterKeySetLifeTime(ZelMasterKey *k, ZelUint32 v)
{
    k->lifeTime = v;
    return ZEL_TRUE;
}

static inline const ZelVector_ZelMasterKey *ZelSrtpGetKeys(const ZelSrtp *s) { return &s->keys; }

#endif  // ZEL_COMPONENT_INLINE_H
