// The HTTP stack plug-in interface through which the portal client posts
// every SOAP request and download: a stack object makes sessions, and a
// session sends one request and fills a response. The one implementation is
// ZelWinHttpStack (over libcurl).
//
// Ownership: the client creates the stack once and gives it back through its
// allocator at shut-down; a session, its property map and its response
// belong to the one request thread that made them. Sends of different
// sessions run on any threads at once.
#ifndef ZEL_HTTP_STACK_H
#define ZEL_HTTP_STACK_H

#include "ZelHttpPropertyMap.h"
#include "ZelString.h"

// What one send leaves for the caller.
typedef struct ZelHttpResponse
{
    ZelString body;         // the reply is appended
    ZelString redirectUrl;  // the Location of a 302
    ZelInt32 httpStatus;    // the reply's status, or 408, 401, 406, 407 made up
    ZelInt32 pluginResult;  // 0 once a reply was read whole, -1 before; 58, 60 for certificate failures
} ZelHttpResponse;

// Empty texts, status 0 and result 0; null when a text cannot be made.
ZelHttpResponse *ZelHttpResponseConstruct(ZelHttpResponse *response, ZelAllocator *allocator);
void ZelHttpResponseDestruct(ZelHttpResponse *response);

typedef struct ZelHttpSession ZelHttpSession;

// The session operations in slot order.
typedef struct ZelHttpSessionOperations
{
    ZelBool (*slot0)(ZelHttpSession *session);  // answers true
    void (*slot1)(ZelHttpSession *session);     // does nothing
    // One request; true only for a whole 200 reply. response is filled in
    // every case.
    ZelBool (*sendRequest)(ZelHttpSession *session, const ZelString *body, ZelHttpPropertyMap *properties,
                           ZelHttpResponse *response);
} ZelHttpSessionOperations;

struct ZelHttpSession
{
    const ZelHttpSessionOperations *operations;
    ZelString url;
    ZelAllocator *allocator;  // holds the session and its URL
};

typedef struct ZelHttpStack ZelHttpStack;

typedef struct ZelHttpStackOperations
{
    // A session for url (absent counts as empty) from allocator; null when
    // the allocation fails.
    ZelHttpSession *(*sessionCreate)(ZelHttpStack *stack, const ZelString *url, ZelAllocator *allocator);
} ZelHttpStackOperations;

struct ZelHttpStack
{
    const ZelHttpStackOperations *operations;
    ZelAllocator *allocator;  // holds the stack object
};

#endif  // ZEL_HTTP_STACK_H
