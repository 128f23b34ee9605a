#include "ZelCsEpmpMessage.h"

#include "ZelAllocator.h"
#include "ZelLog.h"

namespace {

ZelAllocator *Process()
{
    return ZelAllocatorGetDefault();
}

void Error(const char *fn, const char *step)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(), "%s failed - %s failed.", fn, step);
}

void Missing(const char *fn)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(), "%s failed - required parameters missing.", fn);
}

void WrongType(const char *fn)
{
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(), "%s failed - wrong message type.", fn);
}

#define EPMP_DEBUG(...) ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, ZelCsEpmpGetLogCategory(), __VA_ARGS__)

// A string or data buffer counts as given when it has content.
bool Has(const ZelString *s)
{
    return s != NULL && ZelStringLength(s) > 0;
}

bool Has(const ZelDataBuffer *b)
{
    return b != NULL && ZelDataBufferGetLength(b) > 0;
}

const char *Show(const ZelString *s)
{
    return Has(s) ? ZelStringCStr(s) : "NULL";
}

const char *Show(const ZelDataBuffer *b)
{
    return Has(b) ? "Yes" : "No";
}

// One step of a build: runs only while the earlier steps succeeded; a step
// whose operation answers null logs itself under the operation's name.
#define EPMP_STEP(op, ...)                   \
    do                                       \
    {                                        \
        if (ok && op(__VA_ARGS__) == NULL)   \
        {                                    \
            Error(fn, #op);                  \
            ok = false;                      \
        }                                    \
    } while (0)

// The four message categories differ only in their binding types and in how
// their failure records name the binding steps.
struct CommandCategory
{
    typedef ZelCsEpmpParserCommand Choice;
    typedef ZelCsEpmpParserCommands List;
    static constexpr const char *fn = "EpmpCommandConstruct";
    static constexpr const char *listStep = "EpmpParserCommandsConstruct";
    static constexpr const char *contentStep = "ZelCsEpmpParserContentConstructCommand";
    static constexpr const char *messageStep = "ZelCsEpmpParserMessageConstructWithString_";
    static constexpr const char *encodeStep = "ZelCsEpmpParserMessageEncodeRoot";
    static List *ListConstruct(List *o, const Choice *c) { return ZelCsEpmpParserCommandsConstruct(o, c, Process()); }
    static void ListDestruct(List *o) { ZelCsEpmpParserCommandsDestruct(o); }
    static ZelCsEpmpParserContent *ContentConstruct(ZelCsEpmpParserContent *o, const List *l)
    {
        return ZelCsEpmpParserContentConstructCommand(o, l, Process());
    }
    static void ChoiceDestruct(Choice *o) { ZelCsEpmpParserCommandDestruct(o); }
};

struct ResponseCategory
{
    typedef ZelCsEpmpParserResponse Choice;
    typedef ZelCsEpmpParserResponses List;
    static constexpr const char *fn = "EpmpResponseConstruct";
    static constexpr const char *listStep = "ZelCsEpmpParserResponsesConstruct";
    static constexpr const char *contentStep = "ZelCsEpmpParserContentConstructResponse";
    static constexpr const char *messageStep = "ZelCsEpmpParserMessageConstructWithString_";
    static constexpr const char *encodeStep = "ZelCsEpmpParserMessageEncodeRoot";
    static List *ListConstruct(List *o, const Choice *c) { return ZelCsEpmpParserResponsesConstruct(o, c, Process()); }
    static void ListDestruct(List *o) { ZelCsEpmpParserResponsesDestruct(o); }
    static ZelCsEpmpParserContent *ContentConstruct(ZelCsEpmpParserContent *o, const List *l)
    {
        return ZelCsEpmpParserContentConstructResponse(o, l, Process());
    }
    static void ChoiceDestruct(Choice *o) { ZelCsEpmpParserResponseDestruct(o); }
};

struct NotificationCategory
{
    typedef ZelCsEpmpParserNotification Choice;
    typedef ZelCsEpmpParserNotifications List;
    static constexpr const char *fn = "EpmpNotificationConstruct";
    static constexpr const char *listStep = "EpmpParserNotificationsConstruct";
    static constexpr const char *contentStep = "EpmpParserContentConstructNotification";
    static constexpr const char *messageStep = "EpmpParserMessageConstructWithString_";
    static constexpr const char *encodeStep = "EpmpParserMessageEncodeRoot";
    static List *ListConstruct(List *o, const Choice *c)
    {
        return ZelCsEpmpParserNotificationsConstruct(o, c, Process());
    }
    static void ListDestruct(List *o) { ZelCsEpmpParserNotificationsDestruct(o); }
    static ZelCsEpmpParserContent *ContentConstruct(ZelCsEpmpParserContent *o, const List *l)
    {
        return ZelCsEpmpParserContentConstructNotification(o, l, Process());
    }
    static void ChoiceDestruct(Choice *o) { ZelCsEpmpParserNotificationDestruct(o); }
};

struct AcknowledgementCategory
{
    typedef ZelCsEpmpParserAcknowledgement Choice;
    typedef ZelCsEpmpParserAcknowledgements List;
    static constexpr const char *fn = "EpmpAcknowledgementConstruct";
    static constexpr const char *listStep = "EpmpParserAcknowledgementsConstruct";
    static constexpr const char *contentStep = "EpmpParserContentConstructAcknowledgement";
    static constexpr const char *messageStep = "EpmpParserMessageConstructWithString_";
    static constexpr const char *encodeStep = "EpmpParserMessageEncodeRoot";
    static List *ListConstruct(List *o, const Choice *c)
    {
        return ZelCsEpmpParserAcknowledgementsConstruct(o, c, Process());
    }
    static void ListDestruct(List *o) { ZelCsEpmpParserAcknowledgementsDestruct(o); }
    static ZelCsEpmpParserContent *ContentConstruct(ZelCsEpmpParserContent *o, const List *l)
    {
        return ZelCsEpmpParserContentConstructAcknowledgement(o, l, Process());
    }
    static void ChoiceDestruct(Choice *o) { ZelCsEpmpParserAcknowledgementDestruct(o); }
};

// Envelope around a built content, encoded as the root element into out.
ZelString *Envelope(const char *fn, const char *messageStep, const char *encodeStep, ZelString *out,
                    ZelUint32 idNum, const ZelString *senderId, const ZelCsEpmpParserContent *content)
{
    ZelCsEpmpParserMessage message;
    if (ZelCsEpmpParserMessageConstructWithString_(&message, ZelCsEpmpGetVersionStr(), senderId, idNum, content,
                                                   Process()) == NULL)
    {
        Error(fn, messageStep);
        return NULL;
    }
    ZelString *result = NULL;
    if (ZelStringConstructDefault(out, Process()) == NULL)
    {
        Error(fn, "StringConstructDefault");
    }
    else if (!ZelCsEpmpParserMessageEncodeRoot(&message, ZEL_TRUE, ZEL_FALSE, out))
    {
        Error(fn, encodeStep);
        ZelStringDestruct(out);
    }
    else
    {
        result = out;
    }
    ZelCsEpmpParserMessageDestruct(&message);
    return result;
}

template <class Category>
ZelString *Wrap(ZelString *out, ZelUint32 idNum, const ZelString *senderId, const typename Category::Choice *choice)
{
    const char *fn = Category::fn;
    if (out == NULL || senderId == NULL || choice == NULL)
    {
        Missing(fn);
        return NULL;
    }
    typename Category::List list;
    if (Category::ListConstruct(&list, choice) == NULL)
    {
        Error(fn, Category::listStep);
        return NULL;
    }
    ZelString *result = NULL;
    ZelCsEpmpParserContent content;
    if (Category::ContentConstruct(&content, &list) == NULL)
    {
        Error(fn, Category::contentStep);
    }
    else
    {
        result = Envelope(fn, Category::messageStep, Category::encodeStep, out, idNum, senderId, &content);
        ZelCsEpmpParserContentDestruct(&content);
    }
    Category::ListDestruct(&list);
    return result;
}

// Puts a built kind element into its category's choice and the choice into
// a message; the element stays the caller's.
template <class Category, class Kind>
ZelString *Send(const char *fn, ZelString *out, ZelUint32 idNum, const ZelString *senderId, const Kind *element,
                typename Category::Choice *(*construct)(typename Category::Choice *, const Kind *, ZelAllocator *),
                const char *constructName, ZelString *(*generic)(ZelString *, ZelUint32, const ZelString *,
                                                                 const typename Category::Choice *))
{
    typename Category::Choice choice;
    if (construct(&choice, element, Process()) == NULL)
    {
        Error(fn, constructName);
        return NULL;
    }
    ZelString *result = generic(out, idNum, senderId, &choice);
    Category::ChoiceDestruct(&choice);
    return result;
}

#define EPMP_SEND(Category, Choice, Alt, element)                                                         \
    Send<Category>(fn, out, idNum, senderId, element, Choice##Construct##Alt, #Choice "Construct" #Alt, \
                   Generic<Category>())

template <class Category>
struct GenericOf;
template <class Category>
auto Generic()
{
    return GenericOf<Category>::value;
}
template <>
struct GenericOf<CommandCategory>
{
    static constexpr auto value = &ZelCsEpmpCommandConstruct;
};
template <>
struct GenericOf<ResponseCategory>
{
    static constexpr auto value = &ZelCsEpmpResponseConstruct;
};
template <>
struct GenericOf<NotificationCategory>
{
    static constexpr auto value = &ZelCsEpmpNotificationConstruct;
};
template <>
struct GenericOf<AcknowledgementCategory>
{
    static constexpr auto value = &ZelCsEpmpAcknowledgementConstruct;
};

// Kinds without fields: construct, send, destruct.
template <class Category, class Kind>
ZelString *Empty(const char *fn, const char *what, ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                 Kind *(*kindConstruct)(Kind *, ZelAllocator *), const char *kindConstructName,
                 void (*kindDestruct)(Kind *),
                 typename Category::Choice *(*construct)(typename Category::Choice *, const Kind *, ZelAllocator *),
                 const char *constructName)
{
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing %s (idNum:%u, senderId:%s).", what, idNum, Show(senderId));
    Kind element;
    if (kindConstruct(&element, Process()) == NULL)
    {
        Error(fn, kindConstructName);
        return NULL;
    }
    ZelString *result = Send<Category>(fn, out, idNum, senderId, &element, construct, constructName,
                                       Generic<Category>());
    kindDestruct(&element);
    return result;
}

#define EPMP_EMPTY(Category, Choice, Alt, Kind, what)                                                          \
    Empty<Category, Kind>(fn, what, out, idNum, senderId, Kind##Construct, #Kind "Construct", Kind##Destruct, \
                          Choice##Construct##Alt, #Choice "Construct" #Alt)

// Kinds whose only optional field is a result code (0, OK, is not written).
template <class Category, class Kind>
ZelString *WithResult(const char *fn, const char *what, ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                      ZelCsEpmpParserResultCodeType resultCode, Kind *(*kindConstruct)(Kind *, ZelAllocator *),
                      const char *kindConstructName,
                      ZelCsEpmpParserResultCodeType *(*setResult)(Kind *, ZelCsEpmpParserResultCodeType),
                      const char *setResultName, void (*kindDestruct)(Kind *),
                      typename Category::Choice *(*construct)(typename Category::Choice *, const Kind *,
                                                              ZelAllocator *),
                      const char *constructName)
{
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing %s (idNum:%u, senderId:%s, resultCode:%d).", what, idNum, Show(senderId),
               (int)resultCode);
    Kind element;
    if (kindConstruct(&element, Process()) == NULL)
    {
        Error(fn, kindConstructName);
        return NULL;
    }
    ZelString *result = NULL;
    if (resultCode != 0 && setResult(&element, resultCode) == NULL)
        Error(fn, setResultName);
    else
        result = Send<Category>(fn, out, idNum, senderId, &element, construct, constructName, Generic<Category>());
    kindDestruct(&element);
    return result;
}

#define EPMP_WITH_RESULT(Category, Choice, Alt, Kind, what)                                                \
    WithResult<Category, Kind>(fn, what, out, idNum, senderId, resultCode, Kind##Construct,             \
                               #Kind "Construct", Kind##SetResultCode, #Kind "SetResultCode", Kind##Destruct, \
                               Choice##Construct##Alt, #Choice "Construct" #Alt)

// The status record shared by the EndpointStatus response and the
// EndpointChanged notification.
struct Status
{
    const ZelString *conferenceId;
    const ZelString *routerId;
    ZelBool ringing;
    ZelCsEpmpParserLastRingReasonType lastRing;
    ZelBool alerting;
    ZelCsEpmpParserLastAlertReasonType lastAlert;
};

bool BuildStatus(const char *fn, ZelCsEpmpParserEndpointStatusType *status, const Status &in)
{
    if (ZelCsEpmpParserEndpointStatusTypeConstruct(status, in.ringing ? 1 : 0, in.alerting ? 1 : 0, Process()) ==
        NULL)
    {
        Error(fn, "ZelCsEpmpParserEndpointStatusTypeConstruct");
        return false;
    }
    bool ok = true;
    if (Has(in.conferenceId))
        EPMP_STEP(ZelCsEpmpParserEndpointStatusTypeSetConferenceIdWithString_, status, in.conferenceId);
    if (Has(in.routerId))
        EPMP_STEP(ZelCsEpmpParserEndpointStatusTypeSetRouterIdWithString_, status, in.routerId);
    if (in.lastRing != 0)
        EPMP_STEP(ZelCsEpmpParserEndpointStatusTypeSetLastRing, status, in.lastRing);
    if (in.lastAlert != 0)
        EPMP_STEP(ZelCsEpmpParserEndpointStatusTypeSetLastAlert, status, in.lastAlert);
    if (!ok)
        ZelCsEpmpParserEndpointStatusTypeDestruct(status);
    return ok;
}

// A kind element that holds only the status record.
template <class Category, class Kind>
ZelString *WithStatus(const char *fn, const char *what, ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                      const Status &in,
                      Kind *(*kindConstruct)(Kind *, const ZelCsEpmpParserEndpointStatusType *, ZelAllocator *),
                      const char *kindConstructName, void (*kindDestruct)(Kind *),
                      typename Category::Choice *(*construct)(typename Category::Choice *, const Kind *,
                                                              ZelAllocator *),
                      const char *constructName)
{
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing %s (idNum:%u, senderId:%s, conferenceId:%s, routerId:%s, ringing:%d, lastRing:%d, "
               "alerting:%d, lastAlert:%d).",
               what, idNum, Show(senderId), Show(in.conferenceId), Show(in.routerId), (int)(ZelUint8)in.ringing,
               (int)in.lastRing, (int)(ZelUint8)in.alerting, (int)in.lastAlert);
    ZelCsEpmpParserEndpointStatusType status;
    if (!BuildStatus(fn, &status, in))
        return NULL;
    ZelString *result = NULL;
    Kind element;
    if (kindConstruct(&element, &status, Process()) == NULL)
    {
        Error(fn, kindConstructName);
    }
    else
    {
        result = Send<Category>(fn, out, idNum, senderId, &element, construct, constructName, Generic<Category>());
        kindDestruct(&element);
    }
    ZelCsEpmpParserEndpointStatusTypeDestruct(&status);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Generic builders

ZelString *ZelCsEpmpCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                     const ZelCsEpmpParserCommand *command)
{
    return Wrap<CommandCategory>(out, idNum, senderId, command);
}

ZelString *ZelCsEpmpResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                      const ZelCsEpmpParserResponse *response)
{
    return Wrap<ResponseCategory>(out, idNum, senderId, response);
}

ZelString *ZelCsEpmpNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                          const ZelCsEpmpParserNotification *notification)
{
    return Wrap<NotificationCategory>(out, idNum, senderId, notification);
}

ZelString *ZelCsEpmpAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             const ZelCsEpmpParserAcknowledgement *acknowledgement)
{
    return Wrap<AcknowledgementCategory>(out, idNum, senderId, acknowledgement);
}

ZelString *ZelCsEpmpErrorConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                   ZelCsEpmpParserMessageErrorType errVal)
{
    const char *fn = "EpmpErrorConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Error Message (idNum:%u, senderId:%s, errVal:%d).", idNum, Show(senderId), (int)errVal);
    ZelCsEpmpParserContent content;
    if (ZelCsEpmpParserContentConstructMessageError(&content, errVal, Process()) == NULL)
    {
        Error(fn, "EpmpParserContentConstructMessageError");
        return NULL;
    }
    ZelString *result = Envelope(fn, "EpmpParserMessageConstructWithString_", "EpmpParserMessageEncodeRoot", out,
                                 idNum, senderId, &content);
    ZelCsEpmpParserContentDestruct(&content);
    return result;
}

// ---------------------------------------------------------------------------
// Commands

ZelString *ZelCsEpmpConnectCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                            const ZelString *epId)
{
    const char *fn = "EpmpConnectCommandConstruct";
    if (out == NULL || senderId == NULL || !Has(epId))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Connect Command (idNum:%u, senderId:%s, epId:%s).", idNum, Show(senderId), Show(epId));
    ZelCsEpmpParserConnectCom element;
    if (ZelCsEpmpParserConnectComConstructWithString_(&element, epId, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserConnectComConstructWithString_");
        return NULL;
    }
    ZelString *result = EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, Connect, &element);
    ZelCsEpmpParserConnectComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpStartUpdatesCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpStartUpdatesCommandConstruct";
    return EPMP_EMPTY(CommandCategory, ZelCsEpmpParserCommand, StartUpdates, ZelCsEpmpParserStartUpdatesCom,
                      "StartUpdates Command");
}

ZelString *ZelCsEpmpJoinConfCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             const ZelString *conferenceId, const ZelString *displayName,
                                             ZelBool resume, const ZelString *routerId,
                                             const ZelString *routerAddressUri, const ZelString *routerInfo,
                                             const ZelDataBuffer *appInfo)
{
    const char *fn = "EpmpJoinConfCommandConstruct";
    if (out == NULL || senderId == NULL || !Has(conferenceId) || !Has(displayName) || !Has(routerId))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing JoinConf Command (idNum:%u, senderId:%s, conferenceId:%s, displayName:%s, resume:%d, "
               "routerId:%s, routerAddressUri:%s, routerInfo:%s, appInfo:%s).",
               idNum, Show(senderId), Show(conferenceId), Show(displayName), (int)(ZelUint8)resume, Show(routerId),
               Show(routerAddressUri), Show(routerInfo), Show(appInfo));
    ZelCsEpmpParserJoinConfCom element;
    if (ZelCsEpmpParserJoinConfComConstructWithString_(&element, conferenceId, displayName, resume ? 1 : 0,
                                                       routerId, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserJoinConfComConstructWithString_");
        return NULL;
    }
    bool ok = true;
    if (Has(routerAddressUri))
        EPMP_STEP(ZelCsEpmpParserJoinConfComSetRouterAddressWithString_, &element, routerAddressUri);
    if (Has(routerInfo))
        EPMP_STEP(ZelCsEpmpParserJoinConfComSetRouterInfoWithString_, &element, routerInfo);
    if (Has(appInfo))
        EPMP_STEP(ZelCsEpmpParserJoinConfComSetAppInfo, &element, appInfo);
    ZelString *result = ok ? EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, JoinConf, &element) : NULL;
    ZelCsEpmpParserJoinConfComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpLeaveConfCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpLeaveConfCommandConstruct";
    return EPMP_EMPTY(CommandCategory, ZelCsEpmpParserCommand, LeaveConf, ZelCsEpmpParserLeaveConfCom,
                      "LeaveConf Command");
}

ZelString *ZelCsEpmpStartRingCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              const ZelString *source, ZelUint32 duration,
                                              const ZelDataBuffer *ringInfo)
{
    const char *fn = "EpmpStartRingCommandConstruct";
    if (out == NULL || senderId == NULL || !Has(source))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing StartRing Command (idNum:%u, senderId:%s, source:%s, duration=%lu, ringInfo:%s).",
               idNum, Show(senderId), Show(source), (unsigned long)duration, Show(ringInfo));
    ZelCsEpmpParserStartRingCom element;
    if (ZelCsEpmpParserStartRingComConstructWithString_(&element, source, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserStartRingComConstructWithString_");
        return NULL;
    }
    bool ok = true;
    if (duration != 0)
        EPMP_STEP(ZelCsEpmpParserStartRingComSetDuration, &element, duration);
    if (Has(ringInfo))
        EPMP_STEP(ZelCsEpmpParserStartRingComSetRingInfo, &element, ringInfo);
    ZelString *result = ok ? EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, StartRing, &element) : NULL;
    ZelCsEpmpParserStartRingComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpStopRingCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpStopRingCommandConstruct";
    return EPMP_EMPTY(CommandCategory, ZelCsEpmpParserCommand, StopRing, ZelCsEpmpParserStopRingCom,
                      "StopRing Command");
}

ZelString *ZelCsEpmpStartAlertCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               const ZelString *target, const ZelDataBuffer *alertInfo)
{
    const char *fn = "EpmpStartAlertCommandConstruct";
    if (out == NULL || senderId == NULL || !Has(target))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing StartAlert Command (idNum:%u, senderId:%s, target:%s, alertInfo:%s).", idNum,
               Show(senderId), Show(target), Show(alertInfo));
    ZelCsEpmpParserStartAlertCom element;
    if (ZelCsEpmpParserStartAlertComConstructWithString_(&element, target, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserStartAlertComConstructWithString_");
        return NULL;
    }
    bool ok = true;
    if (Has(alertInfo))
        EPMP_STEP(ZelCsEpmpParserStartAlertComSetAlertInfo, &element, alertInfo);
    ZelString *result = ok ? EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, StartAlert, &element) : NULL;
    ZelCsEpmpParserStartAlertComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpStopAlertCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserStopAlertReasonType reason)
{
    const char *fn = "EpmpStopAlertCommandConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing StopAlert Command (idNum:%u, senderId:%s, reason:%d).", idNum, Show(senderId),
               (int)reason);
    ZelCsEpmpParserStopAlertCom element;
    if (ZelCsEpmpParserStopAlertComConstruct(&element, reason, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserStopAlertComConstruct");
        return NULL;
    }
    ZelString *result = EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, StopAlert, &element);
    ZelCsEpmpParserStopAlertComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpEndpointStatusCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpEndpointStatusCommandConstruct";
    return EPMP_EMPTY(CommandCategory, ZelCsEpmpParserCommand, EndpointStatus, ZelCsEpmpParserEndpointStatusCom,
                      "EndpointStatus Command");
}

ZelString *ZelCsEpmpAppMsgCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                           const ZelDataBuffer *appMsg)
{
    const char *fn = "EpmpAppMsgCommandConstruct";
    if (out == NULL || senderId == NULL || !Has(appMsg))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing AppMsg Command (idNum:%u, senderId:%s).", idNum, Show(senderId));
    ZelCsEpmpParserAppMsgCom element;
    if (ZelCsEpmpParserAppMsgComConstruct(&element, appMsg, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserAppMsgComConstruct");
        return NULL;
    }
    ZelString *result = EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, AppMsg, &element);
    ZelCsEpmpParserAppMsgComDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpResetCommandConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                          ZelCsEpmpParserResetReasonType resetOption)
{
    const char *fn = "EpmpResetCommandConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Reset Command (idNum:%u, senderId:%s, resetOption=%d).", idNum, Show(senderId),
               (int)resetOption);
    ZelCsEpmpParserResetCom element;
    if (ZelCsEpmpParserResetComConstruct(&element, resetOption, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserResetComConstruct");
        return NULL;
    }
    ZelString *result = EPMP_SEND(CommandCategory, ZelCsEpmpParserCommand, Reset, &element);
    ZelCsEpmpParserResetComDestruct(&element);
    return result;
}

// ---------------------------------------------------------------------------
// Responses

ZelString *ZelCsEpmpConnectResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                             ZelBool connectOk)
{
    const char *fn = "EpmpConnectResponseConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Connect Response (idNum:%u, senderId:%s, connectOk:%s).", idNum, Show(senderId),
               connectOk ? "TRUE" : "FALSE");
    ZelCsEpmpParserConnectResp element;
    if (ZelCsEpmpParserConnectRespConstruct(&element, connectOk ? 1 : 0, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserConnectRespConstruct");
        return NULL;
    }
    ZelString *result = EPMP_SEND(ResponseCategory, ZelCsEpmpParserResponse, Connect, &element);
    ZelCsEpmpParserConnectRespDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpStartUpdatesResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                  ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpStartUpdatesResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, StartUpdates, ZelCsEpmpParserStartUpdatesResp,
                            "StartUpdates Response");
}

ZelString *ZelCsEpmpJoinConfResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpJoinConfResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, JoinConf, ZelCsEpmpParserJoinConfResp,
                            "JoinConf Response");
}

ZelString *ZelCsEpmpLeaveConfResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpLeaveConfResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, LeaveConf, ZelCsEpmpParserLeaveConfResp,
                            "LeaveConf Response");
}

ZelString *ZelCsEpmpStartRingResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpStartRingResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, StartRing, ZelCsEpmpParserStartRingResp,
                            "StartRing Response");
}

ZelString *ZelCsEpmpStopRingResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpStopRingResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, StopRing, ZelCsEpmpParserStopRingResp,
                            "StopRing Response");
}

ZelString *ZelCsEpmpStartAlertResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpStartAlertResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, StartAlert, ZelCsEpmpParserStartAlertResp,
                            "StartAlert Response");
}

ZelString *ZelCsEpmpStopAlertResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                               ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpStopAlertResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, StopAlert, ZelCsEpmpParserStopAlertResp,
                            "StopAlert Response");
}

ZelString *ZelCsEpmpEndpointStatusResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                    const ZelString *conferenceId, const ZelString *routerId,
                                                    ZelBool ringing, ZelCsEpmpParserLastRingReasonType lastRing,
                                                    ZelBool alerting, ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    const char *fn = "EpmpEndpointStatusResponseConstruct";
    const Status status = {conferenceId, routerId, ringing, lastRing, alerting, lastAlert};
    return WithStatus<ResponseCategory>(fn, "EndpointStatus Response", out, idNum, senderId, status,
                                        ZelCsEpmpParserEndpointStatusRespConstruct,
                                        "ZelCsEpmpParserEndpointStatusRespConstruct",
                                        ZelCsEpmpParserEndpointStatusRespDestruct,
                                        ZelCsEpmpParserResponseConstructEndpointStatus,
                                        "ZelCsEpmpParserResponseConstructEndpointStatus");
}

ZelString *ZelCsEpmpAppMsgResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                            ZelCsEpmpParserResultCodeType resultCode,
                                            const ZelDataBuffer *resultData)
{
    const char *fn = "EpmpAppMsgResponseConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing AppMsg Response (idNum:%u, senderId:%s, resultCode:%d, msg:%s).", idNum,
               Show(senderId), (int)resultCode, Show(resultData));
    ZelCsEpmpParserAppMsgResp element;
    if (ZelCsEpmpParserAppMsgRespConstruct(&element, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserAppMsgRespConstruct");
        return NULL;
    }
    bool ok = true;
    if (resultCode != 0)
        EPMP_STEP(ZelCsEpmpParserAppMsgRespSetResultCode, &element, resultCode);
    if (Has(resultData))
        EPMP_STEP(ZelCsEpmpParserAppMsgRespSetResultData, &element, resultData);
    ZelString *result = ok ? EPMP_SEND(ResponseCategory, ZelCsEpmpParserResponse, AppMsg, &element) : NULL;
    ZelCsEpmpParserAppMsgRespDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpResetResponseConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                           ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpResetResponseConstruct";
    return EPMP_WITH_RESULT(ResponseCategory, ZelCsEpmpParserResponse, Reset, ZelCsEpmpParserResetResp,
                            "Reset Response");
}

// ---------------------------------------------------------------------------
// Notifications

ZelString *ZelCsEpmpJoinNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                              const ZelString *sysVersion, const ZelString *localAddress,
                                              const ZelString *sessionId, const ZelString *endpointName,
                                              const ZelString *locationTag, const ZelString *externalAddress,
                                              ZelUint32 heartbeatTimeout)
{
    const char *fn = "EpmpJoinNotificationConstruct";
    // Older managers know neither field and expect their own version here.
    if (ZelCsEpmpGetCompatibilityMode() != 0)
    {
        sysVersion = ZelCsEpmpGetVersionStr();
        externalAddress = NULL;
        heartbeatTimeout = 0;
    }
    if (out == NULL || senderId == NULL || !Has(sysVersion))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Join Notification (idNum:%u, senderId:%s, sysVersion:%s, localAddress:%s, "
               "sessionId:%s, endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
               idNum, Show(senderId), Show(sysVersion), Show(localAddress), Show(sessionId), Show(endpointName),
               Show(locationTag), Show(externalAddress), heartbeatTimeout);
    ZelCsEpmpParserJoinNot element;
    if (ZelCsEpmpParserJoinNotConstructWithString_(&element, sysVersion, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserJoinNotConstructWithString_");
        return NULL;
    }
    if (heartbeatTimeout != 0 && heartbeatTimeout < ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT)
        heartbeatTimeout = ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT;
    bool ok = true;
    if (Has(localAddress))
        EPMP_STEP(ZelCsEpmpParserJoinNotSetLocalAddressWithString_, &element, localAddress);
    if (Has(sessionId))
        EPMP_STEP(ZelCsEpmpParserJoinNotSetSessionIdWithString_, &element, sessionId);
    if (Has(endpointName))
        EPMP_STEP(ZelCsEpmpParserJoinNotSetEndpointNameWithString_, &element, endpointName);
    if (Has(locationTag))
        EPMP_STEP(ZelCsEpmpParserJoinNotSetLocationTagWithString_, &element, locationTag);
    if (Has(externalAddress))
        EPMP_STEP(ZelCsEpmpParserJoinNotSetExternalAddressWithString_, &element, externalAddress);
    if (heartbeatTimeout != 0)
        EPMP_STEP(ZelCsEpmpParserJoinNotSetHeartbeatTimeout, &element, heartbeatTimeout);
    ZelString *result = ok ? EPMP_SEND(NotificationCategory, ZelCsEpmpParserNotification, Join, &element) : NULL;
    ZelCsEpmpParserJoinNotDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpExitNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpExitNotificationConstruct";
    return EPMP_EMPTY(NotificationCategory, ZelCsEpmpParserNotification, Exit, ZelCsEpmpParserExitNot,
                      "Exit Notification");
}

ZelString *ZelCsEpmpHeartbeatNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpHeartbeatNotificationConstruct";
    return EPMP_EMPTY(NotificationCategory, ZelCsEpmpParserNotification, Heartbeat, ZelCsEpmpParserHeartbeatNot,
                      "Heartbeat Notification");
}

ZelString *ZelCsEpmpEndpointChangedNotificationConstruct(ZelString *out, ZelUint32 idNum,
                                                         const ZelString *senderId, const ZelString *conferenceId,
                                                         const ZelString *routerId, ZelBool ringing,
                                                         ZelCsEpmpParserLastRingReasonType lastRing,
                                                         ZelBool alerting,
                                                         ZelCsEpmpParserLastAlertReasonType lastAlert)
{
    const char *fn = "EpmpEndpointChangedNotificationConstruct";
    const Status status = {conferenceId, routerId, ringing, lastRing, alerting, lastAlert};
    return WithStatus<NotificationCategory>(fn, "EndpointChanged Notification", out, idNum, senderId, status,
                                            ZelCsEpmpParserEndpointChangedNotConstruct,
                                            "ZelCsEpmpParserEndpointChangedNotConstruct",
                                            ZelCsEpmpParserEndpointChangedNotDestruct,
                                            ZelCsEpmpParserNotificationConstructEndpointChanged,
                                            "ZelCsEpmpParserNotificationConstructEndpointChanged");
}

ZelString *ZelCsEpmpAppEventNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                  const ZelDataBuffer *appEvent)
{
    const char *fn = "EpmpAppEventNotificationConstruct";
    if (out == NULL || senderId == NULL || !Has(appEvent))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing AppEvent Notification (idNum:%u, senderId:%s).", idNum, Show(senderId));
    ZelCsEpmpParserAppEventNot element;
    if (ZelCsEpmpParserAppEventNotConstruct(&element, appEvent, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserAppEventNotConstruct");
        return NULL;
    }
    ZelString *result = EPMP_SEND(NotificationCategory, ZelCsEpmpParserNotification, AppEvent, &element);
    ZelCsEpmpParserAppEventNotDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpConnCheckNotificationConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    // Managers of that version do not know the check.
    if (ZelCsEpmpGetCompatibilityMode() == 204)
        return NULL;
    const char *fn = "EpmpConnCheckNotificationConstruct";
    return EPMP_EMPTY(NotificationCategory, ZelCsEpmpParserNotification, ConnCheck, ZelCsEpmpParserConnCheckNot,
                      "ConnCheck Notification");
}

// ---------------------------------------------------------------------------
// Acknowledgements

ZelString *ZelCsEpmpJoinAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                 ZelCsEpmpParserRejectCodeType rejectCode,
                                                 const ZelString *sysVersion, const ZelString *sessionId,
                                                 const ZelString *participantId)
{
    const char *fn = "EpmpJoinAcknowledgementConstruct";
    if (out == NULL || senderId == NULL || !Has(sysVersion) || !Has(sessionId))
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Join Acknowledgement (idNum:%u, senderId:%s, rejectCode:%d, sysVersion:%s, "
               "sessionId:%s, participantId:%s).",
               idNum, Show(senderId), (int)rejectCode, Show(sysVersion), Show(sessionId), Show(participantId));
    ZelCsEpmpParserJoinAck element;
    if (ZelCsEpmpParserJoinAckConstructWithString_(&element, sysVersion, sessionId, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserJoinAckConstructWithString_");
        return NULL;
    }
    bool ok = true;
    if (rejectCode != ZELCSEPMPPARSERREJECTCODETYPE_OK)
        EPMP_STEP(ZelCsEpmpParserJoinAckSetRejectCode, &element, rejectCode);
    if (Has(participantId))
        EPMP_STEP(ZelCsEpmpParserJoinAckSetParticipantIdWithString_, &element, participantId);
    ZelString *result =
        ok ? EPMP_SEND(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, Join, &element) : NULL;
    ZelCsEpmpParserJoinAckDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpExitAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpExitAcknowledgementConstruct";
    return EPMP_EMPTY(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, Exit, ZelCsEpmpParserExitAck,
                      "Exit Acknowledgement");
}

ZelString *ZelCsEpmpHeartbeatAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                      ZelCsEpmpParserHeartbeatStatusType status)
{
    const char *fn = "EpmpHeartbeatAcknowledgementConstruct";
    if (out == NULL || senderId == NULL)
    {
        Missing(fn);
        return NULL;
    }
    EPMP_DEBUG("Constructing Heartbeat Acknowledgement (idNum:%u, senderId:%s, status:%d).", idNum, Show(senderId),
               (int)status);
    ZelCsEpmpParserHeartbeatAck element;
    if (ZelCsEpmpParserHeartbeatAckConstruct(&element, Process()) == NULL)
    {
        Error(fn, "ZelCsEpmpParserHeartbeatAckConstruct");
        return NULL;
    }
    bool ok = true;
    if (status != ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_OK)
        EPMP_STEP(ZelCsEpmpParserHeartbeatAckSetHeartbeatStatus, &element, status);
    ZelString *result =
        ok ? EPMP_SEND(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, Heartbeat, &element) : NULL;
    ZelCsEpmpParserHeartbeatAckDestruct(&element);
    return result;
}

ZelString *ZelCsEpmpEndpointChangedAcknowledgementConstruct(ZelString *out, ZelUint32 idNum,
                                                            const ZelString *senderId,
                                                            ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpEndpointChangedAcknowledgementConstruct";
    return EPMP_WITH_RESULT(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, EndpointChanged,
                            ZelCsEpmpParserEndpointChangedAck, "EndpointChanged Acknowledgement");
}

ZelString *ZelCsEpmpAppEventAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId,
                                                     ZelCsEpmpParserResultCodeType resultCode)
{
    const char *fn = "EpmpAppEventAcknowledgementConstruct";
    return EPMP_WITH_RESULT(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, AppEvent,
                            ZelCsEpmpParserAppEventAck, "AppEvent Acknowledgement");
}

ZelString *ZelCsEpmpConnCheckAcknowledgementConstruct(ZelString *out, ZelUint32 idNum, const ZelString *senderId)
{
    const char *fn = "EpmpConnCheckAcknowledgementConstruct";
    return EPMP_EMPTY(AcknowledgementCategory, ZelCsEpmpParserAcknowledgement, ConnCheck, ZelCsEpmpParserConnCheckAck,
                      "ConnCheck Acknowledgement");
}

// ---------------------------------------------------------------------------
// Reading

namespace {

void Clear(ZelCsEpmpMessage *message)
{
    message->root = NULL;
    message->content = NULL;
    message->version = NULL;
    message->senderId = NULL;
    message->messageId = NULL;
    message->messageType = 0;
    message->kind = 0;
    message->element = NULL;
}

ZelCsEpmpMessage *Refuse(ZelCsEpmpMessage *message, const char *reason)
{
    ZelCsEpmpParserMessageDelete(message->root);
    Clear(message);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(), "EpmpMessageConstruct failed - %s", reason);
    return NULL;
}

}  // namespace

ZelCsEpmpMessage *ZelCsEpmpMessageConstruct(ZelCsEpmpMessage *message, const char *text, ZelUint32 length)
{
    if (message == NULL || text == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(),
                       "EpmpMessageConstruct failed - required parameters missing.");
        return NULL;
    }
    Clear(message);
    message->root = ZelCsEpmpParserMessageCreateFromXml(text, length, Process());
    if (message->root == NULL)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelCsEpmpGetLogCategory(),
                       "EpmpMessageConstruct failed - ZelCsEpmpParserMessageCreateFromXml failed.");
        return NULL;
    }
    message->version = ZelCsEpmpParserMessageGetVersion(message->root);
    message->senderId = ZelCsEpmpParserMessageGetSenderId(message->root);
    message->messageId = ZelCsEpmpParserMessageGetMessageId(message->root);
    message->content = ZelCsEpmpParserMessageGetContent(message->root);
    if (message->version == NULL || message->senderId == NULL || message->messageId == NULL ||
        message->content == NULL)
        return Refuse(message, "base information missing from message.");
    message->messageType = ZelCsEpmpParserContentGetType(message->content);
    EPMP_DEBUG("Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, messageType:%d).",
               (void *)message, ZelStringCStr(message->version), ZelStringCStr(message->senderId),
               (unsigned long)*message->messageId, (int)message->messageType);
    const ZelCsEpmpParserContent *content = message->content;
    switch (message->messageType)
    {
    case ZEL_CS_EPMP_MESSAGE_COMMAND: {
        ZelCsEpmpParserCommand *c = ZelCsEpmpParserCommandsGetCommand(ZelCsEpmpParserContentGetCommand(content));
        message->element = c;
        message->kind = c != NULL ? ZelCsEpmpParserCommandGetType(c) : 0;
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_RESPONSE: {
        ZelCsEpmpParserResponse *r =
            ZelCsEpmpParserResponsesGetResponse(ZelCsEpmpParserContentGetResponse(content));
        message->element = r;
        message->kind = r != NULL ? ZelCsEpmpParserResponseGetType(r) : 0;
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_NOTIFICATION: {
        ZelCsEpmpParserNotification *n =
            ZelCsEpmpParserNotificationsGetNotification(ZelCsEpmpParserContentGetNotification(content));
        message->element = n;
        message->kind = n != NULL ? ZelCsEpmpParserNotificationGetType(n) : 0;
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_ACKNOWLEDGEMENT: {
        ZelCsEpmpParserAcknowledgement *a =
            ZelCsEpmpParserAcknowledgementsGetAcknowledgement(ZelCsEpmpParserContentGetAcknowledgement(content));
        message->element = a;
        message->kind = a != NULL ? ZelCsEpmpParserAcknowledgementGetType(a) : 0;
        break;
    }
    case ZEL_CS_EPMP_MESSAGE_ERROR: {
        ZelCsEpmpParserMessageErrorType *e = ZelCsEpmpParserContentGetMessageError(content);
        if (e == NULL)
            return Refuse(message, "could not get message contents.");
        message->kind = *e;
        return message;
    }
    default:
        return Refuse(message, "could not get message contents.");
    }
    if (message->element == NULL)
        return Refuse(message, "could not get message contents.");
    return message;
}

void ZelCsEpmpMessageDestruct(ZelCsEpmpMessage *message)
{
    if (message == NULL || message->root == NULL)
        return;
    EPMP_DEBUG("Destructing Message %p.", (void *)message);
    ZelCsEpmpParserMessageDelete(message->root);
    Clear(message);
}

ZelBool ZelCsEpmpMessageGetInfo(const ZelCsEpmpMessage *message, ZelString **version, ZelString **senderId,
                                ZelUint32 *messageId, ZelUint32 *messageType)
{
    if (message == NULL || message->root == NULL || version == NULL || senderId == NULL || messageId == NULL ||
        messageType == NULL)
        return ZEL_FALSE;
    *version = message->version;
    *senderId = message->senderId;
    *messageId = *message->messageId;
    *messageType = message->messageType;
    return ZEL_TRUE;
}

// ---------------------------------------------------------------------------
// Getters

namespace {

// The element of the getter's type and kind, or null after the getter's
// record: wrong message type when the message is another one or an output
// is missing, the binding's get operation when it yields no element.
template <class Choice, class Kind>
Kind *Element(const char *fn, const ZelCsEpmpMessage *message, ZelUint32 type, ZelUint32 kind, bool outputsGiven,
              Kind *(*get)(const Choice *), const char *getName)
{
    if (message == NULL || message->root == NULL || message->messageType != type || message->kind != kind ||
        !outputsGiven)
    {
        WrongType(fn);
        return NULL;
    }
    Kind *element = get(static_cast<const Choice *>(message->element));
    if (element == NULL)
        Error(fn, getName);
    return element;
}

#define EPMP_ELEMENT(Choice, Alt, type, kind, outputs)                                                  \
    Element<Choice>(fn, message, type, kind, outputs, Choice##Get##Alt, #Choice "Get" #Alt)

#define EPMP_COMMAND(Alt, outputs) \
    EPMP_ELEMENT(ZelCsEpmpParserCommand, Alt, ZEL_CS_EPMP_MESSAGE_COMMAND, ZELCSEPMPPARSERCOMMAND_##Alt, outputs)
#define EPMP_RESPONSE(Alt, outputs) \
    EPMP_ELEMENT(ZelCsEpmpParserResponse, Alt, ZEL_CS_EPMP_MESSAGE_RESPONSE, ZELCSEPMPPARSERRESPONSE_##Alt, outputs)
#define EPMP_NOTIFICATION(Alt, outputs)                                                             \
    EPMP_ELEMENT(ZelCsEpmpParserNotification, Alt, ZEL_CS_EPMP_MESSAGE_NOTIFICATION,                \
                 ZELCSEPMPPARSERNOTIFICATION_##Alt, outputs)
#define EPMP_ACKNOWLEDGEMENT(Alt, outputs)                                                          \
    EPMP_ELEMENT(ZelCsEpmpParserAcknowledgement, Alt, ZEL_CS_EPMP_MESSAGE_ACKNOWLEDGEMENT,          \
                 ZELCSEPMPPARSERACKNOWLEDGEMENT_##Alt, outputs)

template <class T>
T ValueOr(const T *value, T otherwise)
{
    return value != NULL ? *value : otherwise;
}

// The result code of a response or acknowledgement kind: 0 when absent.
template <class Kind>
ZelBool ResultOf(const Kind *element, ZelCsEpmpParserResultCodeType *(*get)(const Kind *),
                 ZelCsEpmpParserResultCodeType *resultCode)
{
    if (element == NULL)
        return ZEL_FALSE;
    *resultCode = ValueOr<ZelCsEpmpParserResultCodeType>(get(element), 0);
    return ZEL_TRUE;
}

ZelBool StatusOf(const char *fn, const ZelCsEpmpParserEndpointStatusType *status, ZelString **conferenceId,
                 ZelString **routerId, ZelUint8 *ringing, ZelCsEpmpParserLastRingReasonType *lastRing,
                 ZelUint8 *alerting, ZelCsEpmpParserLastAlertReasonType *lastAlert)
{
    ZelUint8 *ring = ZelCsEpmpParserEndpointStatusTypeGetRinging(status);
    ZelUint8 *alert = ZelCsEpmpParserEndpointStatusTypeGetAlerting(status);
    if (ring == NULL || alert == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *conferenceId = ZelCsEpmpParserEndpointStatusTypeGetConferenceId(status);
    *routerId = ZelCsEpmpParserEndpointStatusTypeGetRouterId(status);
    *ringing = *ring;
    *lastRing = ValueOr<ZelCsEpmpParserLastRingReasonType>(ZelCsEpmpParserEndpointStatusTypeGetLastRing(status), 0);
    *alerting = *alert;
    *lastAlert =
        ValueOr<ZelCsEpmpParserLastAlertReasonType>(ZelCsEpmpParserEndpointStatusTypeGetLastAlert(status), 0);
    return ZEL_TRUE;
}

}  // namespace

ZelBool ZelCsEpmpMessageGetCommandConnect(const ZelCsEpmpMessage *message, ZelString **epId)
{
    const char *fn = "EpmpMessageGetCommandConnect";
    ZelCsEpmpParserConnectCom *e = EPMP_COMMAND(Connect, epId != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *id = ZelCsEpmpParserConnectComGetEndpointId(e);
    if (id == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *epId = id;
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandStartUpdates(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetCommandStartUpdates";
    return EPMP_COMMAND(StartUpdates, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetCommandJoinConf(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                           ZelString **displayName, ZelUint8 *resume, ZelString **routerId,
                                           ZelString **routerAddress, ZelString **routerInfo,
                                           ZelDataBuffer **appInfo)
{
    const char *fn = "EpmpMessageGetCommandJoinConf";
    ZelCsEpmpParserJoinConfCom *e =
        EPMP_COMMAND(JoinConf, conferenceId != NULL && displayName != NULL && resume != NULL && routerId != NULL &&
                                   routerAddress != NULL && routerInfo != NULL && appInfo != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *conference = ZelCsEpmpParserJoinConfComGetConferenceId(e);
    ZelString *name = ZelCsEpmpParserJoinConfComGetDisplayName(e);
    ZelUint8 *res = ZelCsEpmpParserJoinConfComGetResume(e);
    ZelString *router = ZelCsEpmpParserJoinConfComGetRouterId(e);
    if (conference == NULL || name == NULL || res == NULL || router == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *conferenceId = conference;
    *displayName = name;
    *resume = *res;
    *routerId = router;
    *routerAddress = ZelCsEpmpParserJoinConfComGetRouterAddress(e);
    *routerInfo = ZelCsEpmpParserJoinConfComGetRouterInfo(e);
    *appInfo = ZelCsEpmpParserJoinConfComGetAppInfo(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandLeaveConf(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetCommandLeaveConf";
    return EPMP_COMMAND(LeaveConf, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetCommandStartRing(const ZelCsEpmpMessage *message, ZelString **source,
                                            ZelUint32 *duration, ZelDataBuffer **ringInfo)
{
    const char *fn = "EpmpMessageGetCommandStartRing";
    ZelCsEpmpParserStartRingCom *e = EPMP_COMMAND(StartRing, source != NULL && duration != NULL && ringInfo != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *src = ZelCsEpmpParserStartRingComGetSource(e);
    if (src == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *source = src;
    *duration = ValueOr<ZelUint32>(ZelCsEpmpParserStartRingComGetDuration(e), 0);
    *ringInfo = ZelCsEpmpParserStartRingComGetRingInfo(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandStopRing(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetCommandStopRing";
    return EPMP_COMMAND(StopRing, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetCommandStartAlert(const ZelCsEpmpMessage *message, ZelString **target,
                                             ZelDataBuffer **alertInfo)
{
    const char *fn = "EpmpMessageGetCommandStartAlert";
    ZelCsEpmpParserStartAlertCom *e = EPMP_COMMAND(StartAlert, target != NULL && alertInfo != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *t = ZelCsEpmpParserStartAlertComGetTarget(e);
    if (t == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *target = t;
    *alertInfo = ZelCsEpmpParserStartAlertComGetAlertInfo(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandStopAlert(const ZelCsEpmpMessage *message,
                                            ZelCsEpmpParserStopAlertReasonType *reason)
{
    const char *fn = "EpmpMessageGetCommandStopAlert";
    ZelCsEpmpParserStopAlertCom *e = EPMP_COMMAND(StopAlert, reason != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelCsEpmpParserStopAlertReasonType *r = ZelCsEpmpParserStopAlertComGetReasonCode(e);
    if (r == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *reason = *r;
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandEndpointStatus(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetCommandEndpointStatus";
    return EPMP_COMMAND(EndpointStatus, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetCommandAppMsg(const ZelCsEpmpMessage *message, ZelDataBuffer **appMsg)
{
    const char *fn = "EpmpMessageGetCommandAppMsg";
    ZelCsEpmpParserAppMsgCom *e = EPMP_COMMAND(AppMsg, appMsg != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelDataBuffer *m = ZelCsEpmpParserAppMsgComGetAppMsg(e);
    if (m == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *appMsg = m;
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetCommandReset(const ZelCsEpmpMessage *message,
                                        ZelCsEpmpParserResetReasonType *resetOption)
{
    const char *fn = "EpmpMessageGetCommandReset";
    ZelCsEpmpParserResetCom *e = EPMP_COMMAND(Reset, resetOption != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelCsEpmpParserResetReasonType *r = ZelCsEpmpParserResetComGetResetType(e);
    if (r == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *resetOption = *r;
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetResponseConnect(const ZelCsEpmpMessage *message, ZelUint8 *connectOk)
{
    const char *fn = "EpmpMessageGetResponseConnect";
    ZelCsEpmpParserConnectResp *e = EPMP_RESPONSE(Connect, connectOk != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelUint8 *ok = ZelCsEpmpParserConnectRespGetConnectOk(e);
    if (ok == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *connectOk = *ok;
    return ZEL_TRUE;
}

#define EPMP_RESPONSE_RESULT(Alt)                                                                            \
    ZelBool ZelCsEpmpMessageGetResponse##Alt(const ZelCsEpmpMessage *message,                               \
                                             ZelCsEpmpParserResultCodeType *resultCode)                     \
    {                                                                                                        \
        const char *fn = "EpmpMessageGetResponse" #Alt;                                                      \
        return ResultOf(EPMP_RESPONSE(Alt, resultCode != NULL), ZelCsEpmpParser##Alt##RespGetResultCode,     \
                        resultCode);                                                                         \
    }

EPMP_RESPONSE_RESULT(StartUpdates)
EPMP_RESPONSE_RESULT(JoinConf)
EPMP_RESPONSE_RESULT(LeaveConf)
EPMP_RESPONSE_RESULT(StartRing)
EPMP_RESPONSE_RESULT(StopRing)
EPMP_RESPONSE_RESULT(StartAlert)
EPMP_RESPONSE_RESULT(StopAlert)
EPMP_RESPONSE_RESULT(Reset)

ZelBool ZelCsEpmpMessageGetResponseEndpointStatus(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                                  ZelString **routerId, ZelUint8 *ringing,
                                                  ZelCsEpmpParserLastRingReasonType *lastRing, ZelUint8 *alerting,
                                                  ZelCsEpmpParserLastAlertReasonType *lastAlert)
{
    const char *fn = "EpmpMessageGetResponseEndpointStatus";
    ZelCsEpmpParserEndpointStatusResp *e =
        EPMP_RESPONSE(EndpointStatus, conferenceId != NULL && routerId != NULL && ringing != NULL &&
                                          lastRing != NULL && alerting != NULL && lastAlert != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelCsEpmpParserEndpointStatusType *status = ZelCsEpmpParserEndpointStatusRespGetStatus(e);
    if (status == NULL)
    {
        Error(fn, "ZelCsEpmpParserEndpointStatusRespGetStatus");
        return ZEL_FALSE;
    }
    return StatusOf(fn, status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert);
}

ZelBool ZelCsEpmpMessageGetResponseAppMsg(const ZelCsEpmpMessage *message,
                                          ZelCsEpmpParserResultCodeType *resultCode, ZelDataBuffer **resultData)
{
    const char *fn = "EpmpMessageGetResponseAppMsg";
    ZelCsEpmpParserAppMsgResp *e = EPMP_RESPONSE(AppMsg, resultCode != NULL && resultData != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    *resultCode = ValueOr<ZelCsEpmpParserResultCodeType>(ZelCsEpmpParserAppMsgRespGetResultCode(e), 0);
    *resultData = ZelCsEpmpParserAppMsgRespGetResultData(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetNotificationJoin(const ZelCsEpmpMessage *message, ZelString **version,
                                            ZelString **localAddress, ZelString **sessionId,
                                            ZelString **endpointName, ZelString **locationTag,
                                            ZelString **externalAddress, ZelUint32 *heartbeatTimeout)
{
    const char *fn = "EpmpMessageGetNotificationJoin";
    ZelCsEpmpParserJoinNot *e =
        EPMP_NOTIFICATION(Join, version != NULL && localAddress != NULL && sessionId != NULL &&
                                    endpointName != NULL && locationTag != NULL && externalAddress != NULL &&
                                    heartbeatTimeout != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *v = ZelCsEpmpParserJoinNotGetVersion(e);
    if (v == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    ZelUint32 timeout = ValueOr<ZelUint32>(ZelCsEpmpParserJoinNotGetHeartbeatTimeout(e), 0);
    if (timeout != 0 && timeout < ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, ZelCsEpmpGetLogCategory(),
                       "EpmpMessageGetNotificationJoin heartbeatTimeout (%u) below min value (%u), setting to min.",
                       timeout, ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT);
        timeout = ZEL_CS_EPMP_MIN_HEARTBEAT_TIMEOUT;
    }
    *version = v;
    *localAddress = ZelCsEpmpParserJoinNotGetLocalAddress(e);
    *sessionId = ZelCsEpmpParserJoinNotGetSessionId(e);
    *endpointName = ZelCsEpmpParserJoinNotGetEndpointName(e);
    *locationTag = ZelCsEpmpParserJoinNotGetLocationTag(e);
    *externalAddress = ZelCsEpmpParserJoinNotGetExternalAddress(e);
    *heartbeatTimeout = timeout;
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetNotificationExit(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetNotificationExit";
    return EPMP_NOTIFICATION(Exit, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetNotificationHeartbeat(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetNotificationHeartbeat";
    return EPMP_NOTIFICATION(Heartbeat, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetNotificationEndpointChanged(const ZelCsEpmpMessage *message, ZelString **conferenceId,
                                                       ZelString **routerId, ZelUint8 *ringing,
                                                       ZelCsEpmpParserLastRingReasonType *lastRing,
                                                       ZelUint8 *alerting,
                                                       ZelCsEpmpParserLastAlertReasonType *lastAlert)
{
    const char *fn = "EpmpMessageGetNotificationEndpointChanged";
    ZelCsEpmpParserEndpointChangedNot *e =
        EPMP_NOTIFICATION(EndpointChanged, conferenceId != NULL && routerId != NULL && ringing != NULL &&
                                               lastRing != NULL && alerting != NULL && lastAlert != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelCsEpmpParserEndpointStatusType *status = ZelCsEpmpParserEndpointChangedNotGetEndpointStatus(e);
    if (status == NULL)
    {
        Error(fn, "ZelCsEpmpParserEndpointChangedNotGetEndpointStatus");
        return ZEL_FALSE;
    }
    return StatusOf(fn, status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert);
}

ZelBool ZelCsEpmpMessageGetNotificationAppEvent(const ZelCsEpmpMessage *message, ZelDataBuffer **appEvent)
{
    const char *fn = "EpmpMessageGetNotificationAppEvent";
    ZelCsEpmpParserAppEventNot *e = EPMP_NOTIFICATION(AppEvent, appEvent != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    *appEvent = ZelCsEpmpParserAppEventNotGetAppEventMsg(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetNotificationConnCheck(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetNotificationConnCheck";
    return EPMP_NOTIFICATION(ConnCheck, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementJoin(const ZelCsEpmpMessage *message,
                                               ZelCsEpmpParserRejectCodeType *rejectCode, ZelString **version,
                                               ZelString **sessionId, ZelString **participantId)
{
    const char *fn = "EpmpMessageGetAcknowledgementJoin";
    ZelCsEpmpParserJoinAck *e = EPMP_ACKNOWLEDGEMENT(
        Join, rejectCode != NULL && version != NULL && sessionId != NULL && participantId != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    ZelString *v = ZelCsEpmpParserJoinAckGetVersion(e);
    ZelString *s = ZelCsEpmpParserJoinAckGetSessionId(e);
    if (v == NULL || s == NULL)
    {
        Missing(fn);
        return ZEL_FALSE;
    }
    *rejectCode = ValueOr<ZelCsEpmpParserRejectCodeType>(ZelCsEpmpParserJoinAckGetRejectCode(e),
                                                         ZELCSEPMPPARSERREJECTCODETYPE_OK);
    *version = v;
    *sessionId = s;
    *participantId = ZelCsEpmpParserJoinAckGetParticipantId(e);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementExit(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetAcknowledgementExit";
    return EPMP_ACKNOWLEDGEMENT(Exit, true) != NULL;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementHeartbeat(const ZelCsEpmpMessage *message,
                                                    ZelCsEpmpParserHeartbeatStatusType *status)
{
    const char *fn = "EpmpMessageGetAcknowledgementHeartbeat";
    ZelCsEpmpParserHeartbeatAck *e = EPMP_ACKNOWLEDGEMENT(Heartbeat, status != NULL);
    if (e == NULL)
        return ZEL_FALSE;
    *status = ValueOr<ZelCsEpmpParserHeartbeatStatusType>(ZelCsEpmpParserHeartbeatAckGetHeartbeatStatus(e),
                                                           ZELCSEPMPPARSERHEARTBEATSTATUSTYPE_OK);
    return ZEL_TRUE;
}

ZelBool ZelCsEpmpMessageGetAcknowledgementEndpointChanged(const ZelCsEpmpMessage *message,
                                                          ZelCsEpmpParserResultCodeType *resultCode)
{
    const char *fn = "EpmpMessageGetAcknowledgementEndpointChanged";
    return ResultOf(EPMP_ACKNOWLEDGEMENT(EndpointChanged, resultCode != NULL),
                    ZelCsEpmpParserEndpointChangedAckGetResultCode, resultCode);
}

ZelBool ZelCsEpmpMessageGetAcknowledgementAppEvent(const ZelCsEpmpMessage *message,
                                                   ZelCsEpmpParserResultCodeType *resultCode)
{
    const char *fn = "EpmpMessageGetAcknowledgementAppEvent";
    return ResultOf(EPMP_ACKNOWLEDGEMENT(AppEvent, resultCode != NULL), ZelCsEpmpParserAppEventAckGetResultCode,
                    resultCode);
}

ZelBool ZelCsEpmpMessageGetAcknowledgementConnCheck(const ZelCsEpmpMessage *message)
{
    const char *fn = "EpmpMessageGetAcknowledgementConnCheck";
    return EPMP_ACKNOWLEDGEMENT(ConnCheck, true) != NULL;
}
