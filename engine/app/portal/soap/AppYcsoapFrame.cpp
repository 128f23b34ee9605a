/*
 * Writes SOAP request text and runs the exchange that the portal operations share: build the
 * request, send it, then read a 200 reply or take the fault out of any other one.
 * AppYcsoapRunOperation drives this through the function pointers of an operation description and
 * reports through its return value and the header at the start of the record. Builders append
 * through AppYcsoapRequestWriter and test ok() once at the end, while readers parse through
 * AppYcsoapReadReply.
 */
#include "AppYcsoapFrame.h"

#include <stdio.h>
#include <string.h>

// Request texts -----------------------------------------------------------------------

const char *AppYcsoapClientTypeLetter(ZelUint32 clientType)
{
    // The position in the array is the client type, so inserting or reordering letters changes
    // what is sent for every type after that point.
    static const char *const kLetters[] = {"M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I"};
    return clientType < sizeof kLetters / sizeof kLetters[0] ? kLetters[clientType] : nullptr;
}

void BuildSoapEnvelopeStart(const char *prefix, const char *nameSpace, const char *namespaceVersion,
                            char buffer[APP_YCSOAP_ENVELOPE_SIZE])
{
    // A null and an empty version both leave the namespace as given, without a trailing slash.
    // Namespace "N" with version "v2" becomes "N/v2". The whole tag must fit in 511 characters, or
    // snprintf cuts its end.
    bool versioned = namespaceVersion != nullptr && namespaceVersion[0] != '\0';
    snprintf(buffer, APP_YCSOAP_ENVELOPE_SIZE,
             "<soapenv:Envelope xmlns:soapenv=\"" APP_YCSOAP_ENVELOPE_NAMESPACE "\" xmlns:%s=\"%s%s%s\">", prefix,
             nameSpace, versioned ? "/" : "", versioned ? namespaceVersion : "");
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::Raw(const char *raw)
{
    // Once ok_ is false the append is skipped, so nothing is added after a gap and a long chain of
    // calls needs no checks in between.
    ok_ = ok_ && ZelStringAppendCStr(text_, raw) != nullptr;
    return *this;
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::Line(const char *line)
{
    return Raw(line).Raw("\n");
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::Escaped(const char *value)
{
    if (value == nullptr)
        return *this;
    const char *run = value;
    // Plain characters only move c forward; the pending run is appended in one piece when a
    // special character or the terminator is reached. For a&b, the ampersand flushes "a" and adds
    // its entity, run moves to "b", and the terminator flushes "b". The loop also ends as soon as
    // an append fails.
    for (const char *c = value; ok_; ++c)
    {
        const char *entity = nullptr;
        switch (*c)
        {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        // The terminator gets an empty replacement, so the last run is flushed by the same code as
        // the others.
        case '\0': entity = ""; break;
        default: continue;
        }
        ok_ = ZelStringAppendCStrLen(text_, run, (ZelUint32)(c - run)) != nullptr;
        Raw(entity);
        if (*c == '\0')
            break;
        run = c + 1;
    }
    return *this;
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::Child(int blanks, const char *prefix, const char *name,
                                                      const char *value)
{
    for (int i = 0; i < blanks; i++)
        Raw(" ");
    // Prefix and name are written as they are; only the value is escaped. A null value still gives
    // the element, with empty content.
    Raw("<").Raw(prefix).Raw(":").Raw(name).Raw(">");
    Escaped(value);
    return Raw("</").Raw(prefix).Raw(":").Raw(name).Raw(">\n");
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::ChildUnsigned(int blanks, const char *prefix, const char *name,
                                                              ZelUint32 value)
{
    // The largest 32-bit value, 4294967295, takes 10 digits and a terminator, so 16 bytes are
    // enough.
    char digits[16];
    snprintf(digits, sizeof digits, "%u", value);
    return Child(blanks, prefix, name, digits);
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::Start(const char *envelope, bool header)
{
    Line(APP_YCSOAP_XML_DECLARATION).Line(envelope);
    if (header)
        Line(APP_YCSOAP_HEADER);
    return Line(APP_YCSOAP_BODY_START);
}

AppYcsoapRequestWriter &AppYcsoapRequestWriter::End(int blanks, const char *requestEndTag)
{
    for (int i = 0; i < blanks; i++)
        Raw(" ");
    return Line(requestEndTag).Line(APP_YCSOAP_BODY_END).Line(APP_YCSOAP_ENVELOPE_END);
}

// Reading ------------------------------------------------------------------------------

const YcsoapResponses *AppYcsoapReadReply(const char *reply, ZelAllocator *allocator, const char *reader,
                                          YcsoapResponseBody **body)
{
    if (!ParseResponse(reply, allocator, body))
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, reader, "ParseResponse() returned error!");
        return nullptr;
    }
    // The caller must delete *body, and only after it has finished with the returned pointer, as
    // ReadAlternative does after its copy step.
    return YcsoapResponseBodyGetBody(*body);
}

// The frame ----------------------------------------------------------------------------

namespace {

void SetFault(AppYcsoapRecordHeader *header, ZelInt32 code) { header->faultCode = code; }

// Refines the fault code that the caller has already set. With no scheme, an unparsable reply or a
// missing fault text, that earlier code stays in place.
void ReadFault(const AppYcsoapOperation *operation, AppYcsoapRequestContext *context, AppYcsoapRecordHeader *header,
               const ZelString *reply)
{
    if (operation->faultScheme == APP_YCSOAP_FAULT_SCHEME_NONE)
        return;
    YcsoapResponseBody *body = nullptr;
    if (!ParseResponse(ZelStringCStr(reply), context->allocator, &body))
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, operation->name, "ParseResponse() returned error!");
        return;
    }
    if (operation->faultScheme == APP_YCSOAP_FAULT_SCHEME_TEXT)
    {
        const char *text = YcsoapFaultResponseParamGetFaultstringCStr(YcsoapResponsesGetFault(
            YcsoapResponseBodyGetBody(body)));
        if (text != nullptr)
            GetResultFromFaultString(text, &header->faultCode);
    }
    else
    {
        ParseFaultResponse(&header->faultKind, &header->faultCode, body);
    }
    YcsoapResponseBodyDelete(body);
}

}  // namespace

ZelInt32 AppYcsoapRunOperation(const AppYcsoapOperation *operation, AppYcsoapRequestContext *context, void *record,
                               const void *argument)
{
    // This cast relies on the header being the first member of every record type passed in.
    AppYcsoapRecordHeader *header = (AppYcsoapRecordHeader *)record;
    const AppYcsoapFaultUse use = operation->faultUse;
    const bool everyStep = use == APP_YCSOAP_FAULT_USE_EVERY_STEP;
    const bool onRead = everyStep || use == APP_YCSOAP_FAULT_USE_READ_AND_HTTP;
    if (use == APP_YCSOAP_FAULT_USE_ENTRY)
        SetFault(header, APP_YCSOAP_FAULT_NONE);
    ZelString request, reply, redirect;
    bool made = ZelStringConstructDefault(&request, context->allocator) != nullptr;
    // The test of made comes last so that each constructor runs even after an earlier failure; all
    // three strings are destructed at the end whatever happened.
    made = ZelStringConstructDefault(&reply, context->allocator) != nullptr && made;
    made = ZelStringConstructDefault(&redirect, context->allocator) != nullptr && made;
    ZelInt32 outcome;
    if (!made)
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, operation->name, "ZelStringConstructDefault() returned error!");
        if (everyStep)
            SetFault(header, APP_YCSOAP_FAULT_FAILURE);
        outcome = APP_YCSOAP_RESULT_NOT_SENT;
    }
    else if (!operation->build(context, record, argument, &request))
    {
        AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, operation->name, "%s() returned error!", operation->builderName);
        if (everyStep)
            SetFault(header, APP_YCSOAP_FAULT_FAILURE);
        outcome = APP_YCSOAP_RESULT_NOT_SENT;
    }
    else
    {
        ZelInt32 status = 0;
        ZelInt32 result = DoSoapRequest(context, operation->soapAction, &request, &reply, &status, &redirect);
        // Both values are stored before the outcome is judged, so a failed exchange shows them
        // too. When nothing was sent they keep what the record held before.
        header->result = result;
        header->httpStatus = status;
        if (result != 0)
        {
            // No complete exchange: a failure for every operation that
            // reports one, except those that report only the portal's own
            // HTTP errors.
            if (use != APP_YCSOAP_FAULT_USE_NONE && use != APP_YCSOAP_FAULT_USE_HTTP_ONLY)
                SetFault(header, APP_YCSOAP_FAULT_FAILURE);
            // An HTTP status, when there is one, is more telling than the send result: status 502
            // returns 502, while status 0 returns result.
            outcome = status != 0 ? status : result;
        }
        else if (status == 200)
        {
            if (operation->read(context, record, ZelStringCStr(&reply)))
            {
                if (onRead)
                    SetFault(header, APP_YCSOAP_FAULT_NONE);
                outcome = 0;
            }
            else
            {
                if (operation->versionCheckTexts)
                {
                    char head[96];
                    snprintf(head, sizeof head, "%s() cannot parse response: \n", operation->readerName);
                    AppYcsoapLogMasked(ZEL_LOG_LEVEL_ERROR, operation->name, head, ZelStringCStr(&reply), "");
                }
                else
                {
                    AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, operation->name, "%s() returned error!",
                                 operation->readerName);
                }
                if (onRead)
                    SetFault(header, APP_YCSOAP_FAULT_FAILURE);
                outcome = APP_YCSOAP_RESULT_BAD_REPLY;
            }
        }
        else
        {
            // The send itself gave 0 here, so the result is replaced to mark the failure;
            // httpStatus keeps the actual number.
            header->result = APP_YCSOAP_RESULT_HTTP_ERROR;
            AppYcsoapLog(ZEL_LOG_LEVEL_ERROR, operation->name,
                         operation->versionCheckTexts ? "DoSoapRequest() returned HTTP code %i "
                                                      : "DoSoapRequest() returned HTTP code %i !",
                         status);
            if (operation->httpError != nullptr)
                operation->httpError(record, status, &redirect);
            // The general failure code has to be set before ReadFault, which may replace it with
            // the portal's own code. In the other order the exact code would be lost.
            if (use != APP_YCSOAP_FAULT_USE_NONE)
                SetFault(header, APP_YCSOAP_FAULT_FAILURE);
            ReadFault(operation, context, header, &reply);
            outcome = status;
        }
    }
    ZelStringDestruct(&request);
    ZelStringDestruct(&reply);
    ZelStringDestruct(&redirect);
    return outcome;
}
