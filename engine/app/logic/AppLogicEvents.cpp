/*
 * Routes an event by source and id to one handler. TableOf pairs a source's constant rows with an
 * equally indexed run of atomic handler slots, and RowOf turns the id into the index used for
 * both. AppLogicSetEventHandler writes a slot; AppLogicRouteEvent reads it, falls back on the
 * row's built-in handler and, with neither, logs the event as unhandled. The slots are the one
 * part that changes at run time, so a new event needs a row before a handler can be registered for
 * it.
 */
#include "AppLogicEvents.h"

#include <string.h>

#include <atomic>

#include "ZelLog.h"

#define EVENTS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// For internal rows neither the line nor the level is read: AppLogicRouteEvent logs those events
// at debug level under the name that AppInternalEventName gives.
struct Route
{
    ZelUint32 id;
    const char *line;  // logged when handled; null: none
    ZelInt32 level;
    AppLogicEventHandler builtIn;  // what runs while no unit registered one
};

// Marks an event as handled although there is nothing to do. With a null built-in instead, the
// event would be logged as unhandled for as long as no unit registers a handler.
void Nothing(AppLogic *, const void *, ZelUint32) {}

void HelperClientLink(AppLogic *logic, const void *data, ZelUint32 size)
{
    // The send below passes the fixed record size and not the received one, so a block of another
    // size has to be turned away before it.
    if (!AppLogicEventSizeIsValid(size, APP_HELPER_CLIENT_LINK_RECORD_SIZE)) return;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_CLIENT_LINK, const_cast<void *>(data),
                         APP_HELPER_CLIENT_LINK_RECORD_SIZE);
}

void HelperQuit(AppLogic *logic, const void *, ZelUint32)
{
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_QUIT, nullptr, 0);
}

// A handler is a plain function pointer with no room for an extra argument, so the request number
// is part of the type. Each instantiation is a handler of its own: helper event 6 runs
// HelperRequest<2>, which sends the 4-byte word 2.
template <ZelUint32 Value>
void HelperRequest(AppLogic *logic, const void *, ZelUint32)
{
    // A template value has no address, so it is put in a local whose address can be passed as the
    // block.
    ZelUint32 value = Value;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_HELPER_REQUEST, &value, sizeof(value));
}

constexpr ZelInt32 kDebug = ZEL_LOG_LEVEL_DEBUG;
constexpr ZelInt32 kInfo = ZEL_LOG_LEVEL_INFO;

// Internal events log "Received <name>" themselves; the table only says
// which have a handler of their own here.
const Route kInternal[] = {
    {0, nullptr, kDebug, nullptr},  {1, nullptr, kDebug, nullptr},  {2, nullptr, kDebug, nullptr},
    {3, nullptr, kDebug, nullptr},  {4, nullptr, kDebug, nullptr},  {5, nullptr, kDebug, nullptr},
    {6, nullptr, kDebug, nullptr},  {7, nullptr, kDebug, nullptr},  {8, nullptr, kDebug, nullptr},
    {9, nullptr, kDebug, nullptr},  {10, nullptr, kDebug, nullptr}, {11, nullptr, kDebug, nullptr},
    {12, nullptr, kDebug, nullptr}, {13, nullptr, kDebug, nullptr}, {14, nullptr, kDebug, nullptr},
    {15, nullptr, kDebug, nullptr}, {16, nullptr, kDebug, nullptr}, {17, nullptr, kDebug, nullptr},
    {18, nullptr, kDebug, nullptr}, {19, nullptr, kDebug, nullptr}, {20, nullptr, kDebug, nullptr},
    {21, nullptr, kDebug, nullptr}, {22, nullptr, kDebug, nullptr}, {23, nullptr, kDebug, nullptr},
    {24, nullptr, kDebug, nullptr}, {25, nullptr, kDebug, nullptr}, {26, nullptr, kDebug, nullptr},
    {27, nullptr, kDebug, nullptr}, {28, nullptr, kDebug, nullptr}, {29, nullptr, kDebug, nullptr},
    {30, nullptr, kDebug, nullptr}, {31, nullptr, kDebug, nullptr}, {32, nullptr, kDebug, nullptr},
    {33, nullptr, kDebug, Nothing}, {34, nullptr, kDebug, nullptr}, {35, nullptr, kDebug, nullptr},
    {36, nullptr, kDebug, nullptr}, {37, nullptr, kDebug, nullptr}, {38, nullptr, kDebug, nullptr},
    {39, nullptr, kDebug, nullptr},
};

// Rows 7 and 8 have no line: they are dispatched silently, but still logged as unhandled while no
// handler is registered. No row here has a built-in handler.
const Route kEpmp[] = {
    {1, "EPMP Error reported", kInfo, nullptr},
    {2, "Client successfully registered with SarvoManager", kInfo, nullptr},
    {3, "Client unregistered from SarvoManager", kInfo, nullptr},
    {4, "Lost connection with SarvoManager", kInfo, nullptr},
    {5, "Connection to SarvoManager failed. Retrying.", kInfo, nullptr},
    {6, "Network connectivity could not be established", kInfo, nullptr},
    {7, nullptr, kInfo, nullptr},
    {8, nullptr, kInfo, nullptr},
    {9, "Connection SarvoManger has problem - reset request received. Retrying", kInfo, nullptr},
    {10, "Received an invite to a point-to-point call", kInfo, nullptr},
    {11, "Received a calling indication", kInfo, nullptr},
    {12, "Received a call rejected indication", kInfo, nullptr},
    {13, "Received call cancel request", kInfo, nullptr},
    {14, "Received conference join request", kInfo, nullptr},
    {15, "Received request to leave conference", kInfo, nullptr},
};

// The ids have gaps, so an id is not its row's index: id 9 is row 3. That is why RowOf searches.
const Route kYcap[] = {
    {4, "Recieved YCAP event - BindUser message", kDebug, nullptr},
    {5, "Recieved YCAP event - UnbindUser message", kDebug, nullptr},
    {6, "Recieved YCAP event - MediaControl message", kDebug, nullptr},
    {9, "Recieved YCAP event - LectureMode message", kDebug, nullptr},
};

// The sign-in row has no built-in handler and depends on a registered one; the other rows work
// without any registration.
const Route kHelper[] = {
    {0, "Received browser signin - APP_HELPEREVENT_SIGNIN", kInfo, nullptr},
    {1, "Received APP_HELPEREVENT_CLIENT_LINK", kInfo, HelperClientLink},
    {2, "Received APP_HELPEREVENT_QUIT", kInfo, HelperQuit},
    {3, "Received APP_HELPEREVENT_PING", kInfo, Nothing},
    {4, "Received APP_HELPEREVENT_ECHO", kInfo, Nothing},
    {5, "Received APP_HELPEREVENT_CAMERA_RESET", kInfo, HelperRequest<1>},
    {6, "Received APP_HELPEREVENT_CAMERA_BLOFF", kInfo, HelperRequest<2>},
    {7, "Received APP_HELPEREVENT_CAMERA_BLON", kInfo, HelperRequest<3>},
};

// The internal table, ids 0 to 39, fills this exactly, so one more internal event needs a larger
// value here. The other tables have 15, 4 and 8 rows.
constexpr size_t kMaxRows = 40;
// Static storage starts zeroed, so an untouched slot is null and leaves the choice to the row's
// built-in handler. The first index is the one that TableOf gives to the source.
std::atomic<AppLogicEventHandler> s_handlers[4][kMaxRows];

struct Table
{
    const Route *rows;
    size_t count;
    std::atomic<AppLogicEventHandler> *handlers;
};

// On false the table is left unset, so callers have to test the result before they use it.
bool TableOf(ZelUint32 source, Table *table)
{
    switch (source) {
    case EVENT_SOURCE_INTERNAL:
        *table = {kInternal, sizeof(kInternal) / sizeof(kInternal[0]), s_handlers[0]};
        return true;
    case EVENT_SOURCE_EPMP:
        *table = {kEpmp, sizeof(kEpmp) / sizeof(kEpmp[0]), s_handlers[1]};
        return true;
    case EVENT_SOURCE_YCAP:
        *table = {kYcap, sizeof(kYcap) / sizeof(kYcap[0]), s_handlers[2]};
        return true;
    case EVENT_SOURCE_HELPER:
        *table = {kHelper, sizeof(kHelper) / sizeof(kHelper[0]), s_handlers[3]};
        return true;
    default:
        return false;
    }
}

// The result is signed because 0 is a valid row and -1 has to mean that the id is not listed.
ptrdiff_t RowOf(const Table &table, ZelUint32 id)
{
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].id == id) return static_cast<ptrdiff_t>(i);
    return -1;
}

// Callers pass a source that TableOf has already accepted, so the default case stands for the
// helper source.
void LogUnhandled(ZelUint32 source)
{
    switch (source) {
    case EVENT_SOURCE_INTERNAL:
        EVENTS_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled AppInternalEvent!");
        break;
    case EVENT_SOURCE_EPMP:
        EVENTS_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected EPMP event");
        break;
    case EVENT_SOURCE_YCAP:
        EVENTS_LOG(ZEL_LOG_LEVEL_ERROR, "Received unknown YCAP event");
        break;
    default:
        EVENTS_LOG(ZEL_LOG_LEVEL_WARNING, "Got an unhandled AppHelperEvent!");
        break;
    }
}

}  // namespace

static_assert(sizeof(kInternal) / sizeof(kInternal[0]) <= kMaxRows, "room for every internal event");

// Storing null does not silence an event that has a built-in handler, it brings that handler back:
// null for helper event 2 makes HelperQuit run again.
ZelBool AppLogicSetEventHandler(ZelUint32 source, ZelUint32 id, AppLogicEventHandler handler)
{
    Table table;
    if (!TableOf(source, &table)) return ZEL_FALSE;
    const ptrdiff_t row = RowOf(table, id);
    if (row < 0) return ZEL_FALSE;
    table.handlers[row].store(handler);
    return ZEL_TRUE;
}

void AppLogicRouteEvent(AppLogic *logic, const AppLogicEvent *event)
{
    Table table;
    // A source without a table is dropped with no log line, unlike an unlisted id of a known
    // source.
    if (!TableOf(event->source, &table)) return;
    const ptrdiff_t row = RowOf(table, event->id);
    if (row < 0) {
        LogUnhandled(event->source);
        return;
    }
    const Route &route = table.rows[row];
    if (event->source == EVENT_SOURCE_INTERNAL)
        EVENTS_LOG(ZEL_LOG_LEVEL_DEBUG, "Received %s", AppInternalEventName(event->id));
    else if (route.line != nullptr)
        EVENTS_LOG(route.level, "%s", route.line);
    // Read once into a local, so that the null test and the call use the same pointer even if the
    // slot is changed in between.
    AppLogicEventHandler handler = table.handlers[row].load();
    if (handler == nullptr) handler = route.builtIn;
    // The event's own line may already be logged at this point, so an event without a handler can
    // leave two lines, the received one and the unhandled one.
    if (handler == nullptr) {
        LogUnhandled(event->source);
        return;
    }
    handler(logic, event->data, event->size);
}

ZelUint32 AppLogicRoutedEventCount(ZelUint32 source)
{
    Table table;
    return TableOf(source, &table) ? static_cast<ZelUint32>(table.count) : 0;
}

// 0 is also a real id in the internal and helper tables, so a caller has to bound the index with
// AppLogicRoutedEventCount and not stop at the first 0.
ZelUint32 AppLogicRoutedEventId(ZelUint32 source, ZelUint32 index)
{
    Table table;
    if (!TableOf(source, &table) || index >= table.count) return 0;
    return table.rows[index].id;
}
