/*
 * Keeps the stored address list as a baseline and forwards later interface reports to
 * OnNetworkInterfaceChangedCb, which gets only the logic pointer and no addresses. A start stores
 * the list, resets the report count and then runs the one manager; a stop ends and frees it. The
 * manager and its flag are file-wide, so a successful start needs a stop before the next.
 */
#include "AppLogicInterfaceWatch.h"

#include <string.h>

#include <atomic>

#include "AppLogicConnectivity.h"
#include "ZelLog.h"
#include "ZelNetworkInterfaceManager.h"

#define WATCH_LOG(level, ...) ZEL_LOG_PRINTF(level, AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

ZelNetworkInterfaceManager s_manager;
bool s_built = false;
std::atomic<ZelUint32> s_reports{0};

void OnInterfacesReported(ZelNetworkInterfaceManager *, const ZelVector_ZelNetworkInterface *, void *logic)
{
    // fetch_add gives the count before this report: 0 for the first, which is dropped, 1 for the
    // second, which goes on.
    if (s_reports.fetch_add(1) == 0) return;  // the start's own report
    OnNetworkInterfaceChangedCb(logic);
}

// The usable addresses as they are now, without a report: what later
// reports are compared with.
void StoreAddresses(AppLogic *logic)
{
    ZelSocketAddress addresses[APP_LOGIC_MAX_ADDRESSES];
    ZelUint32 count = 0;
    // A failed collection is stored as an empty list.
    if (!LogicGetAllValidNetworkInferfaceAddresses(logic, &count, logic->allocator, addresses)) count = 0;
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    memcpy(state->addresses, addresses, sizeof(ZelSocketAddress) * count);
    state->count = count;
    LogicLogIpAddressList(logic, addresses, count);
}

}  // namespace

ZelBool AppLogicInterfaceWatchStart(AppLogic *logic)
{
    StoreAddresses(logic);
    // Reset before the manager starts, since its first report is made during the start.
    s_reports.store(0);
    if (ZelNetworkInterfaceManagerConstruct(&s_manager, logic->allocator) == nullptr) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "ZelNetworkInterfaceManagerConstruct() returned error!");
        return ZEL_FALSE;
    }
    if (!ZelNetworkInterfaceManagerStart(&s_manager, OnInterfacesReported, logic)) {
        WATCH_LOG(ZEL_LOG_LEVEL_ERROR, "ZelNetworkInterfaceManagerStart() returned error!");
        // s_built is still false, so a later stop does nothing.
        ZelNetworkInterfaceManagerDestruct(&s_manager);
        return ZEL_FALSE;
    }
    s_built = true;
    return ZEL_TRUE;
}

void AppLogicInterfaceWatchStop(AppLogic *)
{
    if (!s_built) return;
    s_built = false;
    ZelNetworkInterfaceManagerStop(&s_manager);
    ZelNetworkInterfaceManagerDestruct(&s_manager);
}

ZelUint32 AppLogicInterfaceWatchReportsForTest(void) { return s_reports.load(); }

ZelBool AppLogicInterfaceWatchCheckNowForTest(void)
{
    return s_built ? ZelNetworkInterfaceManagerCheckNow(&s_manager) : ZEL_FALSE;
}
