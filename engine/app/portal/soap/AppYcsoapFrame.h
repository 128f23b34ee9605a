// What the portal operations share inside the client: the request text
// writer (fixed lines, escaped values, the envelope start tags, the client
// type letters), the operation frame that sends a request and reads its
// reply or fault, and the client's log call that names the writing function.
#ifndef APP_YCSOAP_FRAME_H
#define APP_YCSOAP_FRAME_H

#include <stdio.h>
#include <string.h>

#include "AppYcsoapClient.h"

// The namespaces of the portal's published interface: the portal host's
// paths and the web-services host's paths.
#define APP_YCSOAP_ENVELOPE_NAMESPACE "http://schemas.xmlsoap.org/soap/envelope/"

#define APP_YCSOAP_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
#define APP_YCSOAP_BODY_START "<soapenv:Body>"
#define APP_YCSOAP_BODY_END "</soapenv:Body>"
#define APP_YCSOAP_ENVELOPE_END "</soapenv:Envelope>"
#define APP_YCSOAP_HEADER "<soapenv:Header/>"

// The size of the buffer BuildSoapEnvelopeStart writes.
#define APP_YCSOAP_ENVELOPE_SIZE 512

void AppYcsoapLog(ZelLogLevel level, const char *function, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Logs "<head><text>" at level with the secret elements' contents of text
// shown as "***".
void AppYcsoapLogMasked(ZelLogLevel level, const char *function, const char *head, const char *text,
                        const char *tail);

// The client type's letter ("M" for 0 ... "I" for 10), or null beyond 10.
const char *AppYcsoapClientTypeLetter(ZelUint32 clientType);
// The fixed envelope start tag with the given prefix and namespace; with a
// namespace version, the namespace gets "/" and the version appended.
void BuildSoapEnvelopeStart(const char *prefix, const char *nameSpace, const char *namespaceVersion,
                            char buffer[APP_YCSOAP_ENVELOPE_SIZE]);

// Appends fixed texts and escaped values to a request text; the first
// failure sticks and makes ok() false.
class AppYcsoapRequestWriter
{
public:
    explicit AppYcsoapRequestWriter(ZelString *text) : text_(text) {}
    // text followed by a line feed.
    AppYcsoapRequestWriter &Line(const char *line);
    AppYcsoapRequestWriter &Raw(const char *raw);
    // value with &, <, >, " and ' escaped.
    AppYcsoapRequestWriter &Escaped(const char *value);
    // blanks, <prefix:name>, the escaped value, </prefix:name>, line feed.
    AppYcsoapRequestWriter &Child(int blanks, const char *prefix, const char *name, const char *value);
    AppYcsoapRequestWriter &ChildUnsigned(int blanks, const char *prefix, const char *name, ZelUint32 value);
    // The declaration, the envelope start tag, the Header line when asked,
    // and the Body start tag.
    AppYcsoapRequestWriter &Start(const char *envelope, bool header = false);
    // The request element's end tag after blanks, then the Body and
    // Envelope end tags.
    AppYcsoapRequestWriter &End(int blanks, const char *requestEndTag);
    bool ok() const { return ok_; }

private:
    ZelString *text_;
    bool ok_ = true;
};

// How an operation sets its fault code (the record header's faultCode).
typedef enum AppYcsoapFaultUse
{
    APP_YCSOAP_FAULT_USE_NONE,         // never
    APP_YCSOAP_FAULT_USE_EVERY_STEP,   // 1001 at every failure, 1000 on success
    APP_YCSOAP_FAULT_USE_HTTP_ONLY,    // only after a status other than 200
    APP_YCSOAP_FAULT_USE_READ_AND_HTTP,// 1000 after a good reply, 1001 after a bad one or a status other than 200
    APP_YCSOAP_FAULT_USE_ENTRY,        // 1000 on entry, 1001 after a status other than 200
} AppYcsoapFaultUse;

typedef enum AppYcsoapFaultScheme
{
    APP_YCSOAP_FAULT_SCHEME_NONE,
    APP_YCSOAP_FAULT_SCHEME_TEXT,
    APP_YCSOAP_FAULT_SCHEME_DETAIL,
} AppYcsoapFaultScheme;

// One operation's description for the frame.
typedef struct AppYcsoapOperation
{
    const char *name;         // AppYcsoap<Operation>, in log lines
    const char *soapAction;
    const char *builderName;  // in "...() returned error!"
    const char *readerName;
    AppYcsoapFaultScheme faultScheme;
    AppYcsoapFaultUse faultUse;
    // Builds the request text from the record and the operation's extra
    // argument; false on failure.
    ZelBool (*build)(const AppYcsoapRequestContext *context, const void *record, const void *argument,
                     ZelString *request);
    // Reads a status-200 reply into the record; false when it is not the
    // expected one.
    ZelBool (*read)(AppYcsoapRequestContext *context, void *record, const char *reply);
    // Optional: called after a status other than 200, before the fault is
    // read, with the redirect URL the send reported.
    void (*httpError)(void *record, ZelInt32 status, const ZelString *redirect);
    // The version checks' own texts: the reader failure with the reply
    // ("... cannot parse response: \n%s") and the HTTP error line without "!".
    bool versionCheckTexts;
} AppYcsoapOperation;

// Runs the operation's frame over record, whose first member is the header.
ZelInt32 AppYcsoapRunOperation(const AppYcsoapOperation *operation, AppYcsoapRequestContext *context, void *record,
                               const void *argument = nullptr);

// Reads reply into a body and returns its Responses choice; logs the
// reader's failures under reader. Null on failure (*body then null).
const YcsoapResponses *AppYcsoapReadReply(const char *reply, ZelAllocator *allocator, const char *reader,
                                          YcsoapResponseBody **body);

// A bounded copy of a C text (null gives ""), cut at size - 1 characters.
void AppYcsoapCopy(char *to, size_t size, const char *from);


// Helpers the operations' builders and readers share.
namespace ycsoapframe {

inline bool Given(const char *text) { return text != nullptr && text[0] != '\0'; }

inline void VersionedStart(AppYcsoapRequestWriter &w, const AppYcsoapRequestContext *context, const char *prefix,
                    const char *nameSpace, bool header = false)
{
    char envelope[APP_YCSOAP_ENVELOPE_SIZE];
    BuildSoapEnvelopeStart(prefix, nameSpace, context->namespaceVersion, envelope);
    w.Start(envelope, header);
}

inline void FixedStart(AppYcsoapRequestWriter &w, const char *prefix, const char *nameSpace, bool header = false)
{
    char envelope[APP_YCSOAP_ENVELOPE_SIZE];
    BuildSoapEnvelopeStart(prefix, nameSpace, nullptr, envelope);
    w.Start(envelope, header);
}

// "<prefix:name>" or "</prefix:name>".
struct Tag
{
    Tag(const char *prefix, const char *name, bool end) { snprintf(text, sizeof text, "<%s%s:%s>", end ? "/" : "", prefix, name); }
    char text[96];
};

// Reading helpers ------------------------------------------------------------------

// The text of an optional element copied when present; true when it was.
template <size_t N>
bool CopyPresent(char (&to)[N], const char *from, size_t limit = N - 1)
{
    if (from == nullptr)
        return false;
    AppYcsoapCopy(to, limit + 1 < N ? limit + 1 : N, from);
    return true;
}

inline ZelUint8 IsOk(const char *text) { return text != nullptr && strcmp(text, "OK") == 0 ? 1 : 0; }

// Runs body through the reader's steps: the reply read, the alternative
// taken with its getter (logged under getterName when missing), the copy,
// the body freed.
template <class Alternative, class Copy>
ZelBool ReadAlternative(AppYcsoapRequestContext *context, const char *reply, const char *reader,
                        Alternative *(*getter)(const YcsoapResponses *), const char *getterName, Copy copy)
{
    YcsoapResponseBody *body = nullptr;
    const YcsoapResponses *responses = AppYcsoapReadReply(reply, context->allocator, reader, &body);
    if (responses == nullptr)
        return ZEL_FALSE;
    const Alternative *alternative = getter(responses);
    bool ok = false;
    if (alternative == nullptr)
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, reader, "%s() returned error!", getterName);
    else
        ok = copy(alternative);
    YcsoapResponseBodyDelete(body);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// The reply's OK text must be exactly "OK".
template <class Param>
ZelBool ReadOk(AppYcsoapRequestContext *c, const char *reply, const char *reader, Param *(*getter)(const YcsoapResponses *),
               const char *getterName, const char *(*ok)(const Param *))
{
    return ReadAlternative(c, reply, reader, getter, getterName, [reader, ok](const Param *a) {
        if (IsOk(ok(a)))
            return true;
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, reader, "OK element is not \"OK\"!");
        return false;
    });
}

}  // namespace ycsoapframe

#endif  // APP_YCSOAP_FRAME_H
