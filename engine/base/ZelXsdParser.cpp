// The schema-driven XML binding: reading.
//
// The parser keeps a stack of contexts, one per open particle: the root, each
// open element, and between an element and its children the groups of its
// type's content model (and the bases of a derived type). A context tracks
// the particle's occurrences (count, finished), the value it builds (value,
// item for lists, target where attributes, children and text go) and
// whether anything was stored (modified) and the value is ready for its
// parent (complete).
//
// Occurrences of a context:
//   open      a new occurrence starts (a list gets a fresh item)
//   close     the occurrence ends: a list appends its item; finished
//   next      the count advances, closing and reopening a running occurrence
//   pop       close; a complete value is committed into the parent's target
//             and the parent is marked modified; the value is destroyed
//
// Matching a start tag walks only the current position of the content
// model: the top context is asked for the name (FindElement); a group scans
// its children after the last one taken, pushing a context for each child in
// turn and popping those that do not take the name. When the top cannot take
// it, it is popped and the context below is asked, but never below the
// element whose content is being read: an element the content model does
// not allow where it stands is refused there, so the contexts always stay in
// step with the document's nesting (CheckInvariants). A group is left when
// no child takes the name and every child passed over may be absent; a
// required child that is absent refuses the document, unless it is the
// first child of an optional group, which is then simply absent.
//
// Elements of type anyType switch to raw mode: what they contain is kept as
// XML text (start tags, attributes, escaped text, end tags), and a wildcard
// element keeps its own tags too. With ZELXSD_PARSE_ANYTYPE_TEXT_RESOLVED the
// anyType element's own character data is kept as plain text instead.
#include "ZelXsdParser.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelScalarVectors.h"
#include "ZelSecretNames.h"
#include "ZelStr.h"
#include "ZelXsdWriter.h"

struct ZelXsdContext
{
    const ZelXsdParticle *particle;
    char name[64];  // the element name as matched, when it is the document's (raw elements)
    const char *matchedName;  // the element name as matched: name, or the schema's own text
    ZelInt32 childIndex;  // the current child of a group; -1 before the first
    ZelUint32 count;      // occurrences started
    ZelString text;       // collected text, or raw XML
    ZelVector_ZelVoidPtr required;  // names of required attributes not seen yet
    void *parentValue;
    void *value;
    void *item;
    void *target;
    ZelUint8 finished;
    ZelUint8 basePending;
    ZelUint8 modified;
    ZelUint8 complete;
    ZelUint8 inChoice;
    ZelUint8 ownsValue;  // the value was created here (else it is the parent's)
};

namespace {

ZelInt32 gCategory = ZEL_LOG_CATEGORY_INVALID;
std::atomic<int> gStartCount{0};
std::atomic<int> gEndCount{0};
std::atomic<int> gAttributeCount{0};

// Texts above this size are given back when their context is popped, so a
// long-lived parser keeps no memory for one huge element.
const ZelUint32 kKeptTextCapacity = 4096;

// Chains in the tables (references, restriction and extension bases) are
// followed this far at most, so that a table with a loop cannot hang a parse.
const int kMaxChain = 32;

// The arguments are evaluated only when the level is on for the category:
// the per-element traces would otherwise cost the parse more than a tenth
// of its time while nobody listens.
#define XSD_LOG(level, function, ...)                                                                           \
    do                                                                                                         \
    {                                                                                                          \
        if (ZelLogIsEnabled((level), gCategory))                                                               \
            ZelLogPrintf((level), gCategory, __FILE__, __LINE__, (function), __VA_ARGS__);                     \
    } while (0)

// Trace numbers count every element and attribute of every parse, traced
// or not. An atomic add per element would cost an untraced parse several
// per cent, so a parser counts on its own and adds its count to the shared
// counter when its parse call returns; a traced element first adds what is
// pending, so its number is the one counting one by one would have given.
int TraceNumber(std::atomic<int> &counter, ZelUint32 *pending, bool traced)
{
    if (!traced)
    {
        ++*pending;
        return 0;
    }
    int step = (int)*pending + 1;
    *pending = 0;
    return counter.fetch_add(step) + step;
}

void PublishTraceCounts(ZelXsdParser *xp)
{
    if (xp->pendingStarts != 0)
        gStartCount.fetch_add((int)xp->pendingStarts);
    if (xp->pendingEnds != 0)
        gEndCount.fetch_add((int)xp->pendingEnds);
    if (xp->pendingAttributes != 0)
        gAttributeCount.fetch_add((int)xp->pendingAttributes);
    xp->pendingStarts = xp->pendingEnds = xp->pendingAttributes = 0;
}

// Tables ---------------------------------------------------------------------

const ZelXsdParticle *FollowReferences(const ZelXsdParticle *p)
{
    for (int i = 0; i < kMaxChain && p->reference != NULL; ++i)
        p = p->reference;
    return p;
}

// Most particles are their own element; only references take the loop.
inline const ZelXsdParticle *ResolveParticle(const ZelXsdParticle *p)
{
    return p->reference == NULL ? p : FollowReferences(p);
}

// The type the element's value is declared with (before indirection).
const ZelXsdType *DeclaredType(const ZelXsdParticle *p)
{
    return ResolveParticle(p)->type;
}

// The type whose attributes, content and text the element carries.
const ZelXsdType *ResolvedType(const ZelXsdParticle *p)
{
    const ZelXsdType *t = DeclaredType(p);
    if (t != NULL && t->indirectType != NULL)
        return t->indirectType;
    return t;
}

bool IsRaw(const ZelXsdParticle *p)
{
    return p->raw != 0 || (p->reference != NULL && ResolveParticle(p)->raw != 0);
}

const char *ElementName(const ZelXsdParticle *p)
{
    const char *n = ResolveParticle(p)->name;
    return n != NULL ? n : "";
}

// Name comparison on the matching path: most candidates differ in their
// first byte, which is tested before the full comparison.
inline bool SameName(const char *a, const char *b)
{
    // Names are short: a byte loop beats a library call that the first
    // byte would mostly have answered already.
    while (*a == *b)
    {
        if (*a == '\0')
            return true;
        ++a;
        ++b;
    }
    return false;
}

// Whether an element particle answers to the name, by its own name or its
// short name; *matched is then the schema's text of that name. The
// reference chain is followed once for both.
inline bool AnswersTo(const ZelXsdParticle *p, const char *name, const char **matched)
{
    const ZelXsdParticle *resolved = p->reference != NULL ? ResolveParticle(p) : p;
    const char *own = resolved->name != NULL ? resolved->name : "";
    if (SameName(name, own))
    {
        *matched = own;
        return true;
    }
    const char *const *names = p->alternateNames != NULL ? p->alternateNames : resolved->alternateNames;
    if (names != NULL && names[0] != NULL && SameName(name, names[0]))
    {
        *matched = names[0];
        return true;
    }
    return false;
}

const ZelXsdParticle *Content(const ZelXsdType *t)
{
    return t->choiceContent != NULL ? t->choiceContent : t->sequenceContent;
}

// Where attributes, children and text of the current occurrence go. A
// context without a value of its own keeps the target it took from its
// parent.
void *ComputeTarget(const ZelXsdContext *ctx)
{
    if (ctx->particle->create == NULL)
        return ctx->target;
    void *base = ctx->item != NULL ? ctx->item : (ctx->particle->createItem != NULL ? NULL : ctx->value);
    if (base == NULL)
        return NULL;
    const ZelXsdType *t = DeclaredType(ctx->particle);
    if (t != NULL && t->indirectType != NULL && ctx->particle->create != NULL)
        return *(void **)base;
    return base;
}

// Parser helpers ---------------------------------------------------------------

ZelXsdParser *Self(ZelXmlParser *tokenizer)
{
    return (ZelXsdParser *)ZelXmlParserGetUserData(tokenizer);
}

ZelXsdContext *Top(ZelXsdParser *xp)
{
    return xp->depth > 0 ? xp->contexts[xp->depth - 1] : NULL;
}

void SetError(ZelXsdParser *xp, const char *function, const char *format, ...) __attribute__((format(printf, 3, 4)));

void SetError(ZelXsdParser *xp, const char *function, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    ZelVSNPrintf(text, sizeof text, format, args);
    va_end(args);
    ZelXmlParserSetError(&xp->tokenizer, text);
    XSD_LOG(ZEL_LOG_LEVEL_ERROR, function, "%s", text);
}

void Failed(ZelXsdParser *xp)
{
    xp->state = ZELXSD_STATE_FAILED;
}

// The local name: everything up to and including the first ":" goes.
const char *LocalName(const ZelString *name)
{
    const char *n = ZelStringCStr(name);
    // Names are short; a scan here is cheaper than a library call.
    for (const char *at = n; *at != '\0'; ++at)
    {
        if (*at == ':')
            return at + 1;
    }
    return n;
}

// Contexts -------------------------------------------------------------------------

ZelXsdContext *NewContext(ZelXsdParser *xp)
{
    ZelXsdContext *ctx = (ZelXsdContext *)ZelAllocatorAllocate(xp->allocator, sizeof(ZelXsdContext));
    if (ctx == NULL)
        return NULL;
    memset(ctx, 0, sizeof *ctx);
    ZelStringConstructDefault(&ctx->text, xp->allocator);
    ZelVectorConstructDefault(ZelVoidPtr)(&ctx->required, xp->allocator);
    if (!ZelStringReserve(&ctx->text, 80))
    {
        ZelStringDestruct(&ctx->text);
        ZelVectorDestruct(ZelVoidPtr)(&ctx->required);
        ZelAllocatorDeallocate(xp->allocator, ctx, sizeof(ZelXsdContext));
        return NULL;
    }
    return ctx;
}

void FreeContext(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    ZelStringDestruct(&ctx->text);
    ZelVectorDestruct(ZelVoidPtr)(&ctx->required);
    ZelAllocatorDeallocate(xp->allocator, ctx, sizeof(ZelXsdContext));
}

void EmptyText(ZelXsdContext *ctx)
{
    if (ctx->text.length != 0)
    {
        ctx->text.length = 0;
        ctx->text.data[0] = '\0';
    }
}

bool Open(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    if (ctx->item == NULL && ctx->particle->createItem != NULL)
    {
        ctx->item = ctx->particle->createItem(xp->allocator);
        if (ctx->item == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CtxtOpen", "Error in mem alloc.");
            Failed(xp);
            return false;
        }
    }
    ctx->target = ComputeTarget(ctx);
    ctx->finished = 0;
    ctx->modified = 0;
    // A further occurrence of a derived type reads its base's content again.
    ctx->basePending = 1;
    return true;
}

// The target follows the item: without one there was nothing to change
// (every other change of value or item computes the target again).
void DestroyItem(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    if (ctx->item == NULL)
        return;
    if (ctx->particle->destroyItem != NULL)
        ctx->particle->destroyItem(ctx->item, xp->allocator);
    ctx->item = NULL;
    ctx->target = ComputeTarget(ctx);
}

void Finalize(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    if (ctx->modified)
    {
        if (ctx->particle->maxOccurs > 1 && ctx->particle->append != NULL && ctx->item != NULL)
        {
            ctx->particle->append(ctx->value, ctx->item);
            ctx->modified = 0;
        }
        ctx->complete = 1;
    }
    DestroyItem(xp, ctx);
}

void Close(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    if (ctx->finished)
        return;
    Finalize(xp, ctx);
    EmptyText(ctx);
    DestroyItem(xp, ctx);
    ctx->finished = 1;
}

bool Next(ZelXsdParser *xp, ZelXsdContext *ctx)
{
    if (ctx->count > 0 && !ctx->finished)
    {
        Close(xp, ctx);
        if (!Open(xp, ctx))
            return false;
    }
    ++ctx->count;
    return true;
}

bool Satisfied(const ZelXsdContext *ctx)
{
    return ctx->count >= ctx->particle->minOccurs || (ctx->inChoice && ctx->count == 0);
}

// The first particle inside p that must occur, or null when p may match
// nothing at all: an element or choice with minOccurs 0, a sequence whose
// children may all be absent, a choice with an alternative that may be.
const ZelXsdParticle *FirstRequired(const ZelXsdParticle *p)
{
    if (p == NULL || p->minOccurs == 0)
        return NULL;
    switch (p->kind)
    {
    case ZELXSD_KIND_ALL:
    case ZELXSD_KIND_SEQUENCE:
        for (ZelUint32 i = 0; i < p->childCount; ++i)
        {
            const ZelXsdParticle *r = FirstRequired(p->children[i]);
            if (r != NULL)
                return r;
        }
        return NULL;
    case ZELXSD_KIND_CHOICE:
    {
        const ZelXsdParticle *first = NULL;
        for (ZelUint32 i = 0; i < p->childCount; ++i)
        {
            const ZelXsdParticle *r = FirstRequired(p->children[i]);
            if (r == NULL)
                return NULL;
            if (first == NULL)
                first = r;
        }
        return first != NULL ? first : p;
    }
    case ZELXSD_KIND_BASE:
        return p->type != NULL ? FirstRequired(Content(p->type)) : NULL;
    default:
        return p;
    }
}

// With ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS: the required particle
// that the ending element (at index element) never got, or null. The
// contexts above it are its content model's, as far as the children went:
// a finished child must have occurred often enough, a group must have no
// required child after its current one; with no context above it, nothing
// of its content occurred.
const ZelXsdParticle *TrailingMissing(const ZelXsdParser *xp, ZelUint32 element)
{
    const ZelXsdContext *owner = xp->contexts[element];
    if (IsRaw(owner->particle))
        return NULL;
    const ZelXsdType *type = ResolvedType(owner->particle);
    if (type == NULL || type == &ZelXsdTypeAnyType || (type->base == NULL && Content(type) == NULL))
        return NULL;
    if (element + 1 == xp->depth)
        return type->base != NULL ? FirstRequired(type->base) : FirstRequired(Content(type));
    for (ZelUint32 i = element + 1; i < xp->depth; ++i)
    {
        const ZelXsdContext *ctx = xp->contexts[i];
        const ZelXsdParticle *p = ctx->particle;
        if (p->kind == ZELXSD_KIND_ELEMENT)
        {
            if (ctx->count < p->minOccurs)
                return p;
            continue;
        }
        if (p->kind != ZELXSD_KIND_SEQUENCE && p->kind != ZELXSD_KIND_ALL)
            continue;  // a choice on the stack has taken its alternative
        for (ZelInt32 c = ctx->childIndex + 1; c >= 0 && (ZelUint32)c < p->childCount; ++c)
        {
            const ZelXsdParticle *r = FirstRequired(p->children[c]);
            if (r != NULL)
                return r;
        }
    }
    return NULL;
}

// Pushes a context for the particle with the top as its parent.
bool Push(ZelXsdParser *xp, const ZelXsdParticle *particle)
{
    if (xp->depth >= ZELXSD_MAX_CONTEXTS)
    {
        SetError(xp, "CtxtConstruct", "Maximum context depth exceeded");
        Failed(xp);
        return false;
    }
    ZelXsdContext *parent = Top(xp);
    ZelXsdContext *ctx = xp->contexts[xp->depth];
    if (ctx == NULL)
    {
        ctx = NewContext(xp);
        if (ctx == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CtxtConstruct", "Error in mem alloc.");
            Failed(xp);
            return false;
        }
        xp->contexts[xp->depth] = ctx;
    }
    ctx->particle = particle;
    ctx->name[0] = '\0';
    ctx->matchedName = ctx->name;
    ctx->childIndex = -1;
    ctx->count = 0;
    EmptyText(ctx);
    ZelVectorClear(ZelVoidPtr)(&ctx->required);
    ctx->parentValue = NULL;
    ctx->value = NULL;
    ctx->item = NULL;
    ctx->target = NULL;
    ctx->finished = 0;
    ctx->basePending = 1;
    ctx->modified = 0;
    ctx->complete = 0;
    ctx->ownsValue = 0;
    // An alternative that is not taken needs none of its own minimum counts.
    // Schemas differ on the content of an element that was taken: some pass
    // over everything below a choice, others (ZELXSD_PARSE_CHOICE_CONTENT_
    // KEEPS_MINIMUMS) make a required child missing before a later one fail
    // there as it does outside.
    if (particle->kind == ZELXSD_KIND_CHOICE)
        ctx->inChoice = 1;
    else if (parent == NULL)
        ctx->inChoice = 0;
    else if ((xp->options & ZELXSD_PARSE_CHOICE_CONTENT_KEEPS_MINIMUMS) != 0 &&
             parent->particle->kind == ZELXSD_KIND_ELEMENT)
        ctx->inChoice = 0;
    else
        ctx->inChoice = parent->inChoice;

    if (particle->create != NULL)
    {
        if (parent != NULL)
        {
            ctx->parentValue = parent->target;
            if (ctx->parentValue == NULL)
            {
                XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CtxtConstruct", "Error in parent ptr calc");
                Failed(xp);
                return false;
            }
        }
        else
        {
            ctx->parentValue = xp->result;
        }
        ctx->value = particle->create(xp->allocator);
        if (ctx->value == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CtxtConstruct", "Error in mem alloc.");
            Failed(xp);
            return false;
        }
        ctx->ownsValue = 1;
        if (particle->createItem != NULL)
        {
            ctx->item = particle->createItem(xp->allocator);
            if (ctx->item == NULL)
            {
                XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CtxtConstruct", "Error in mem alloc.");
                if (particle->destroy != NULL)
                    particle->destroy(ctx->value, xp->allocator);
                ctx->value = NULL;
                ctx->ownsValue = 0;
                Failed(xp);
                return false;
            }
        }
        ctx->target = ComputeTarget(ctx);
    }
    else if (parent != NULL)
    {
        if (particle->kind == ZELXSD_KIND_SEQUENCE && parent->particle->maxOccurs > 1 && parent->item != NULL)
            ctx->value = parent->item;
        else
            ctx->value = parent->value;
        ctx->target = parent->target;
        ctx->parentValue = parent->parentValue;
    }
    ++xp->depth;
    return true;
}

// Pops the top context; with commit, a complete value goes into its parent.
void Pop(ZelXsdParser *xp, bool commit)
{
    ZelXsdContext *ctx = Top(xp);
    if (ctx == NULL)
        return;
    Close(xp, ctx);
    if (commit && xp->state != ZELXSD_STATE_FAILED && ctx->complete)
    {
        if (xp->depth >= 2)
            xp->contexts[xp->depth - 2]->modified = 1;
        if (ctx->particle->commit != NULL && ctx->parentValue != NULL && ctx->value != NULL && ctx->ownsValue)
            ctx->particle->commit(ctx->parentValue, ctx->value);
    }
    if (ctx->ownsValue && ctx->value != NULL && ctx->particle->destroy != NULL)
        ctx->particle->destroy(ctx->value, xp->allocator);
    ctx->value = NULL;
    ctx->ownsValue = 0;
    DestroyItem(xp, ctx);
    ctx->target = NULL;
    if (ctx->text.capacity > kKeptTextCapacity)
    {
        ZelStringReserve(&ctx->text, 80);
    }
    ZelVectorClear(ZelVoidPtr)(&ctx->required);
    --xp->depth;
}

void PopTo(ZelXsdParser *xp, ZelUint32 depth)
{
    while (xp->depth > depth)
        Pop(xp, true);
}

// Matching ---------------------------------------------------------------------------

const ZelXsdParticle *FindElement(ZelXsdParser *xp, const char *name, int *status);
const ZelXsdParticle *TakeFirstOccurrence(ZelXsdParser *xp, ZelXsdContext *ctx, const char *matched, int *status);

// Tries the group's children from index from on; a child that takes the name
// stays pushed (with whatever it pushed) and becomes the group's current
// child, the others are popped again. *refusedAt is the index of a child
// that refused the document (status -1).
const ZelXsdParticle *ScanChildren(ZelXsdParser *xp, ZelXsdContext *group, ZelInt32 from, const char *name,
                                   int *status, ZelInt32 *refusedAt)
{
    const ZelXsdParticle *particle = group->particle;
    bool choice = particle->kind == ZELXSD_KIND_CHOICE;
    for (ZelInt32 i = from; i >= 0 && (ZelUint32)i < particle->childCount; ++i)
    {
        const ZelXsdParticle *child = particle->children != NULL ? particle->children[i] : NULL;
        if (child == NULL)
            continue;
        // An element that cannot take the name is answered without pushing
        // it: the push would create its value only to destroy it again,
        // which for a choice of many bodies costs more than the parse. The
        // answer is the one its own context would give (below the depth
        // limit and with a parent value, where the push could not fail).
        const char *matched = NULL;
        bool answered = false;
        if (child->kind == ZELXSD_KIND_ELEMENT && !IsRaw(child) && xp->depth < ZELXSD_MAX_CONTEXTS &&
            (child->create == NULL || group->target != NULL))
        {
            if (!AnswersTo(child, name, &matched))
            {
                if (child->minOccurs == 0 || group->inChoice)
                    continue;
                xp->missing = child;
                *status = -1;
                *refusedAt = i;
                return NULL;
            }
            answered = child->maxOccurs >= 1;
        }
        ZelUint32 depth = xp->depth;
        if (!Push(xp, child))
        {
            *status = -1;
            return NULL;
        }
        int childStatus = 1;
        // An element that answered above is taken as its own context would
        // take it (its first occurrence, the name already matched).
        const ZelXsdParticle *found = answered ? TakeFirstOccurrence(xp, Top(xp), matched, &childStatus)
                                               : FindElement(xp, name, &childStatus);
        if (found != NULL)
        {
            group->childIndex = i;
            return found;
        }
        PopTo(xp, depth);
        if (xp->state == ZELXSD_STATE_FAILED)
        {
            *status = -1;
            return NULL;
        }
        if (childStatus == -2)
        {
            if (choice)
                continue;
            *status = -1;
            *refusedAt = i;
            return NULL;
        }
        if (childStatus != 1)
        {
            *status = childStatus;
            *refusedAt = i;
            return NULL;
        }
        // A required choice or group not yet seen cannot be passed over
        // when the document keeps every minimum.
        if ((xp->options & ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS) != 0 && !choice && !group->inChoice &&
            i > group->childIndex && child->kind != ZELXSD_KIND_ELEMENT && FirstRequired(child) != NULL)
        {
            xp->missing = FirstRequired(child);
            *status = -1;
            *refusedAt = i;
            return NULL;
        }
    }
    return NULL;
}

// A freshly pushed element context whose particle answered to the name:
// its first occurrence starts and takes the name, as FindElement would
// decide for it.
const ZelXsdParticle *TakeFirstOccurrence(ZelXsdParser *xp, ZelXsdContext *ctx, const char *matched, int *status)
{
    if (!Next(xp, ctx))
    {
        *status = -1;
        return NULL;
    }
    ctx->matchedName = matched;
    return ctx->particle;
}

// Asks the top context for the name. Status: 1 not here (the context may be
// left), -1 the document is refused, -2 a required sequence whose first
// child is missing does not take the name (a choice above tries its next
// alternative; at the top, the level above may still take it).
const ZelXsdParticle *FindElement(ZelXsdParser *xp, const char *name, int *status)
{
    ZelXsdContext *ctx = Top(xp);
    const ZelXsdParticle *particle = ctx->particle;
    switch (particle->kind)
    {
    case ZELXSD_KIND_ELEMENT:
    {
        if (!Next(xp, ctx))
        {
            *status = -1;
            return NULL;
        }
        bool raw = IsRaw(particle);
        const char *matched = NULL;
        if (raw)
            matched = name;
        else if (!AnswersTo(particle, name, &matched))
            matched = NULL;
        if (matched != NULL && ctx->count <= particle->maxOccurs)
        {
            // The schema's names live as long as the tables; a raw
            // element's name is the tokenizer's and is copied.
            if (raw)
            {
                ZelStrLCpy(ctx->name, matched, sizeof ctx->name);
                ctx->matchedName = ctx->name;
            }
            else
            {
                ctx->matchedName = matched;
            }
            return particle;
        }
        --ctx->count;
        if (!Satisfied(ctx))
        {
            *status = -1;
            xp->missing = particle;
        }
        return NULL;
    }
    case ZELXSD_KIND_ALL:
    case ZELXSD_KIND_SEQUENCE:
    case ZELXSD_KIND_CHOICE:
    {
        bool choice = particle->kind == ZELXSD_KIND_CHOICE;
        ZelInt32 startedAt = choice ? -1 : ctx->childIndex;
        ZelUint32 added = 0;
        ZelUint32 base = xp->depth;
        if (choice)
            ctx->childIndex = -1;
        if (choice || ctx->childIndex == -1)
        {
            if (!Next(xp, ctx))
            {
                *status = -1;
                return NULL;
            }
            ++added;
        }
        ZelInt32 refusedAt = -1;
        const ZelXsdParticle *found = ScanChildren(xp, ctx, ctx->childIndex + 1, name, status, &refusedAt);
        if (found == NULL && !choice && startedAt != -1 && *status == 1 && ctx->count < particle->maxOccurs)
        {
            // A repeating sequence starts its next occurrence from its first child.
            if (!Next(xp, ctx))
            {
                *status = -1;
                return NULL;
            }
            ++added;
            ctx->childIndex = -1;
            found = ScanChildren(xp, ctx, 0, name, status, &refusedAt);
        }
        if (found != NULL && ctx->count <= particle->maxOccurs)
            return found;
        PopTo(xp, base);
        ctx->count -= added;
        if (xp->state == ZELXSD_STATE_FAILED)
        {
            *status = -1;
            return NULL;
        }
        if (*status == -1)
        {
            // A required child was passed over; it has said which. When it
            // is the first child the group has not started: an optional
            // group is simply absent, and the level above may take the name.
            if (!choice && refusedAt == 0)
            {
                *status = Satisfied(ctx) ? 1 : -2;
                if (*status == 1)
                    xp->missing = NULL;
            }
            return NULL;
        }
        // Every child passed over is allowed to be absent, so the group may
        // be empty too, whatever its own minimum: the level above goes on.
        return NULL;
    }
    default:
        return NULL;
    }
}

// Pushes the contexts between an element and its first child: the bases of
// a derived type (the innermost base's content is read first), then the
// content model.
bool Descend(ZelXsdParser *xp, ZelXsdContext *element)
{
    const ZelXsdType *type = ResolvedType(element->particle);
    if (type == NULL)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Null Type from Context.");
        return false;
    }
    if (element->basePending)
    {
        element->basePending = 0;
        for (int i = 0; i < kMaxChain && type->base != NULL; ++i)
        {
            const ZelXsdParticle *base = type->base;
            if (!Push(xp, base))
                return false;
            type = ResolvedType(base);
            if (type == NULL)
            {
                XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Null Type from Context.");
                return false;
            }
        }
    }
    const ZelXsdParticle *content = Content(type);
    if (content != NULL && !Push(xp, content))
        return false;
    return true;
}

// The open element whose content the next start tag belongs to: the topmost
// element context still unfinished (0 at the document level, else its depth).
ZelUint32 OpenElementDepth(const ZelXsdParser *xp)
{
    for (ZelUint32 d = xp->depth; d > 0; --d)
    {
        const ZelXsdContext *c = xp->contexts[d - 1];
        if (c->particle->kind == ZELXSD_KIND_ELEMENT && !c->finished)
            return d;
    }
    return 0;
}

bool IsLeftOpen(const ZelXsdParser *xp, ZelUint32 tokenizerDepth)
{
    for (ZelUint32 i = 0; i < xp->leftOpenCount; ++i)
    {
        if (xp->leftOpen[i] == tokenizerDepth)
            return true;
    }
    return false;
}

const ZelXsdSimpleTypeOps *FindOps(const ZelXsdParticle *particle, const ZelXsdSimpleTypeOps **validateOps,
                                   const ZelXsdFacets **facets);

// An element of a complex type whose type still has text operations: its
// end tag marks the occurrence, content or not.
bool CountsWhenEmpty(const ZelXsdParticle *particle)
{
    const ZelXsdType *type = ResolvedType(particle);
    if (type == NULL || IsRaw(particle) || (type->base == NULL && Content(type) == NULL))
        return false;
    const ZelXsdSimpleTypeOps *validateOps;
    const ZelXsdFacets *facets;
    const ZelXsdSimpleTypeOps *ops = FindOps(particle, &validateOps, &facets);
    return ops != NULL && ops->convert != NULL;
}

// The open element (the top context) has no place for the start tag being
// matched: its record is left as it stands, so that the records around it
// can be asked, and its tag is remembered as still open in the document.
// False for the document element, which has no record around it.
bool LeaveOpenElement(ZelXsdParser *xp, ZelUint32 *floor)
{
    if (*floor < 2 || xp->leftOpenCount >= ZELXSD_MAX_CONTEXTS)
        return false;
    // The tokenizer counts the new start tag; its innermost ancestor that is
    // not left already is the top element.
    ZelUint32 tokenizerDepth = xp->tokenizer.depth - 1;
    while (tokenizerDepth > 0 && IsLeftOpen(xp, tokenizerDepth))
        --tokenizerDepth;
    // Its record ends as its end tag would have ended it: where an empty
    // element counts (an entry of its list), one whose content all went to
    // the records around it counts too. Otherwise a required list would be
    // left empty, and the record written back would not read again.
    ZelXsdContext *left = Top(xp);
    if (CountsWhenEmpty(left->particle))
        left->modified = 1;
    Pop(xp, true);
    xp->leftOpen[xp->leftOpenCount++] = tokenizerDepth;
    *floor = OpenElementDepth(xp);
    return true;
}

// An end tag of an element whose record was left: forgotten, true.
bool CloseLeftOpen(ZelXsdParser *xp)
{
    for (ZelUint32 i = 0; i < xp->leftOpenCount; ++i)
    {
        if (xp->leftOpen[i] == xp->tokenizer.depth)
        {
            xp->leftOpen[i] = xp->leftOpen[--xp->leftOpenCount];
            return true;
        }
    }
    return false;
}

// Namespace declarations: names beginning with "xmlns" in any ASCII case.
bool StartsWithXmlns(const ZelString *name)
{
    const char *n = ZelStringCStr(name);
    if (ZelStringLength(name) < 5)
        return false;
    for (int i = 0; i < 5; ++i)
    {
        if (ZelCharToLower(n[i]) != "xmlns"[i])
            return false;
    }
    return true;
}

// Appends text or an attribute value to kept XML, escaped. NUL bytes are
// left out: XML cannot carry them, and the kept text is converted as a
// terminated string, which would cut the XML short at the first one.
bool AppendCaptured(ZelXsdParser *xp, const ZelString *text, ZelString *out)
{
    const char *at = ZelStringCStr(text);
    const char *end = at + ZelStringLength(text);
    const char *nul = (const char *)memchr(at, '\0', (size_t)(end - at));
    if (nul == NULL)
        return ZelXsdWriteEscapedText(text, out) != ZEL_FALSE;
    ZelString piece;
    ZelStringConstructDefault(&piece, xp->allocator);
    bool ok = true;
    while (ok && at < end)
    {
        nul = (const char *)memchr(at, '\0', (size_t)(end - at));
        const char *stop = nul != NULL ? nul : end;
        ok = ZelStringAssignCStrLen(&piece, at, (ZelUint32)(stop - at)) != NULL &&
             ZelXsdWriteEscapedText(&piece, out) != ZEL_FALSE;
        at = stop + 1;
    }
    ZelStringDestruct(&piece);
    return ok;
}

bool AppendRawStartTag(ZelXsdContext *ctx, const ZelString *name)
{
    return ZelStringAppendChar(&ctx->text, '<') != NULL && ZelStringAppend(&ctx->text, name) != NULL;
}

// The invariant of the context stack, checked after every start and end tag
// in debug builds (and in the fuzz targets): each element the tokenizer has
// open, other than those inside raw content, has exactly one unfinished
// element context. closing is 1 while the tokenizer still counts the element
// being closed.
#if !defined(NDEBUG) || defined(ZEL_XSD_CHECK_INVARIANTS)
void CheckInvariants(const ZelXsdParser *xp, ZelUint32 closing)
{
    if (xp->state == ZELXSD_STATE_FAILED)
        return;
    ZelUint32 open = 0;
    for (ZelUint32 d = 0; d < xp->depth; ++d)
    {
        const ZelXsdContext *c = xp->contexts[d];
        if (c->particle->kind == ZELXSD_KIND_ELEMENT && !c->finished)
            ++open;
    }
    ZEL_ASSERT(open + xp->rawDepth + xp->leftOpenCount + closing == xp->tokenizer.depth);
    ZEL_ASSERT(xp->rawMode || xp->rawDepth == 0);
}
#else
inline void CheckInvariants(const ZelXsdParser *, ZelUint32) {}
#endif

// Tokenizer callbacks ---------------------------------------------------------------

ZelBool StartElemHdlr(ZelXmlParser *tokenizer, const ZelString *fullName)
{
    ZelXsdParser *xp = Self(tokenizer);
    bool traced = xp->traceElements != 0;
    int startNumber = TraceNumber(gStartCount, &xp->pendingStarts, traced);
    if (traced)
        ZelLogPrintf(ZEL_LOG_LEVEL_INFO, gCategory, __FILE__, __LINE__, "StartElemHdlr", "%d. Processing B<%s>",
                     startNumber, ZelStringCStr(fullName));
    if (xp->state == ZELXSD_STATE_FAILED)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Start<%s>:Parser already in error.", ZelStringCStr(fullName));
        return ZEL_FALSE;
    }
    const char *name = LocalName(fullName);
    if (traced)
        ZelLogPrintf(ZEL_LOG_LEVEL_INFO, gCategory, __FILE__, __LINE__, "StartElemHdlr", "Converted name = <%s>",
                     name);

    ZelXsdContext *top = Top(xp);
    if (top == NULL)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "%s: NULL context.", "StartElemHdlr");
        SetError(xp, "StartElemHdlr", "Could not find element %s in schema", name);
        Failed(xp);
        return ZEL_FALSE;
    }
    if (xp->rawMode)
    {
        ++xp->rawDepth;
        if (!AppendRawStartTag(top, fullName))
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Error in data conversion to string.");
            Failed(xp);
            return ZEL_FALSE;
        }
        CheckInvariants(xp, 0);
        return ZEL_TRUE;
    }

    xp->missing = NULL;
    ZelUint32 floor = OpenElementDepth(xp);
    if (top->finished && top->particle->kind == ZELXSD_KIND_ELEMENT && top->count > 0 &&
        top->particle->createItem != NULL)
    {
        // A repeated element asked for a further occurrence: the matching
        // below starts it (Next closes and opens it again), so opening it
        // here would make an item only to destroy it. It is reopened as
        // Open would, without the item.
        top->finished = 0;
        top->modified = 0;
        top->basePending = 1;
    }
    else if (top->finished)
    {
        if (!Open(xp, top))
            return ZEL_FALSE;
    }
    else if (top->particle->kind == ZELXSD_KIND_ELEMENT)
    {
        if (!Descend(xp, top))
        {
            if (xp->state != ZELXSD_STATE_FAILED)
                SetError(xp, "StartElemHdlr", "Could not find element %s in schema", name);
            Failed(xp);
            return ZEL_FALSE;
        }
    }

    const ZelXsdParticle *found = NULL;
    // Set once the open element was left: only a catch-all around it may
    // take the name then.
    bool leftElement = false;
    for (;;)
    {
        if (xp->depth == floor)
        {
            // The open element's content model has no place for it.
            if ((xp->options & ZELXSD_PARSE_UNDECLARED_GOES_TO_ENCLOSING_WILDCARD) == 0 ||
                !LeaveOpenElement(xp, &floor))
                break;
            leftElement = true;
            continue;
        }
        int status = 1;
        found = FindElement(xp, name, &status);
        if (found != NULL || status == -1 || xp->state == ZELXSD_STATE_FAILED)
            break;
        // Not here: leave this context for the one below, but never the open
        // element itself; a derived type's own content follows its base's.
        ZelUint32 poppedKind = Top(xp)->particle->kind;
        Pop(xp, true);
        while (xp->depth > floor && Top(xp)->particle->kind == ZELXSD_KIND_BASE)
        {
            Pop(xp, true);
            poppedKind = ZELXSD_KIND_BASE;
        }
        if (xp->depth == 0)
            break;
        // A base whose required first child never came would leave the
        // derived element with base members nobody set: refuse it.
        if (poppedKind == ZELXSD_KIND_BASE && status == -2)
            break;
        if (xp->depth == floor)
        {
            const ZelXsdType *type = ResolvedType(Top(xp)->particle);
            if (poppedKind == ZELXSD_KIND_BASE && type != NULL && type->base != NULL && Content(type) != NULL &&
                !Push(xp, Content(type)))
                break;
        }
    }
    if (found != NULL && leftElement && !IsRaw(found))
        found = NULL;
    if (found == NULL)
    {
        // A parser that failed on its own (no memory, too deep) has said so.
        if (xp->state != ZELXSD_STATE_FAILED)
        {
            if (xp->missing != NULL)
                SetError(xp, "FindElemByName", "Occurrences of %s < %d", ElementName(xp->missing),
                         (int)xp->missing->minOccurs);
            SetError(xp, "StartElemHdlr", "Could not find element %s in schema", name);
        }
        Failed(xp);
        return ZEL_FALSE;
    }

    ZelXsdContext *ctx = Top(xp);
    const ZelXsdType *type = ResolvedType(found);
    if (type == &ZelXsdTypeAnyType && !xp->rawMode)
    {
        xp->rawMode = 1;
        xp->rawDepth = 0;
    }
    if (IsRaw(found))
    {
        if (!AppendRawStartTag(ctx, fullName))
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Error in data conversion to string.");
            Failed(xp);
            return ZEL_FALSE;
        }
    }
    else if (type != NULL)
    {
        for (ZelUint32 i = 0; i < type->attributeCount; ++i)
        {
            const ZelXsdAttribute *a = type->attributes[i];
            if (a != NULL && a->use == ZELXSD_USE_REQUIRED)
            {
                void *attributeName = (void *)a->name;
                if (!ZelVectorPushBack(ZelVoidPtr)(&ctx->required, &attributeName))
                {
                    XSD_LOG(ZEL_LOG_LEVEL_ERROR, "StartElemHdlr", "Error in mem alloc.");
                    Failed(xp);
                    return ZEL_FALSE;
                }
            }
        }
    }
    CheckInvariants(xp, 0);
    return ZEL_TRUE;
}

// True when the top context keeps its markup as text: a wildcard element,
// or any element inside an anyType element.
bool CapturesMarkup(const ZelXsdParser *xp, const ZelXsdContext *top)
{
    return (xp->rawMode && xp->rawDepth > 0) || IsRaw(top->particle);
}

ZelBool AttrHdlr(ZelXmlParser *tokenizer, const ZelString *name, const ZelString *value)
{
    ZelXsdParser *xp = Self(tokenizer);
    bool traced = xp->traceDetails != 0;
    int attributeNumber = TraceNumber(gAttributeCount, &xp->pendingAttributes, traced);
    if (traced)
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, gCategory, __FILE__, __LINE__, "AttrHdlr", "%d. Processing A<%s>=<%s>",
                     attributeNumber, ZelStringCStr(name), ZelStringCStr(value));
    // Kept markup may keep its namespace declarations (on request), so that
    // the kept text still declares the prefixes it uses.
    bool keepDeclaration = (xp->options & ZELXSD_PARSE_RAW_KEEPS_NAMESPACE_DECLARATIONS) != 0 &&
                           xp->state != ZELXSD_STATE_FAILED && Top(xp) != NULL && CapturesMarkup(xp, Top(xp));
    if (StartsWithXmlns(name) && !keepDeclaration)
    {
        if (traced)
            ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, gCategory, __FILE__, __LINE__, "AttrHdlr",
                         "Ignoring the namespcae attr %s=%s", ZelStringCStr(name), ZelStringCStr(value));
        return ZEL_TRUE;
    }
    ZelXsdContext *top = Top(xp);
    if (xp->state == ZELXSD_STATE_FAILED || top == NULL)
    {
        Failed(xp);
        return ZEL_FALSE;
    }
    if (CapturesMarkup(xp, top))
    {
        ZelString *t = &top->text;
        if (ZelStringAppendChar(t, ' ') == NULL || ZelStringAppend(t, name) == NULL ||
            ZelStringAppendCStrLen(t, "=\"", 2) == NULL || !AppendCaptured(xp, value, t) ||
            ZelStringAppendChar(t, '"') == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "AttrHdlr", "Error in data conversion to string.");
            Failed(xp);
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    const ZelXsdType *type = ResolvedType(top->particle);
    const ZelXsdAttribute *attribute = NULL;
    const ZelXsdAttribute *wildcard = NULL;
    const char *attributeName = ZelStringCStr(name);
    for (ZelUint32 i = 0; type != NULL && i < type->attributeCount && attribute == NULL; ++i)
    {
        const ZelXsdAttribute *a = type->attributes[i];
        if (a != NULL && a->name != NULL && SameName(a->name, attributeName))
            attribute = a;
    }
    // Only an undeclared name needs the catch-all (the last one declared).
    for (ZelUint32 i = 0; attribute == NULL && type != NULL && i < type->attributeCount; ++i)
    {
        const ZelXsdAttribute *a = type->attributes[i];
        if (a != NULL && a->name != NULL && SameName(a->name, "unparsedAttr"))
            wildcard = a;
    }
    if (attribute == NULL)
        attribute = wildcard;
    if (attribute == NULL)
    {
        SetError(xp, "AttrHdlr", "Attribute \"%s\" NOT FOUND.", ZelStringCStr(name));
        Failed(xp);
        return ZEL_FALSE;
    }
    if (top->target == NULL || attribute->set == NULL ||
        !attribute->set(top->target, ZelStringCStr(value), xp->allocator))
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "AttrHdlr", "Error in setting XML value");
        Failed(xp);
        return ZEL_FALSE;
    }
    top->modified = 1;
    for (ZelVoidPtr *at = top->required.begin; at != top->required.end; ++at)
    {
        if (SameName((const char *)*at, ZelStringCStr(name)))
        {
            ZelVectorErase(ZelVoidPtr)(&top->required, at);
            break;
        }
    }
    return ZEL_TRUE;
}

ZelBool EndOfStartElemHdlr(ZelXmlParser *tokenizer, const ZelString *name)
{
    ZelXsdParser *xp = Self(tokenizer);
    ZelXsdContext *top = Top(xp);
    if (xp->state == ZELXSD_STATE_FAILED || top == NULL)
    {
        Failed(xp);
        return ZEL_FALSE;
    }
    if (CapturesMarkup(xp, top))
    {
        if (ZelStringAppendChar(&top->text, '>') == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndOfStartElemHdlr", "Error in data conversion to string.");
            Failed(xp);
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    }
    if (ZelVectorSize(ZelVoidPtr)(&top->required) != 0)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndOfStartElemHdlr", "Missing attributes for element <%s>:",
                ZelStringCStr(name));
        for (ZelVoidPtr *at = top->required.begin; at != top->required.end; ++at)
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndOfStartElemHdlr", "  \"%s\"", (const char *)*at);
        Failed(xp);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Traces an element's text. A secret's text (a password, a key) is traced
// masked; at confidentiality level 1 any other text is traced in the log's
// obfuscated form, as the documents read here carry message bodies and
// personal names.
void TraceAppended(ZelXsdParser *xp, const ZelXsdContext *top, const ZelString *text)
{
    const char *name = top->matchedName != NULL ? top->matchedName : "";
    if (ZelIsSecretElementName(name, (ZelUint32)strlen(name)))
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, gCategory, __FILE__, __LINE__, "CharHdlr", "Appended [***]\n");
        return;
    }
    if (ZelLogGetConfidentialityLevel() != 1)
    {
        ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, gCategory, __FILE__, __LINE__, "CharHdlr", "Appended [%s]\n",
                     ZelStringCStr(text));
        return;
    }
    ZelString hidden;
    ZelStringConstructDefault(&hidden, xp->allocator);
    // Without its obfuscated form the text is masked, never shown.
    const char *shown = ZelLogObfuscate(text, &hidden) != NULL ? ZelStringCStr(&hidden) : "***";
    ZelLogPrintf(ZEL_LOG_LEVEL_DEBUG, gCategory, __FILE__, __LINE__, "CharHdlr", "Appended [%s]\n", shown);
    ZelStringDestruct(&hidden);
}

ZelBool CharHdlr(ZelXmlParser *tokenizer, const ZelString *text)
{
    ZelXsdParser *xp = Self(tokenizer);
    // Called before every tag, mostly with nothing collected.
    if (ZelStringLength(text) == 0)
        return ZEL_TRUE;
    ZelXsdContext *top = Top(xp);
    if (top == NULL || top->particle->kind != ZELXSD_KIND_ELEMENT || top->finished)
        return ZEL_TRUE;
    if (xp->traceDetails)
        TraceAppended(xp, top, text);
    // The anyType element's own text may be kept as text; what lies inside
    // its child elements is always kept as XML.
    bool asText = (xp->options & ZELXSD_PARSE_ANYTYPE_TEXT_RESOLVED) != 0 && xp->rawMode && xp->rawDepth == 0 &&
                  !IsRaw(top->particle);
    bool ok = (xp->rawMode || IsRaw(top->particle)) && !asText ? AppendCaptured(xp, text, &top->text)
                                                                : ZelStringAppend(&top->text, text) != NULL;
    if (!ok)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "CharHdlr", "Error in data conversion to string.");
        Failed(xp);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The operations that convert the element's text, and the ones that validate
// it: the first along the type's restriction chain, else the converter's.
const ZelXsdSimpleTypeOps *FindOps(const ZelXsdParticle *particle, const ZelXsdSimpleTypeOps **validateOps,
                                   const ZelXsdFacets **facets)
{
    const ZelXsdType *type = ResolvedType(particle);
    *validateOps = NULL;
    *facets = NULL;
    const ZelXsdType *t = type;
    for (int i = 0; i < kMaxChain && t != NULL; ++i)
    {
        if (t->ops != NULL)
        {
            *validateOps = t->ops;
            *facets = t->facets;
            break;
        }
        if (t->restrictionBase == t)
            break;
        t = t->restrictionBase;
    }
    t = type;
    for (int i = 0; i < kMaxChain && t != NULL; ++i)
    {
        const ZelXsdSimpleTypeOps *ops = NULL;
        const ZelXsdFacets *opsFacets = NULL;
        if (t->ops != NULL)
        {
            ops = t->ops;
            opsFacets = t->facets;
        }
        else if (t->restrictionBase != NULL && t->restrictionBase->ops != NULL)
        {
            ops = t->restrictionBase->ops;
            opsFacets = t->restrictionBase->facets;
        }
        if (ops != NULL)
        {
            if (*validateOps == NULL)
            {
                *validateOps = ops;
                *facets = opsFacets;
            }
            return ops;
        }
        t = t->base != NULL ? ResolvedType(t->base) : NULL;
    }
    return NULL;
}

ZelBool EndElemHdlr(ZelXmlParser *tokenizer, const ZelString *fullName)
{
    ZelXsdParser *xp = Self(tokenizer);
    if (xp->state == ZELXSD_STATE_FAILED)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "End<%s>:Parser is in error.", ZelStringCStr(fullName));
        return ZEL_FALSE;
    }
    bool traced = xp->traceElements != 0;
    int endNumber = TraceNumber(gEndCount, &xp->pendingEnds, traced);
    if (traced)
        ZelLogPrintf(ZEL_LOG_LEVEL_INFO, gCategory, __FILE__, __LINE__, "EndElemHdlr", "%d. Processing E<%s>",
                     endNumber, ZelStringCStr(fullName));

    if (CloseLeftOpen(xp))
    {
        CheckInvariants(xp, 1);
        return ZEL_TRUE;
    }
    if ((xp->options & ZELXSD_PARSE_CONTENT_KEEPS_TRAILING_MINIMUMS) != 0 && !xp->rawMode)
    {
        ZelUint32 element = xp->depth;
        while (element > 0 && !(xp->contexts[element - 1]->particle->kind == ZELXSD_KIND_ELEMENT &&
                                !xp->contexts[element - 1]->finished))
            --element;
        const ZelXsdParticle *missing = element > 0 ? TrailingMissing(xp, element - 1) : NULL;
        if (missing != NULL)
        {
            SetError(xp, "EndElemHdlr", "Occurrences of %s < %d", ElementName(missing), (int)missing->minOccurs);
            Failed(xp);
            return ZEL_FALSE;
        }
    }
    while (xp->depth > 0 && !(Top(xp)->particle->kind == ZELXSD_KIND_ELEMENT && !Top(xp)->finished))
        Pop(xp, true);
    ZelXsdContext *ctx = Top(xp);
    if (ctx == NULL)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "%s: NULL context.", "EndElemHdlr");
        Failed(xp);
        return ZEL_FALSE;
    }

    if (xp->rawMode)
    {
        if (xp->rawDepth > 0)
        {
            --xp->rawDepth;
            if (ZelStringAppendCStrLen(&ctx->text, "</", 2) == NULL || ZelStringAppend(&ctx->text, fullName) == NULL ||
                ZelStringAppendChar(&ctx->text, '>') == NULL)
            {
                XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "Error in data conversion to string.");
                Failed(xp);
                return ZEL_FALSE;
            }
            CheckInvariants(xp, 1);
            return ZEL_TRUE;
        }
        xp->rawMode = 0;
    }
    if (IsRaw(ctx->particle))
    {
        if (ZelStringAppendCStrLen(&ctx->text, "</", 2) == NULL || ZelStringAppend(&ctx->text, fullName) == NULL ||
            ZelStringAppendChar(&ctx->text, '>') == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "Error in data conversion to string.");
            Failed(xp);
            return ZEL_FALSE;
        }
    }

    const ZelXsdSimpleTypeOps *validateOps;
    const ZelXsdFacets *facets;
    const ZelXsdSimpleTypeOps *ops = FindOps(ctx->particle, &validateOps, &facets);
    if (ops != NULL && ops->convert != NULL)
    {
        if (ctx->target == NULL)
        {
            XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "Error in parent ptr calc");
            Failed(xp);
            return ZEL_FALSE;
        }
        ops->convert(ctx->target, ZelStringCStr(&ctx->text));
        if (validateOps->validate != NULL && !validateOps->validate(facets, ctx->target))
        {
            SetError(xp, "EndElemHdlr", "Validation failure for value of %.63s", ctx->matchedName);
            Failed(xp);
            return ZEL_FALSE;
        }
        ctx->modified = 1;
    }
    else
    {
        ctx->complete = 1;
    }

    Close(xp, ctx);
    // A repeating alternative stays open for the occurrences that follow it
    // directly; the choice closes when a later sibling or the parent's end
    // leaves it.
    if (xp->depth >= 2 && xp->contexts[xp->depth - 2]->particle->kind == ZELXSD_KIND_CHOICE &&
        ctx->particle->maxOccurs <= 1)
    {
        Pop(xp, true);
        Close(xp, Top(xp));
    }

    if (xp->depth == 1)
    {
        ZelXsdContext *root = Top(xp);
        if (xp->packetCallback != NULL)
        {
            if (!xp->packetCallback(xp, root->value, xp->packetUserData))
                XSD_LOG(ZEL_LOG_LEVEL_ERROR, "EndElemHdlr", "In packet callback.");
            ZelXsdParserReset(xp);
        }
        else
        {
            if (xp->result != NULL && root->particle->destroy != NULL)
                root->particle->destroy(xp->result, xp->allocator);
            xp->result = root->value;
            root->value = NULL;
            root->ownsValue = 0;
        }
    }
    CheckInvariants(xp, 1);
    return ZEL_TRUE;
}

// Pops every context without committing and forgets a root not taken.
void DropDocument(ZelXsdParser *xp)
{
    xp->rawMode = 0;
    xp->rawDepth = 0;
    xp->leftOpenCount = 0;
    while (xp->depth > 0)
        Pop(xp, false);
    if (xp->result != NULL)
    {
        const ZelXsdParticle *root = xp->schemaRoot != NULL ? *xp->schemaRoot : NULL;
        if (root != NULL && root->destroy != NULL)
            root->destroy(xp->result, xp->allocator);
        xp->result = NULL;
    }
}

bool PushRoot(ZelXsdParser *xp)
{
    const ZelXsdParticle *root = xp->schemaRoot != NULL ? *xp->schemaRoot : NULL;
    if (root == NULL || !Push(xp, root))
        return false;
    Top(xp)->finished = 1;
    return true;
}

}  // namespace

// Interface ------------------------------------------------------------------------------

ZelXsdParser *ZelXsdParserConstruct(ZelXsdParser *parser, const ZelXsdParticle *const *schemaRoot,
                                    ZelAllocator *allocator)
{
    memset(parser, 0, sizeof *parser);
    parser->state = ZELXSD_STATE_READY;
    parser->allocator = allocator;
    parser->schemaRoot = schemaRoot;
    parser->options = 0;
    if (ZelXmlParserConstruct(&parser->tokenizer, 4, parser, allocator) == NULL)
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "ZelXsdParserConstruct", "Error in mem alloc.");
        return NULL;
    }
    ZelXmlParserSetStartElementCallback(&parser->tokenizer, StartElemHdlr);
    ZelXmlParserSetStartTagEndCallback(&parser->tokenizer, EndOfStartElemHdlr);
    ZelXmlParserSetEndElementCallback(&parser->tokenizer, EndElemHdlr);
    ZelXmlParserSetAttributeCallback(&parser->tokenizer, AttrHdlr);
    ZelXmlParserSetCharacterDataCallback(&parser->tokenizer, CharHdlr);
    if (!PushRoot(parser))
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "ZelXsdParserConstruct", "No root element found in schema.");
        parser->state = ZELXSD_STATE_FAILED;
        ZelXsdParserDestruct(parser);
        return NULL;
    }
    return parser;
}

void ZelXsdParserDestruct(ZelXsdParser *parser)
{
    DropDocument(parser);
    for (ZelUint32 i = 0; i < ZELXSD_MAX_CONTEXTS; ++i)
    {
        if (parser->contexts[i] != NULL)
        {
            FreeContext(parser, parser->contexts[i]);
            parser->contexts[i] = NULL;
        }
    }
    ZelXmlParserDestruct(&parser->tokenizer);
}

void ZelXsdParserReset(ZelXsdParser *parser)
{
    parser->state = ZELXSD_STATE_RESETTING;
    DropDocument(parser);
    // The next document's failure is told by its own text alone.
    ZelXmlParserSetError(&parser->tokenizer, "");
    if (!PushRoot(parser))
    {
        ZelXmlParserSetError(&parser->tokenizer, "No root element found in schema.");
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "ZelXsdParserReset", "No root element found in schema.");
        parser->state = ZELXSD_STATE_FAILED;
        return;
    }
    parser->state = ZELXSD_STATE_READY;
}

void ZelXsdParserSetPacketCallback(ZelXsdParser *parser, ZelXsdPacketCallback callback, void *userData)
{
    parser->packetCallback = callback;
    parser->packetUserData = userData;
}

ZelBool ZelXsdParserParse(ZelXsdParser *parser, ZelXmlReader *reader)
{
    if (parser->state != ZELXSD_STATE_READY)
    {
        ZelXsdParserReset(parser);
        if (parser->state != ZELXSD_STATE_READY)
            return ZEL_FALSE;
    }
    // Asked once per call rather than at every element: the traces of one
    // call follow the levels as they stood when it started.
    parser->traceElements = ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, gCategory) != ZEL_FALSE;
    parser->traceDetails = ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, gCategory) != ZEL_FALSE;
    ZelBool parsed = ZelXmlParserParse(&parser->tokenizer, reader);
    PublishTraceCounts(parser);
    if (!parsed)
    {
        parser->state = ZELXSD_STATE_FAILED;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void *ZelXsdParseBuffer(const char *text, ZelUint32 length, const ZelXsdParticle *const *schemaRoot,
                        ZelAllocator *allocator)
{
    return ZelXsdParseBufferWithOptions(text, length, schemaRoot, allocator, 0);
}

namespace {

// The parser each thread keeps for the buffers it parses with the default
// allocator. Building a parser and taking it down again (the tokenizer's
// buffers and element stack, a context for every level) made about as many
// blocks as a small document's values, for every message; the kept one is
// only reset. It leaves its slot while in use, so a parse that starts
// inside another builds its own. It serves only while the default allocator
// is the heap's, which it was built with: whoever puts other functions in
// the default allocator for a while gets parsers of its own meanwhile.
struct KeptParser
{
    enum State
    {
        kNone,  // not built on this thread
        kIdle,  // built and in the slot
        kBusy   // parsing
    };
    ZelXsdParser parser;
    State state;
};

bool IsHeapDefault(const ZelAllocator *allocator);

// The thread's slot holds only a pointer: a library loaded into a running
// program gets little thread-local room, and the parser is large. The
// parser itself lives in the heap from the thread's first buffer parse on.
struct KeptParserSlot
{
    KeptParser *kept = nullptr;
    ~KeptParserSlot()
    {
        if (kept == nullptr)
            return;
        // A thread that ends while other functions stand in the default
        // allocator leaves its parser: its blocks are not theirs to free.
        if (kept->state == KeptParser::kIdle && IsHeapDefault(kept->parser.allocator))
            ZelXsdParserDestruct(&kept->parser);
        free(kept);
        kept = nullptr;
    }
};

thread_local KeptParserSlot tKeptParser;

// Whether allocator is the default one holding the heap's functions.
bool IsHeapDefault(const ZelAllocator *allocator)
{
    static const ZelAllocator heap = [] {
        ZelAllocator a;
        ZelMallocAllocatorConstruct(&a);
        return a;
    }();
    return allocator == ZelAllocatorGetDefault() && allocator->allocate == heap.allocate &&
           allocator->free == heap.free && allocator->userData == heap.userData;
}

// The kept parser, set up for a document of schemaRoot as a newly built one
// would be; null when it is in use or another allocator is asked for, and
// null with *failed set when a parser cannot be built (logged).
ZelXsdParser *TakeKeptParser(const ZelXsdParticle *const *schemaRoot, ZelAllocator *allocator, bool *failed)
{
    *failed = false;
    if (!IsHeapDefault(allocator))
        return NULL;
    KeptParserSlot &slot = tKeptParser;
    if (slot.kept == NULL)
    {
        slot.kept = (KeptParser *)malloc(sizeof(KeptParser));
        if (slot.kept == NULL)
            return NULL;
        slot.kept->state = KeptParser::kNone;
    }
    KeptParser &kept = *slot.kept;
    if (kept.state == KeptParser::kBusy)
        return NULL;
    ZelXsdParser *p = &kept.parser;
    if (kept.state == KeptParser::kNone)
    {
        if (ZelXsdParserConstruct(p, schemaRoot, allocator) == NULL)
        {
            *failed = true;
            return NULL;
        }
        kept.state = KeptParser::kBusy;
        return p;
    }
    kept.state = KeptParser::kBusy;
    p->schemaRoot = schemaRoot;
    p->options = 0;
    p->missing = NULL;
    ZelXmlParserReset(&p->tokenizer);
    ZelXmlParserSetError(&p->tokenizer, "");
    p->state = ZELXSD_STATE_READY;
    if (!PushRoot(p))
    {
        XSD_LOG(ZEL_LOG_LEVEL_ERROR, "ZelXsdParserConstruct", "No root element found in schema.");
        ZelXsdParserDestruct(p);
        kept.state = KeptParser::kNone;
        *failed = true;
        return NULL;
    }
    return p;
}

// Puts the kept parser back once its document is taken or dropped.
void PutBackKeptParser(ZelXsdParser *p)
{
    // Every context popped has had a large text cut back (Pop), and the
    // tokenizer's buffers are held to its limits: what stays is small.
    DropDocument(p);
    tKeptParser.kept->state = KeptParser::kIdle;
}

}  // namespace

void *ZelXsdParseBufferWithOptions(const char *text, ZelUint32 length, const ZelXsdParticle *const *schemaRoot,
                                   ZelAllocator *allocator, ZelUint32 options)
{
    if (text == NULL || allocator == NULL)
        return NULL;
    ZelXsdParser own;
    bool failed = false;
    ZelXsdParser *parser = TakeKeptParser(schemaRoot, allocator, &failed);
    if (failed)
        return NULL;
    bool kept = parser != NULL;
    if (!kept)
    {
        if (ZelXsdParserConstruct(&own, schemaRoot, allocator) == NULL)
            return NULL;
        parser = &own;
    }
    parser->options = options;
    ZelXmlBufferReader reader;
    void *result = NULL;
    if (ZelXsdParserParse(parser, ZelXmlBufferReaderConstruct(&reader, text, length, ZEL_TRUE)))
    {
        result = parser->result;
        parser->result = NULL;
    }
    if (kept)
        PutBackKeptParser(parser);
    else
        ZelXsdParserDestruct(parser);
    return result;
}

void *ZelXsdParseCStr(const char *text, const ZelXsdParticle *const *schemaRoot, ZelAllocator *allocator)
{
    if (text == NULL)
        return NULL;
    return ZelXsdParseBuffer(text, (ZelUint32)strlen(text), schemaRoot, allocator);
}

// Module -----------------------------------------------------------------------------------

static ZelBool RegisterCategory(void)
{
    // Registered at every start: after a restart of the log the old index may
    // be another category's.
    gCategory = ZelLogRegisterCategory("ZelXsdParser", "XSD Parser");
    return ZEL_TRUE;
}

static const ZelInitTablePair kInitTable[] = {
    {RegisterCategory, NULL},
};

static ZelInt32 gInitCount = 0;

ZelBool ZelXsdParserInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}

void ZelXsdParserUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kInitTable, ZEL_ARRAY_SIZE(kInitTable), &gInitCount);
}
