// A small schema of the tests' own, written the way the generator writes
// protocol bindings, that exercises every rule of the binding runtime:
// required and optional attributes and the "unparsedAttr" wildcard, short
// names, references, every built-in type, lists of simple and complex
// elements, a choice, an unbounded choice with its own list value, a
// sequence group with its own value, a derived type with its base's
// content, simple content with attributes, a restricted type and an
// enumeration with its own validator, a value reached through an indirect
// type, anyType content and the "unparsed" wildcard list.
//
//   <msg id= kind= *> (short name m)
//     title (t) count? flag? big? ubig? port? u? data? code? level?
//     shared? (a reference) item* point* shape? events? (k v)? ext? note?
//     holder? opaque? unparsed*
//
// Also a recursive schema (<node><node>...) for nesting limits. Values are
// plain C++ structures; the writer serialises a XsdMsg back to XML with the
// runtime's writers.
#ifndef ZEL_XSD_TEST_SCHEMA_H
#define ZEL_XSD_TEST_SCHEMA_H

#include <string>
#include <vector>

#include "ZelDataBuffer.h"
#include "ZelString.h"
#include "ZelXsdSchema.h"

struct XsdPoint
{
    ZelUint32 x = 0;
    bool hasY = false;
    ZelInt32 y = 0;
    bool hasLabel = false;
    std::string label;
    bool operator==(const XsdPoint &o) const
    {
        return x == o.x && hasY == o.hasY && y == o.y && hasLabel == o.hasLabel && label == o.label;
    }
};

struct XsdEvent
{
    int which = 0;  // 1 join, 2 leave
    std::string text;
    bool operator==(const XsdEvent &o) const { return which == o.which && text == o.text; }
};

struct XsdMsg
{
    explicit XsdMsg(ZelAllocator *allocator);
    ~XsdMsg();
    XsdMsg(const XsdMsg &) = delete;
    XsdMsg &operator=(const XsdMsg &) = delete;

    ZelAllocator *allocator;
    // attributes
    ZelUint32 id = 0;
    bool hasKind = false;
    std::string kind;
    bool hasUnparsedAttr = false;
    std::string unparsedAttr;
    // elements
    bool hasTitle = false;
    std::string title;
    bool hasCount = false;
    ZelInt32 count = 0;
    bool hasFlag = false;
    ZelUint8 flag = 0;
    bool hasBig = false;
    ZelInt64 big = 0;
    bool hasUbig = false;
    ZelUint64 ubig = 0;
    bool hasPort = false;
    ZelUint16 port = 0;
    bool hasU = false;
    ZelUint32 u = 0;
    bool hasData = false;
    ZelDataBuffer data;
    bool hasCode = false;
    std::string code;
    bool hasLevel = false;
    int level = -1;  // index in the enumeration
    bool hasShared = false;
    ZelInt32 shared = 0;
    std::vector<std::string> items;
    std::vector<XsdPoint> points;
    int shape = 0;  // 1 circle, 2 square
    ZelUint32 shapeSize = 0;
    bool hasEvents = false;
    std::vector<XsdEvent> events;
    bool hasPair = false;
    std::string pairK, pairV;
    bool hasExt = false;
    std::string extA, extD;
    bool hasExtB = false;
    ZelInt32 extB = 0;
    bool hasNote = false;
    std::string note, noteLang;
    bool hasHolder = false;
    std::string holderName;
    bool hasOpaque = false;
    std::string opaque;
    std::vector<std::string> unparsed;

    bool operator==(const XsdMsg &o) const;
};

// The schema's root list and the recursive schema's.
extern const ZelXsdParticle *const XsdTestSchemaRoot[];
extern const ZelXsdParticle *const XsdTestNodeRoot[];

// Destroys a root value of XsdTestSchemaRoot as its particle does.
void XsdTestDestroyMsg(void *msg, ZelAllocator *allocator);
// Counts the <node> levels of a value of XsdTestNodeRoot and destroys it.
int XsdTestNodeDepthAndDestroy(void *node, ZelAllocator *allocator);

// Appends the message as XML; the root carries the prefix and namespace when
// given, as generated writers do. With compact, elements go under their
// short names.
bool XsdTestWriteMsg(const XsdMsg *msg, const char *prefix, const char *nameSpace, bool compact, ZelString *out);

#endif  // ZEL_XSD_TEST_SCHEMA_H
