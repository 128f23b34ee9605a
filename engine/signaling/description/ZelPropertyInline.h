// Inline accessors of ZelProperty; included by ZelMedia.h after the type.
#ifndef ZEL_PROPERTY_INLINE_H
#define ZEL_PROPERTY_INLINE_H

// The texts ("" when empty).
static inline const char *ZelPropertyGetNameCStr(const ZelProperty *p) { return ZelStringCStr(&p->name); }
static inline const char *ZelPropertyGetValueCStr(const ZelProperty *p) { return ZelStringCStr(&p->value); }
static inline const ZelString *ZelPropertyGetName(const ZelProperty *p) { return &p->name; }
static inline const ZelString *ZelPropertyGetValue(const ZelProperty *p) { return &p->value; }

#endif  // ZEL_PROPERTY_INLINE_H
