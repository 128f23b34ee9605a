// The tests' schema tables, value callbacks and writer.
#include "ZelXsdTestSchema.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZelStringVector.h"
#include "ZelXsdWriter.h"

namespace xsdtest {

// Values ----------------------------------------------------------------------

template <class T>
void *New(ZelAllocator *a)
{
    void *p = ZelAllocatorAllocate(a, sizeof(T));
    return p != nullptr ? new (p) T(a) : nullptr;
}

template <class T>
void Delete(void *v, ZelAllocator *a)
{
    static_cast<T *>(v)->~T();
    ZelAllocatorDeallocate(a, v, sizeof(T));
}

std::string Str(const ZelString *s)
{
    return std::string(ZelStringCStr(s), ZelStringLength(s));
}

struct Text
{
    ZelString s;  // first: the string operations convert into it
    explicit Text(ZelAllocator *a) { ZelXsdStringConstructDefault(&s, a); }
    ~Text() { ZelStringDestruct(&s); }
};

template <class N>
struct Num
{
    N v = 0;
    explicit Num(ZelAllocator *) {}
};

struct Data
{
    ZelDataBuffer b;
    explicit Data(ZelAllocator *a) { ZelXsdBase64Ops.construct(&b, a); }
    ~Data() { ZelDataBufferDestruct(&b); }
};

struct StrList
{
    ZelVector_ZelString v;
    explicit StrList(ZelAllocator *a) { ZelVectorConstructDefault(ZelString)(&v, a); }
    ~StrList() { ZelVectorDestruct(ZelString)(&v); }
};

struct PointItem
{
    XsdPoint p;
    explicit PointItem(ZelAllocator *) {}
};

struct PointList
{
    std::vector<XsdPoint> v;
    explicit PointList(ZelAllocator *) {}
};

struct ShapeVal
{
    int which = 0;
    ZelUint32 size = 0;
    explicit ShapeVal(ZelAllocator *) {}
};

struct EventItem
{
    XsdEvent e;
    explicit EventItem(ZelAllocator *) {}
};

struct EventList
{
    std::vector<XsdEvent> v;
    explicit EventList(ZelAllocator *) {}
};

struct PairVal
{
    std::string k, v;
    explicit PairVal(ZelAllocator *) {}
};

// A derived type keeps its base part first.
struct BaseVal
{
    std::string a;
};

struct DerivedVal
{
    BaseVal base;
    bool hasB = false;
    ZelInt32 b = 0;
    std::string d;
    explicit DerivedVal(ZelAllocator *) {}
};

// Simple content with attributes: the converted text is the first member.
struct NoteVal
{
    ZelString text;
    std::string lang;
    explicit NoteVal(ZelAllocator *a) { ZelStringConstructDefault(&text, a); }
    ~NoteVal() { ZelStringDestruct(&text); }
};

struct HolderData
{
    std::string name;
};

// Reached through the indirect type: the value holds a pointer to the data.
struct HolderVal
{
    HolderData *data;
    explicit HolderVal(ZelAllocator *) : data(new HolderData) {}
    ~HolderVal() { delete data; }
};

struct NodeVal
{
    int levels = 1;
    explicit NodeVal(ZelAllocator *) {}
};

XsdMsg *M(void *p)
{
    return static_cast<XsdMsg *>(p);
}

template <class T>
const T *V(const void *p)
{
    return static_cast<const T *>(p);
}

// Enumeration -------------------------------------------------------------------

const char *const kLevelNames[] = {"low", "high", nullptr};
const ZelXsdFacets kLevelFacets = {kLevelNames, 0, 0, nullptr, nullptr};

struct LevelVal
{
    int index = -1;
    explicit LevelVal(ZelAllocator *) {}
};

void LevelConvert(void *value, const char *text)
{
    static_cast<LevelVal *>(value)->index = -1;
    for (int i = 0; kLevelNames[i] != nullptr; ++i)
        if (std::strcmp(kLevelNames[i], text) == 0)
            static_cast<LevelVal *>(value)->index = i;
}

ZelBool LevelValidate(const ZelXsdFacets *facets, const void *value)
{
    return facets == &kLevelFacets && V<LevelVal>(value)->index >= 0 ? ZEL_TRUE : ZEL_FALSE;
}

const ZelXsdSimpleTypeOps kLevelOps = {"level", LevelValidate, LevelConvert, nullptr};

// Attribute setters -----------------------------------------------------------------

ZelBool SetMsgId(void *t, const char *v, ZelAllocator *)
{
    ZelUintConvXml2C(&M(t)->id, v);
    return ZEL_TRUE;
}
ZelBool SetMsgKind(void *t, const char *v, ZelAllocator *)
{
    M(t)->kind = v;
    M(t)->hasKind = true;
    return ZEL_TRUE;
}
ZelBool SetMsgUnparsed(void *t, const char *v, ZelAllocator *)
{
    M(t)->unparsedAttr = v;
    M(t)->hasUnparsedAttr = true;
    return ZEL_TRUE;
}
ZelBool SetPointX(void *t, const char *v, ZelAllocator *)
{
    ZelUintConvXml2C(&static_cast<PointItem *>(t)->p.x, v);
    return ZEL_TRUE;
}
// Refuses what is not a number, so that a refusing setter can be tested.
ZelBool SetPointY(void *t, const char *v, ZelAllocator *)
{
    if (!((v[0] >= '0' && v[0] <= '9') || v[0] == '-'))
        return ZEL_FALSE;
    ZelIntConvXml2C(&static_cast<PointItem *>(t)->p.y, v);
    static_cast<PointItem *>(t)->p.hasY = true;
    return ZEL_TRUE;
}
ZelBool SetCircleR(void *t, const char *v, ZelAllocator *)
{
    ZelUintConvXml2C(&static_cast<Num<ZelUint32> *>(t)->v, v);
    return ZEL_TRUE;
}
ZelBool SetDerivedD(void *t, const char *v, ZelAllocator *)
{
    static_cast<DerivedVal *>(t)->d = v;
    return ZEL_TRUE;
}
ZelBool SetNoteLang(void *t, const char *v, ZelAllocator *)
{
    static_cast<NoteVal *>(t)->lang = v;
    return ZEL_TRUE;
}
ZelBool SetHolderName(void *t, const char *v, ZelAllocator *)
{
    static_cast<HolderData *>(t)->name = v;
    return ZEL_TRUE;
}

// Tables -----------------------------------------------------------------------------

#define XSD_EL(var, name, minO, maxO, type, create, commit, destroy) \
    const ZelXsdParticle var = {ZELXSD_KIND_ELEMENT, name, minO, maxO, 0, 0, type, nullptr, nullptr, 0, nullptr, \
                                create, commit, nullptr, destroy, nullptr, nullptr}

extern const ZelXsdType kMsgType, kPointType, kShapeType, kCircleType, kSquareType, kEventsType, kDerivedType,
    kBaseType, kNoteType, kCodeType, kLevelType, kHolderPtrType, kHolderType, kNodeType;

// title: the one required element, with a short name.
const char *const kTitleNames[] = {"t", nullptr};
const ZelXsdParticle kTitle = {ZELXSD_KIND_ELEMENT, "title", 1, 1, 1, 0, &ZelXsdTypeString, nullptr, kTitleNames, 0,
                               nullptr, New<Text>,
                               [](void *p, const void *v) -> ZelBool {
                                   M(p)->title = Str(&V<Text>(v)->s);
                                   M(p)->hasTitle = true;
                                   return ZEL_TRUE;
                               },
                               nullptr, Delete<Text>, nullptr, nullptr};

XSD_EL(kCount, "count", 0, 1, &ZelXsdTypeInt, New<Num<ZelInt32>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->count = V<Num<ZelInt32>>(v)->v;
           M(p)->hasCount = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelInt32>>);
XSD_EL(kFlag, "flag", 0, 1, &ZelXsdTypeBoolean, New<Num<ZelUint8>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->flag = V<Num<ZelUint8>>(v)->v;
           M(p)->hasFlag = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint8>>);
XSD_EL(kBig, "big", 0, 1, &ZelXsdTypeLong, New<Num<ZelInt64>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->big = V<Num<ZelInt64>>(v)->v;
           M(p)->hasBig = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelInt64>>);
XSD_EL(kUbig, "ubig", 0, 1, &ZelXsdTypeUnsignedLong, New<Num<ZelUint64>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->ubig = V<Num<ZelUint64>>(v)->v;
           M(p)->hasUbig = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint64>>);
XSD_EL(kPort, "port", 0, 1, &ZelXsdTypeUnsignedShort, New<Num<ZelUint16>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->port = V<Num<ZelUint16>>(v)->v;
           M(p)->hasPort = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint16>>);
XSD_EL(kU, "u", 0, 1, &ZelXsdTypeUnsignedInt, New<Num<ZelUint32>>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->u = V<Num<ZelUint32>>(v)->v;
           M(p)->hasU = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint32>>);
XSD_EL(kData, "data", 0, 1, &ZelXsdTypeBase64Binary, New<Data>,
       [](void *p, const void *v) -> ZelBool {
           ZelDataBufferAssign(&M(p)->data, &V<Data>(v)->b);
           M(p)->hasData = true;
           return ZEL_TRUE;
       },
       Delete<Data>);
XSD_EL(kCode, "code", 0, 1, &kCodeType, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->code = Str(&V<Text>(v)->s);
           M(p)->hasCode = true;
           return ZEL_TRUE;
       },
       Delete<Text>);
XSD_EL(kLevel, "level", 0, 1, &kLevelType, New<LevelVal>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->level = V<LevelVal>(v)->index;
           M(p)->hasLevel = true;
           return ZEL_TRUE;
       },
       Delete<LevelVal>);

// shared: defined once, referred to from the message's content.
XSD_EL(kSharedGlobal, "shared", 0, 1, &ZelXsdTypeInt, nullptr, nullptr, nullptr);
const ZelXsdParticle kSharedRef = {ZELXSD_KIND_ELEMENT, "", 0, 1, 0, 0, nullptr, &kSharedGlobal, nullptr, 0, nullptr,
                                   New<Num<ZelInt32>>,
                                   [](void *p, const void *v) -> ZelBool {
                                       M(p)->shared = V<Num<ZelInt32>>(v)->v;
                                       M(p)->hasShared = true;
                                       return ZEL_TRUE;
                                   },
                                   nullptr, Delete<Num<ZelInt32>>, nullptr, nullptr};

// item*: a list of strings.
const ZelXsdParticle kItem = {ZELXSD_KIND_ELEMENT, "item", 0, ZELXSD_UNBOUNDED, 0, 0, &ZelXsdTypeString, nullptr,
                              nullptr, 0, nullptr, New<StrList>,
                              [](void *p, const void *v) -> ZelBool {
                                  const ZelVector_ZelString *l = &V<StrList>(v)->v;
                                  for (const ZelString *s = l->begin; s != l->end; ++s)
                                      M(p)->items.push_back(Str(s));
                                  return ZEL_TRUE;
                              },
                              New<Text>, Delete<StrList>,
                              [](void *l, const void *i) -> ZelBool {
                                  return ZelVectorPushBack(ZelString)(&static_cast<StrList *>(l)->v, &V<Text>(i)->s);
                              },
                              Delete<Text>};

// point*: a list of complex elements.
XSD_EL(kLabel, "label", 0, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<PointItem *>(p)->p.label = Str(&V<Text>(v)->s);
           static_cast<PointItem *>(p)->p.hasLabel = true;
           return ZEL_TRUE;
       },
       Delete<Text>);
const ZelXsdParticle *const kPointChildren[] = {&kLabel};
const ZelXsdParticle kPointSeq = {ZELXSD_KIND_SEQUENCE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr, 1, kPointChildren,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdAttribute kPointX = {"x", &ZelXsdTypeUnsignedInt, ZELXSD_USE_REQUIRED, 0, "", 0, SetPointX};
const ZelXsdAttribute kPointY = {"y", &ZelXsdTypeInt, ZELXSD_USE_OPTIONAL, 0, "", 0, SetPointY};
const ZelXsdAttribute *const kPointAttrs[] = {&kPointX, &kPointY};
const ZelXsdType kPointType = {"Point", nullptr, nullptr, &kPointSeq, 2, kPointAttrs, nullptr, nullptr, nullptr, nullptr};
const ZelXsdParticle kPoint = {ZELXSD_KIND_ELEMENT, "point", 0, ZELXSD_UNBOUNDED, 0, 0, &kPointType, nullptr, nullptr,
                               0, nullptr, New<PointList>,
                               [](void *p, const void *v) -> ZelBool {
                                   M(p)->points = V<PointList>(v)->v;
                                   return ZEL_TRUE;
                               },
                               New<PointItem>, Delete<PointList>,
                               [](void *l, const void *i) -> ZelBool {
                                   static_cast<PointList *>(l)->v.push_back(V<PointItem>(i)->p);
                                   return ZEL_TRUE;
                               },
                               Delete<PointItem>};

// shape?: a choice as a type's content, sharing the shape's value.
const ZelXsdAttribute kCircleR = {"r", &ZelXsdTypeUnsignedInt, ZELXSD_USE_REQUIRED, 0, "", 0, SetCircleR};
const ZelXsdAttribute *const kCircleAttrs[] = {&kCircleR};
const ZelXsdType kCircleType = {"Circle", nullptr, nullptr, nullptr, 1, kCircleAttrs, nullptr, nullptr, nullptr, nullptr};
const ZelXsdAttribute kSquareSide = {"side", &ZelXsdTypeUnsignedInt, ZELXSD_USE_REQUIRED, 0, "", 0, SetCircleR};
const ZelXsdAttribute *const kSquareAttrs[] = {&kSquareSide};
const ZelXsdType kSquareType = {"Square", nullptr, nullptr, nullptr, 1, kSquareAttrs, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kCircle, "circle", 1, 1, &kCircleType, New<Num<ZelUint32>>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<ShapeVal *>(p)->which = 1;
           static_cast<ShapeVal *>(p)->size = V<Num<ZelUint32>>(v)->v;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint32>>);
XSD_EL(kSquare, "square", 1, 1, &kSquareType, New<Num<ZelUint32>>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<ShapeVal *>(p)->which = 2;
           static_cast<ShapeVal *>(p)->size = V<Num<ZelUint32>>(v)->v;
           return ZEL_TRUE;
       },
       Delete<Num<ZelUint32>>);
const ZelXsdParticle *const kShapeChildren[] = {&kCircle, &kSquare};
const ZelXsdParticle kShapeChoice = {ZELXSD_KIND_CHOICE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr, 2, kShapeChildren,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdType kShapeType = {"Shape", nullptr, &kShapeChoice, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kShape, "shape", 0, 1, &kShapeType, New<ShapeVal>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->shape = V<ShapeVal>(v)->which;
           M(p)->shapeSize = V<ShapeVal>(v)->size;
           return ZEL_TRUE;
       },
       Delete<ShapeVal>);

// events?: an unbounded choice that is a list value of its own.
XSD_EL(kJoin, "join", 1, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<EventItem *>(p)->e.which = 1;
           static_cast<EventItem *>(p)->e.text = Str(&V<Text>(v)->s);
           return ZEL_TRUE;
       },
       Delete<Text>);
XSD_EL(kLeave, "leave", 1, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<EventItem *>(p)->e.which = 2;
           static_cast<EventItem *>(p)->e.text = Str(&V<Text>(v)->s);
           return ZEL_TRUE;
       },
       Delete<Text>);
const ZelXsdParticle *const kEventChildren[] = {&kJoin, &kLeave};
const ZelXsdParticle kEventChoice = {ZELXSD_KIND_CHOICE, "", 1, ZELXSD_UNBOUNDED, 0, 0, nullptr, nullptr, nullptr, 2,
                                     kEventChildren, New<EventList>,
                                     [](void *p, const void *v) -> ZelBool {
                                         static_cast<EventList *>(p)->v = V<EventList>(v)->v;
                                         return ZEL_TRUE;
                                     },
                                     New<EventItem>, Delete<EventList>,
                                     [](void *l, const void *i) -> ZelBool {
                                         static_cast<EventList *>(l)->v.push_back(V<EventItem>(i)->e);
                                         return ZEL_TRUE;
                                     },
                                     Delete<EventItem>};
const ZelXsdType kEventsType = {"Events", nullptr, &kEventChoice, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kEvents, "events", 0, 1, &kEventsType, New<EventList>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->events = V<EventList>(v)->v;
           M(p)->hasEvents = true;
           return ZEL_TRUE;
       },
       Delete<EventList>);

// (k v)?: a sequence with a value of its own.
XSD_EL(kPairK, "k", 1, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<PairVal *>(p)->k = Str(&V<Text>(v)->s);
           return ZEL_TRUE;
       },
       Delete<Text>);
XSD_EL(kPairV, "v", 1, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<PairVal *>(p)->v = Str(&V<Text>(v)->s);
           return ZEL_TRUE;
       },
       Delete<Text>);
const ZelXsdParticle *const kPairChildren[] = {&kPairK, &kPairV};
const ZelXsdParticle kPair = {ZELXSD_KIND_ALL, "", 0, 1, 0, 0, nullptr, nullptr, nullptr, 2, kPairChildren,
                              New<PairVal>,
                              [](void *p, const void *v) -> ZelBool {
                                  M(p)->pairK = V<PairVal>(v)->k;
                                  M(p)->pairV = V<PairVal>(v)->v;
                                  M(p)->hasPair = true;
                                  return ZEL_TRUE;
                              },
                              nullptr, Delete<PairVal>, nullptr, nullptr};

// ext?: a derived type; its base's content comes first.
XSD_EL(kBaseA, "a", 0, 1, &ZelXsdTypeString, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<BaseVal *>(p)->a = Str(&V<Text>(v)->s);
           return ZEL_TRUE;
       },
       Delete<Text>);
const ZelXsdParticle *const kBaseChildren[] = {&kBaseA};
const ZelXsdParticle kBaseSeq = {ZELXSD_KIND_SEQUENCE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr, 1, kBaseChildren,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdType kBaseType = {"Base", nullptr, nullptr, &kBaseSeq, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdParticle kDerivedBase = {ZELXSD_KIND_BASE, "", 1, 1, 0, 0, &kBaseType, nullptr, nullptr, 0, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kDerivedB, "b", 0, 1, &ZelXsdTypeInt, New<Num<ZelInt32>>,
       [](void *p, const void *v) -> ZelBool {
           static_cast<DerivedVal *>(p)->b = V<Num<ZelInt32>>(v)->v;
           static_cast<DerivedVal *>(p)->hasB = true;
           return ZEL_TRUE;
       },
       Delete<Num<ZelInt32>>);
const ZelXsdParticle *const kDerivedChildren[] = {&kDerivedB};
const ZelXsdParticle kDerivedSeq = {ZELXSD_KIND_SEQUENCE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr, 1,
                                    kDerivedChildren, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdAttribute kDerivedD = {"d", &ZelXsdTypeString, ZELXSD_USE_OPTIONAL, 0, "", 0, SetDerivedD};
const ZelXsdAttribute *const kDerivedAttrs[] = {&kDerivedD};
const ZelXsdType kDerivedType = {"Derived", &kDerivedBase, nullptr, &kDerivedSeq, 1, kDerivedAttrs, nullptr, nullptr,
                                 nullptr, nullptr};
XSD_EL(kExt, "ext", 0, 1, &kDerivedType, New<DerivedVal>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->extA = V<DerivedVal>(v)->base.a;
           M(p)->extD = V<DerivedVal>(v)->d;
           M(p)->hasExtB = V<DerivedVal>(v)->hasB;
           M(p)->extB = V<DerivedVal>(v)->b;
           M(p)->hasExt = true;
           return ZEL_TRUE;
       },
       Delete<DerivedVal>);

// note?: simple content (a string) with an attribute.
const ZelXsdParticle kNoteBase = {ZELXSD_KIND_BASE, "", 1, 1, 0, 0, &ZelXsdTypeString, nullptr, nullptr, 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdAttribute kNoteLang = {"lang", &ZelXsdTypeString, ZELXSD_USE_OPTIONAL, 0, "", 0, SetNoteLang};
const ZelXsdAttribute *const kNoteAttrs[] = {&kNoteLang};
const ZelXsdType kNoteType = {"Note", &kNoteBase, nullptr, nullptr, 1, kNoteAttrs, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kNote, "note", 0, 1, &kNoteType, New<NoteVal>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->note = Str(&V<NoteVal>(v)->text);
           M(p)->noteLang = V<NoteVal>(v)->lang;
           M(p)->hasNote = true;
           return ZEL_TRUE;
       },
       Delete<NoteVal>);

// code?: a restriction of string without operations of its own.
const ZelXsdType kCodeType = {"Code", nullptr, nullptr, nullptr, 0, nullptr, nullptr, &ZelXsdTypeString, nullptr, nullptr};
// level?: an enumeration with its own operations and facets.
const ZelXsdType kLevelType = {"Level", nullptr, nullptr, nullptr, 0, nullptr, &kLevelFacets, &kLevelType, &kLevelOps,
                               nullptr};

// holder?: attributes act on the object the value points to.
const ZelXsdAttribute kHolderName = {"name", &ZelXsdTypeString, ZELXSD_USE_OPTIONAL, 0, "", 0, SetHolderName};
const ZelXsdAttribute *const kHolderAttrs[] = {&kHolderName};
const ZelXsdType kHolderType = {"Holder", nullptr, nullptr, nullptr, 1, kHolderAttrs, nullptr, nullptr, nullptr, nullptr};
const ZelXsdType kHolderPtrType = {"HolderPtr", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   &kHolderType};
XSD_EL(kHolder, "holder", 0, 1, &kHolderPtrType, New<HolderVal>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->holderName = V<HolderVal>(v)->data->name;
           M(p)->hasHolder = true;
           return ZEL_TRUE;
       },
       Delete<HolderVal>);

// opaque?: anyType content kept as XML.
XSD_EL(kOpaque, "opaque", 0, 1, &ZelXsdTypeAnyType, New<Text>,
       [](void *p, const void *v) -> ZelBool {
           M(p)->opaque = Str(&V<Text>(v)->s);
           M(p)->hasOpaque = true;
           return ZEL_TRUE;
       },
       Delete<Text>);

// unparsed*: the wildcard that keeps any other element whole.
const ZelXsdParticle kUnparsed = {ZELXSD_KIND_ELEMENT, "unparsed", 0, ZELXSD_UNBOUNDED, 0, 1, &ZelXsdTypeAnyType,
                                  nullptr, nullptr, 0, nullptr, New<StrList>,
                                  [](void *p, const void *v) -> ZelBool {
                                      const ZelVector_ZelString *l = &V<StrList>(v)->v;
                                      for (const ZelString *s = l->begin; s != l->end; ++s)
                                          M(p)->unparsed.push_back(Str(s));
                                      return ZEL_TRUE;
                                  },
                                  New<Text>, Delete<StrList>,
                                  [](void *l, const void *i) -> ZelBool {
                                      return ZelVectorPushBack(ZelString)(&static_cast<StrList *>(l)->v,
                                                                          &V<Text>(i)->s);
                                  },
                                  Delete<Text>};

const ZelXsdParticle *const kMsgChildren[] = {&kTitle, &kCount, &kFlag,   &kBig,    &kUbig,  &kPort,
                                              &kU,     &kData,  &kCode,   &kLevel,  &kSharedRef, &kItem,
                                              &kPoint, &kShape, &kEvents, &kPair,   &kExt,   &kNote,
                                              &kHolder, &kOpaque, &kUnparsed};
const ZelXsdParticle kMsgSeq = {ZELXSD_KIND_SEQUENCE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr,
                                ZEL_ARRAY_SIZE(kMsgChildren), kMsgChildren, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr};
const ZelXsdAttribute kMsgId = {"id", &ZelXsdTypeUnsignedInt, ZELXSD_USE_REQUIRED, 0, "", 0, SetMsgId};
const ZelXsdAttribute kMsgKind = {"kind", &ZelXsdTypeString, ZELXSD_USE_OPTIONAL, 1, "plain", 0, SetMsgKind};
const ZelXsdAttribute kMsgAny = {"unparsedAttr", &ZelXsdTypeAnyType, ZELXSD_USE_ANY, 0, "", 0, SetMsgUnparsed};
const ZelXsdAttribute *const kMsgAttrs[] = {&kMsgId, &kMsgKind, &kMsgAny};
const ZelXsdType kMsgType = {"Msg", nullptr, nullptr, &kMsgSeq, 3, kMsgAttrs, nullptr, nullptr, nullptr, nullptr};
const char *const kMsgNames[] = {"m", nullptr};
const ZelXsdParticle kMsg = {ZELXSD_KIND_ELEMENT, "msg", 1, 1, 0, 0, &kMsgType, nullptr, kMsgNames, 0, nullptr,
                             New<XsdMsg>, nullptr, nullptr, Delete<XsdMsg>, nullptr, nullptr};

// <node><node>...</node></node>
extern const ZelXsdParticle kNodeChild;
const ZelXsdParticle *const kNodeChildren[] = {&kNodeChild};
const ZelXsdParticle kNodeSeq = {ZELXSD_KIND_SEQUENCE, "", 1, 1, 0, 0, nullptr, nullptr, nullptr, 1, kNodeChildren,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const ZelXsdType kNodeType = {"Node", nullptr, nullptr, &kNodeSeq, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
XSD_EL(kNodeChild, "node", 0, 1, &kNodeType, New<NodeVal>,
       [](void *p, const void *v) -> ZelBool {
           NodeVal *parent = static_cast<NodeVal *>(p);
           parent->levels = std::max(parent->levels, V<NodeVal>(v)->levels + 1);
           return ZEL_TRUE;
       },
       Delete<NodeVal>);
XSD_EL(kNodeRoot, "node", 1, 1, &kNodeType, New<NodeVal>, nullptr, Delete<NodeVal>);

}  // namespace xsdtest

const ZelXsdParticle *const XsdTestSchemaRoot[] = {&xsdtest::kMsg, nullptr};
const ZelXsdParticle *const XsdTestNodeRoot[] = {&xsdtest::kNodeRoot, nullptr};

XsdMsg::XsdMsg(ZelAllocator *a) : allocator(a)
{
    ZelDataBufferConstruct(&data, 0, a);
}

XsdMsg::~XsdMsg()
{
    ZelDataBufferDestruct(&data);
}

bool XsdMsg::operator==(const XsdMsg &o) const
{
    return id == o.id && hasKind == o.hasKind && kind == o.kind && hasUnparsedAttr == o.hasUnparsedAttr &&
           unparsedAttr == o.unparsedAttr && hasTitle == o.hasTitle && title == o.title && hasCount == o.hasCount &&
           count == o.count && hasFlag == o.hasFlag && flag == o.flag && hasBig == o.hasBig && big == o.big &&
           hasUbig == o.hasUbig && ubig == o.ubig && hasPort == o.hasPort && port == o.port && hasU == o.hasU &&
           u == o.u && hasData == o.hasData && ZelDataBufferEqual(&data, &o.data) && hasCode == o.hasCode &&
           code == o.code && hasLevel == o.hasLevel && level == o.level && hasShared == o.hasShared &&
           shared == o.shared && items == o.items && points == o.points && shape == o.shape &&
           shapeSize == o.shapeSize && hasEvents == o.hasEvents && events == o.events && hasPair == o.hasPair &&
           pairK == o.pairK && pairV == o.pairV && hasExt == o.hasExt && extA == o.extA && extD == o.extD &&
           hasExtB == o.hasExtB && extB == o.extB && hasNote == o.hasNote && note == o.note &&
           noteLang == o.noteLang && hasHolder == o.hasHolder && holderName == o.holderName &&
           hasOpaque == o.hasOpaque && opaque == o.opaque && unparsed == o.unparsed;
}

void XsdTestDestroyMsg(void *msg, ZelAllocator *allocator)
{
    xsdtest::Delete<XsdMsg>(msg, allocator);
}

int XsdTestNodeDepthAndDestroy(void *node, ZelAllocator *allocator)
{
    int levels = static_cast<xsdtest::NodeVal *>(node)->levels;
    xsdtest::Delete<xsdtest::NodeVal>(node, allocator);
    return levels;
}

// Writer ---------------------------------------------------------------------------------

namespace {

struct Out
{
    ZelString *s;
    bool ok = true;

    void Raw(const std::string &t) { ok = ok && ZelStringAppendCStrLen(s, t.data(), (ZelUint32)t.size()) != nullptr; }
    void Escaped(const std::string &t)
    {
        ZelString tmp;
        ZelStringConstructCStrLen(&tmp, t.data(), (ZelUint32)t.size(), ZelStringGetAllocator(s));
        ok = ok && ZelXsdWriteEscapedText(&tmp, s);
        ZelStringDestruct(&tmp);
    }
    void Attr(const char *name, const std::string &value)
    {
        Raw(std::string(" ") + name + "=\"");
        Escaped(value);
        Raw("\"");
    }
    void String(const char *name, const std::string &value)
    {
        ZelString tmp;
        ZelStringConstructCStrLen(&tmp, value.data(), (ZelUint32)value.size(), ZelStringGetAllocator(s));
        ok = ok && ZelXsdWriteStringElement(&tmp, name, nullptr, nullptr, ZEL_FALSE, s);
        ZelStringDestruct(&tmp);
    }
    void RawElement(const char *name, const std::string &value)
    {
        ZelString tmp;
        ZelStringConstructCStrLen(&tmp, value.data(), (ZelUint32)value.size(), ZelStringGetAllocator(s));
        ok = ok && ZelXsdWriteRawElement(&tmp, name, nullptr, nullptr, ZEL_FALSE, s);
        ZelStringDestruct(&tmp);
    }
    void Begin(const char *name) { ok = ok && ZelXsdWriteStartTagBegin(name, nullptr, nullptr, s); }
    void Close() { Raw(">"); }
    void End(const char *name) { ok = ok && ZelXsdWriteEndTag(name, nullptr, s); }
};

}  // namespace

bool XsdTestWriteMsg(const XsdMsg *m, const char *prefix, const char *nameSpace, bool compact, ZelString *out)
{
    Out o{out};
    const char *root = compact ? "m" : "msg";
    o.ok = ZelXsdWriteStartTagBegin(root, prefix, nameSpace, out) != ZEL_FALSE;
    o.Raw(" id=\"" + std::to_string(m->id) + "\"");
    if (m->hasKind)
        o.Attr("kind", m->kind);
    if (m->hasUnparsedAttr)
        o.Attr("unparsedAttr", m->unparsedAttr);
    o.Close();
    if (m->hasTitle)
        o.String(compact ? "t" : "title", m->title);
    if (m->hasCount)
        o.ok = o.ok && ZelXsdWriteIntElement(&m->count, "count", nullptr, nullptr, compact, out);
    if (m->hasFlag)
        o.ok = o.ok && ZelXsdWriteBoolElement(&m->flag, "flag", nullptr, nullptr, compact, out);
    if (m->hasBig)
        o.ok = o.ok && ZelXsdWriteInt64Element(&m->big, "big", nullptr, nullptr, compact, out);
    if (m->hasUbig)
        o.ok = o.ok && ZelXsdWriteUint64Element(&m->ubig, "ubig", nullptr, nullptr, compact, out);
    if (m->hasPort)
        o.ok = o.ok && ZelXsdWriteUint16Element(&m->port, "port", nullptr, nullptr, compact, out);
    if (m->hasU)
        o.ok = o.ok && ZelXsdWriteUintElement(&m->u, "u", nullptr, nullptr, compact, out);
    if (m->hasData)
        o.ok = o.ok && ZelXsdWriteBase64Element(&m->data, "data", nullptr, nullptr, compact, out);
    if (m->hasCode)
        o.String("code", m->code);
    if (m->hasLevel)
        o.String("level", m->level >= 0 ? xsdtest::kLevelNames[m->level] : "");
    if (m->hasShared)
        o.ok = o.ok && ZelXsdWriteIntElement(&m->shared, "shared", nullptr, nullptr, compact, out);
    {
        ZelVector_ZelString items;
        ZelVectorConstructDefault(ZelString)(&items, ZelStringGetAllocator(out));
        for (const std::string &i : m->items)
        {
            ZelString s;
            ZelStringConstructCStrLen(&s, i.data(), (ZelUint32)i.size(), ZelStringGetAllocator(out));
            o.ok = o.ok && ZelVectorPushBack(ZelString)(&items, &s);
            ZelStringDestruct(&s);
        }
        o.ok = o.ok && ZelXsdWriteStringElementList(&items, "item", nullptr, nullptr, compact, out);
        ZelVectorDestruct(ZelString)(&items);
    }
    for (const XsdPoint &p : m->points)
    {
        o.Begin("point");
        o.Raw(" x=\"" + std::to_string(p.x) + "\"");
        if (p.hasY)
            o.Raw(" y=\"" + std::to_string(p.y) + "\"");
        o.Close();
        if (p.hasLabel)
            o.String("label", p.label);
        o.End("point");
    }
    if (m->shape != 0)
    {
        o.Begin("shape");
        o.Close();
        o.Begin(m->shape == 1 ? "circle" : "square");
        o.Raw((m->shape == 1 ? " r=\"" : " side=\"") + std::to_string(m->shapeSize) + "\"");
        o.Close();
        o.End(m->shape == 1 ? "circle" : "square");
        o.End("shape");
    }
    if (m->hasEvents)
    {
        o.Begin("events");
        o.Close();
        for (const XsdEvent &e : m->events)
            o.String(e.which == 1 ? "join" : "leave", e.text);
        o.End("events");
    }
    if (m->hasPair)
    {
        o.String("k", m->pairK);
        o.String("v", m->pairV);
    }
    if (m->hasExt)
    {
        o.Begin("ext");
        if (!m->extD.empty())
            o.Attr("d", m->extD);
        o.Close();
        if (!m->extA.empty())
            o.String("a", m->extA);
        if (m->hasExtB)
            o.ok = o.ok && ZelXsdWriteIntElement(&m->extB, "b", nullptr, nullptr, compact, out);
        o.End("ext");
    }
    if (m->hasNote)
    {
        o.Begin("note");
        if (!m->noteLang.empty())
            o.Attr("lang", m->noteLang);
        o.Close();
        o.Escaped(m->note);
        o.End("note");
    }
    if (m->hasHolder)
    {
        o.Begin("holder");
        o.Attr("name", m->holderName);
        o.Close();
        o.End("holder");
    }
    if (m->hasOpaque)
        o.RawElement("opaque", m->opaque);
    for (const std::string &u : m->unparsed)
        o.RawElement("", u);
    o.ok = o.ok && ZelXsdWriteEndTag(root, prefix, out);
    return o.ok;
}
