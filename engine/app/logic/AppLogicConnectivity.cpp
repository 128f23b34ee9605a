#include "AppLogicConnectivity.h"

#include <string.h>

#include <string>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicCommands.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppLogicWebProxy.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTransport.h"
#include "ZelIpAddress.h"
#include "ZelLog.h"

#define CONNECTIVITY_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

AppLogicConnectivity s_connectivity;

// The feature's enabled flag in list; a list without it says no.
bool FeatureEnabled(const AppLogicFeatureList &list, ZelUint32 feature)
{
    const ZelUint32 count = list.count < APP_LOGIC_PORTAL_FEATURES_MAX ? list.count : APP_LOGIC_PORTAL_FEATURES_MAX;
    for (ZelUint32 i = 0; i < count; ++i)
        if (list.feature[i] == feature) return list.enabled[i] != 0;
    return false;
}
std::atomic<AppLogicInterfaceSource> s_interfaceSource{nullptr};

std::string AddressText(const ZelSocketAddress *address)
{
    ZelIpAddress ip;
    char text[ZEL_SOCKET_ADDRESS_MAX_TEXT];
    text[0] = '\0';
    if (ZelSocketAddressGetIpAddress(address, &ip) != nullptr) ZelIpAddressFormat(&ip, text, sizeof text);
    return text;
}

std::string ListText(const ZelSocketAddress *addresses, ZelUint32 count)
{
    std::string text;
    for (ZelUint32 i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += AddressText(&addresses[i]);
    }
    return text;
}

bool IsKnownFamily(ZelUint32 family) { return family == 2 || family == 23; }

bool ZelSocketAddressIsIpv6LinkLocal(const ZelSocketAddress *address)
{
    return address->family == 23 && address->bytes[0] == 0xfe && (address->bytes[1] & 0xc0) == 0x80;
}

ZelUint32 AddressLength(ZelUint32 family) { return family == 23 ? 16u : 4u; }

bool SameHost(const ZelSocketAddress *a, const ZelSocketAddress *b)
{
    return a->family == b->family && memcmp(a->bytes, b->bytes, AddressLength(a->family)) == 0;
}

// The host's part of a portal text: without its scheme.
std::string WithoutScheme(const std::string &portal)
{
    if (portal.find("https://") != std::string::npos) return portal.size() > 8 ? portal.substr(8) : std::string();
    if (portal.find("http://") != std::string::npos) return portal.size() > 7 ? portal.substr(7) : std::string();
    return portal;
}

// Splits the setting at its ";" into portal and user; false when it does
// not hold both.
bool SplitException(const char *setting, std::string *portal, std::string *user)
{
    if (setting == nullptr || setting[0] == '\0') return false;
    const std::string text = setting;
    const size_t separator = text.find(';');
    if (separator == std::string::npos || separator == 0 || separator + 1 >= text.size()) return false;
    *portal = text.substr(0, separator);
    *user = text.substr(separator + 1);
    return true;
}

// True when the stored exception names user at portal: same user exactly,
// and the portals equal once the scheme is dropped and the given one carries
// the services path.
bool ExceptionMatches(const std::string &storedPortal, const std::string &storedUser, const char *user,
                      const char *portal)
{
    if (storedUser != user) return false;
    std::string given = WithoutScheme(portal);
    if (given.find("/services/") == std::string::npos) given += "/services/";
    return WithoutScheme(storedPortal) == given;
}

}  // namespace

AppLogicConnectivity *AppLogicGetConnectivity(AppLogic * /*logic*/) { return &s_connectivity; }

namespace {

AppLogicFeatureList FeatureListOf(AppLogic *logic, ZelBool guest)
{
    AppLogicFeatureList out;
    memset(&out, 0, sizeof out);
    SarvoClientPortalFeatures list;
    SoapInterfaceGetPortalFeatures(guest, &list);
    out.known = AppLogicArePortalFeaturesKnown(logic, guest) ? 1 : 0;
    out.count = list.count < APP_LOGIC_PORTAL_FEATURES_MAX ? list.count : APP_LOGIC_PORTAL_FEATURES_MAX;
    for (ZelUint32 i = 0; i < out.count; ++i) {
        out.feature[i] = list.features[i].feature;
        out.enabled[i] = list.features[i].enabled;
    }
    return out;
}

}  // namespace

void AppLogicGetSignInView(AppLogic *logic, AppLogicSignInView *view)
{
    memset(view, 0, sizeof(*view));
    // A room link's sign-in is the guest session: its features are the
    // guest list, its secure value the one that sign-in gave.
    const AppLogicManager *manager = AppLogicGetManager(logic);
    view->viaRoomLink = manager->guestMode.load() != 0 ? 1 : 0;
    view->roomLinkSecure = manager->secured != 0 ? 1 : 0;
    view->userFeatures = FeatureListOf(logic, ZEL_FALSE);
    view->roomLinkFeatures = FeatureListOf(logic, ZEL_TRUE);
}

ZelBool IsSarvoProxyTlsEnabled(AppLogic *logic)
{
    AppLogicSignInView view;
    AppLogicGetSignInView(logic, &view);
    bool enabled;
    if (view.viaRoomLink)
        enabled = view.roomLinkFeatures.known && FeatureEnabled(view.roomLinkFeatures, APP_LOGIC_FEATURE_TLS_TUNNELING);
    else if (view.userFeatures.known)
        enabled = FeatureEnabled(view.userFeatures, APP_LOGIC_FEATURE_TLS_TUNNELING);
    else
        enabled = AppConfigurationGetSarvoProxyTls(&appConfig) != 0;
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, enabled ? "IsSarvoProxyTlsEnabled Tls debug: Tls is enabled..."
                                                  : "IsSarvoProxyTlsEnabled Tls debug: Tls is disabled...");
    return enabled ? ZEL_TRUE : ZEL_FALSE;
}

void AppLogicSetInterfaceSourceForTest(AppLogicInterfaceSource source) { s_interfaceSource.store(source); }

ZelBool LogicGetAllValidNetworkInferfaceAddresses(AppLogic * /*logic*/, ZelUint32 *count, ZelAllocator *allocator,
                                                  ZelSocketAddress *addresses)
{
    *count = 0;
    ZelVector_ZelNetworkInterface interfaces;
    if (ZelVectorConstructDefault(ZelNetworkInterface)(&interfaces, allocator) == nullptr) return ZEL_FALSE;
    const AppLogicInterfaceSource source = s_interfaceSource.load();
    const ZelBool listed = source != nullptr ? source(&interfaces, allocator)
                                             : ZelNetworkInterfaceGetInterfaces(&interfaces, allocator);
    if (!listed) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_WARNING, "ZelNetworkInterfaceGetInterfaces() returned error!");
        ZelVectorDestruct(ZelNetworkInterface)(&interfaces);
        return ZEL_FALSE;
    }
    ZelSocketAddress wireless[APP_LOGIC_MAX_ADDRESSES];
    ZelUint32 wirelessCount = 0;
    ZelUint32 kept = 0;
    const ZelUint32 total = ZelVectorSize(ZelNetworkInterface)(&interfaces);
    for (ZelUint32 i = 0; i < total; ++i) {
        const ZelNetworkInterface *record = ZelVectorAt(ZelNetworkInterface)(&interfaces, i);
        const ZelSocketAddress *address = &record->address;
        const std::string text = AddressText(address);
        if (record->type == ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping loopback network interface with IP address %s",
                             text.c_str());
            continue;
        }
        if (!record->up) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping inactive network interface with IP address %s",
                             text.c_str());
            continue;
        }
        if (ZelSocketAddressIsIpv6LinkLocal(address)) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping IP V6 link local IP address %s", text.c_str());
            continue;
        }
        if (kept == APP_LOGIC_MAX_ADDRESSES) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO,
                             "Skipping network interface address as the number of interface on machine are more "
                             "than max = %d",
                             (int)APP_LOGIC_MAX_ADDRESSES);
            break;
        }
        if (!IsKnownFamily(address->family)) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Skipping network interface address with unknown IP address family %d",
                             (int)address->family);
            continue;
        }
        if (record->type == ZEL_NETWORK_INTERFACE_TYPE_WIFI) {
            // Only as many as can still find a place are worth keeping.
            if (wirelessCount < APP_LOGIC_MAX_ADDRESSES) wireless[wirelessCount++] = *address;
            continue;
        }
        addresses[kept++] = *address;
    }
    for (ZelUint32 i = 0; i < wirelessCount && kept < APP_LOGIC_MAX_ADDRESSES; ++i) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Adding WiFi network interface with IP address to the end of valid interface list %s",
                         AddressText(&wireless[i]).c_str());
        addresses[kept++] = wireless[i];
    }
    ZelVectorDestruct(ZelNetworkInterface)(&interfaces);
    *count = kept;
    if (kept == 0) return ZEL_FALSE;
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Valid network interface addresses of machine are: %s",
                     ListText(addresses, kept).c_str());
    return ZEL_TRUE;
}

ZelBool LogicHaveNetworkInterfacesChanged(AppLogic *logic, const ZelSocketAddress *addresses, ZelUint32 count)
{
    const AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (state->count != count) return ZEL_TRUE;
    for (ZelUint32 i = 0; i < state->count; ++i) {
        bool found = false;
        for (ZelUint32 j = 0; j < count && !found; ++j) found = SameHost(&state->addresses[i], &addresses[j]);
        if (!found) return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

void LogicLogIpAddressList(AppLogic * /*logic*/, const ZelSocketAddress *addresses, ZelUint32 count)
{
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Valid network interface addresses of machine are: %s",
                     ListText(addresses, count).c_str());
}

ZelBool RefreshStoredValidIpAddress(AppLogic *logic)
{
    ZelSocketAddress fresh[APP_LOGIC_MAX_ADDRESSES];
    ZelUint32 count = 0;
    if (!LogicGetAllValidNetworkInferfaceAddresses(logic, &count, logic->allocator, fresh)) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_WARNING, "LogicGetAllValidNetworkInferfaceAddresses Failed!");
        return ZEL_FALSE;
    }
    if (!LogicHaveNetworkInterfacesChanged(logic, fresh, count)) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "No change in the modified network interfaces");
        return ZEL_FALSE;
    }
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    state->networkChanged.store(1);
    memcpy(state->addresses, fresh, sizeof(ZelSocketAddress) * count);
    state->count = count;
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Stored updated network interface information");
    ZelUint32 parameter = count;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_OUT_EVENT_IP_ADDRESS_CHANGED, &parameter, sizeof parameter);
    return ZEL_TRUE;
}

namespace {

// One address on transport with the port range, appended; false on failure
// with the failing step's text logged.
bool AppendMediaAddress(ZelVector_ZelTransportAddress *addresses, ZelTransport *transport,
                        const ZelSocketAddress *socketAddress, ZelUint16 lowestPort, ZelUint16 highestPort,
                        const char *pushFailure)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromSocketAddress(&address, transport, socketAddress) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportAddressConstructFromSocketAddress() returned error!");
        return false;
    }
    ZelTransportAddressSetMinPort(&address, lowestPort);
    ZelTransportAddressSetMaxPort(&address, highestPort);
    const ZelBool added = ZelVectorPushBack(ZelTransportAddress)(addresses, &address);
    ZelTransportAddressDestruct(&address);
    if (!added) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "%s", pushFailure);
        return false;
    }
    return true;
}

}  // namespace

ZelBool LogicCreateMediaTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses,
                                         ZelUint16 lowestPort, ZelUint16 highestPort)
{
    const AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (state->viaSarvoProxy.load()) return LogicCreateSarvoProxyMediaTransportAddress(logic, addresses, lowestPort, highestPort);
    if (state->count == 0) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "The machine has not valid network interface to establish connection");
        return ZEL_FALSE;
    }
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Valid network interface addresses of machine to be used for transport address are: %s",
                     ListText(state->addresses, state->count).c_str());
    for (ZelUint32 i = 0; i < state->count; ++i) {
        ZelSocketAddress socketAddress = state->addresses[i];
        if (socketAddress.scope != 0)
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Using scope_id %d for interface %d", (int)socketAddress.scope, (int)i);
        if (!AppendMediaAddress(addresses, state->mediaTransport, &socketAddress, lowestPort, highestPort,
                                "ZelVectorPushBack() returned error!")) {
            ZelVectorClear(ZelTransportAddress)(addresses);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

ZelBool LogicCreateSarvoProxyMediaTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses,
                                                   ZelUint16 lowestPort, ZelUint16 highestPort)
{
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Call thru SarvoProxy. Using 0.0.0.0:0 as media transport address");
    ZelSocketAddress any;
    memset(&any, 0, sizeof any);
    any.family = 2;
    if (!AppendMediaAddress(addresses, AppLogicGetConnectivity(logic)->mediaTransport, &any, lowestPort, highestPort,
                            "ZelVectorPushBack(ZelTransportAddress)() returned error!")) {
        ZelVectorClear(ZelTransportAddress)(addresses);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool LogicCreateSignalingTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructDefault(&address, AppLogicGetConnectivity(logic)->signalingTransport) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportAddressConstructDefault() returned error!");
        return ZEL_FALSE;
    }
    ZelTransportAddressSetConnectionMode(&address, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    const ZelBool added = ZelVectorPushBack(ZelTransportAddress)(addresses, &address);
    ZelTransportAddressDestruct(&address);
    if (!added) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorPushBack() returned error!");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

namespace {

// The local SCXP URI and the signalling addresses of one kind: two, or one
// through SarvoProxy. Nothing is left to free on failure.
ZelBool CreateSignalingAddresses(ZelUri *uri, const char *host, ZelVector_ZelTransportAddress *addresses,
                                 AppLogic *logic, const char *transportName,
                                 ZelBool (*addOne)(AppLogic *, ZelVector_ZelTransportAddress *),
                                 const char *addFailure)
{
    if (ZelUriConstructScxp(uri, nullptr, host, 0, transportName, logic->allocator) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelUriConstructScxp() returned error!");
        return ZEL_FALSE;
    }
    if (ZelVectorConstructDefault(ZelTransportAddress)(addresses, logic->allocator) == nullptr) {
        ZelUriDestruct(uri);
        return ZEL_FALSE;
    }
    const ZelUint32 wanted = AppLogicGetConnectivity(logic)->viaSarvoProxy.load() ? 1u : 2u;
    for (ZelUint32 i = 0; i < wanted; ++i) {
        if (!addOne(logic, addresses)) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "%s", addFailure);
            ZelVectorDestruct(ZelTransportAddress)(addresses);
            ZelUriDestruct(uri);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

}  // namespace

ZelBool LogicCreateSignalingTransportAddresses(ZelUri *uri, const char *host, ZelVector_ZelTransportAddress *addresses,
                                               AppLogic *logic)
{
    return CreateSignalingAddresses(uri, host, addresses, logic, "TCP", &LogicCreateSignalingTransportAddress,
                                    "LogicCreateSignalingTransportAddress() returned error!");
}

ZelBool LogicCreateSecureSignalingTransportAddresses(ZelUri *uri, const char *host,
                                                     ZelVector_ZelTransportAddress *addresses, AppLogic *logic)
{
    return CreateSignalingAddresses(uri, host, addresses, logic, "TLS", &LogicCreateSecureSignalingTransportAddress,
                                    "LogicCreateSecureSignalingTransportAddress() returned error!");
}

ZelBool LogicCreateSecureSignalingTransportAddress(AppLogic *logic, ZelVector_ZelTransportAddress *addresses)
{
    ZelTransportAddress address;
    if (ZelTransportAddressConstructDefault(&address, AppLogicGetConnectivity(logic)->signalingTransport) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportAddressConstructDefault() returned error!");
        return ZEL_FALSE;
    }
    ZelTransportAddressSetConnectionMode(&address, ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE);
    // The server's certificate goes unverified only for the one account the
    // setting names, signed in at its portal; any other connection made
    // while the setting holds a value is verified as usual.
    const bool verify = !AppLogicIsCertificateCheckSkipped(AppConfigurationGetUserID(&appConfig),
                                                           AppConfigurationGetPortalAddress(&appConfig));
    ZelString empty, authorities;
    if (ZelStringConstructCStr(&empty, "", logic->allocator) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructCStr() returned error!");
        ZelTransportAddressDestruct(&address);
        return ZEL_FALSE;
    }
    if (ZelStringConstructFormatted(&authorities, logic->allocator, "%s", AppCertificateStoreFilePath) == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructFormatted() returned error!");
        ZelStringDestruct(&empty);
        ZelTransportAddressDestruct(&address);
        return ZEL_FALSE;
    }
    bool ok = ZelCsTlsTransportAddressSetTlsInfo(&address, &empty, &empty, &empty, &authorities, 0,
                                                 verify ? 1 : 0) != ZEL_FALSE;
    ZelStringDestruct(&authorities);
    ZelStringDestruct(&empty);
    if (!ok) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsTlsTransportAddressSetTlsInfo() returned error!");
        ZelTransportAddressDestruct(&address);
        return ZEL_FALSE;
    }
    if (verify) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Enabling host name verification of certificate");
        ok = ZelCsTlsTransportAddressSetVerifyHost(&address) != nullptr;
    } else {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_INFO, "Disabling host name verification of certificate");
        ZelCsTlsAddressData *data = ZelCsTlsTransportAddressGetData(&address);
        if (data != nullptr) data->verifyHostName = 0;
    }
    if (!ok) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsTlsTransportAddressSetTlsInfo() returned error!");
    } else if (!ZelVectorPushBack(ZelTransportAddress)(addresses, &address)) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelVectorPushBack() returned error!");
        ok = false;
    }
    ZelTransportAddressDestruct(&address);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void AppLogicCheckCertificateException(const char *user, const char *portal)
{
    const char *setting = AppConfigurationGetverifyCertPortalAcct(&appConfig);
    if (setting == nullptr || setting[0] == '\0' || user == nullptr || portal == nullptr) return;
    std::string storedPortal, storedUser;
    if (!SplitException(setting, &storedPortal, &storedUser)) return;
    if (ExceptionMatches(storedPortal, storedUser, user, portal)) return;
    AppConfigurationSetverifyCertPortalAcct(&appConfig, "");
}

ZelBool AppLogicIsCertificateCheckSkipped(const char *user, const char *portal)
{
    if (user == nullptr || portal == nullptr) return ZEL_FALSE;
    std::string storedPortal, storedUser;
    if (!SplitException(AppConfigurationGetverifyCertPortalAcct(&appConfig), &storedPortal, &storedUser))
        return ZEL_FALSE;
    if (!ExceptionMatches(storedPortal, storedUser, user, portal)) return ZEL_FALSE;
    CONNECTIVITY_LOG(ZEL_LOG_LEVEL_WARNING, "Certificate verification is off for this account's connection to %s",
                     portal);
    return ZEL_TRUE;
}

namespace {

// Hardware addresses that never name one real adapter: unset, the
// hypervisors' host-side adapters, tunnel drivers and broadcast.
const ZelUint8 kPlaceholderAddresses[][6] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x1C, 0x42, 0x00, 0x00, 0x08}, {0x00, 0x1C, 0x42, 0x00, 0x00, 0x09},
    {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}, {0x00, 0x76, 0x62, 0x00, 0x00, 0x00},
    {0x02, 0x00, 0x54, 0x55, 0x4E, 0x01}, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
};

bool IsPlaceholder(const ZelUint8 *physical)
{
    for (const auto &entry : kPlaceholderAddresses)
        if (memcmp(entry, physical, 6) == 0) return true;
    return false;
}

}  // namespace

#define PHYSICAL_FORMAT "%02x-%02x-%02x-%02x-%02x-%02x"
#define PHYSICAL_BYTES(p) (p)[0], (p)[1], (p)[2], (p)[3], (p)[4], (p)[5]

ZelBool CheckIPAddr(ZelAllocator *allocator, char *address)
{
    ZelVector_ZelNetworkInterface interfaces;
    if (ZelVectorConstructDefault(ZelNetworkInterface)(&interfaces, allocator) == nullptr) return ZEL_FALSE;
    const AppLogicInterfaceSource source = s_interfaceSource.load();
    if (!(source != nullptr ? source(&interfaces, allocator)
                            : ZelNetworkInterfaceGetInterfaces(&interfaces, allocator))) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "ZelNetworkInterfaceGetInterfaces() returned error!");
        ZelVectorDestruct(ZelNetworkInterface)(&interfaces);
        return ZEL_FALSE;
    }
    std::string ipv4, ipv6;
    const ZelUint32 total = ZelVectorSize(ZelNetworkInterface)(&interfaces);
    for (ZelUint32 i = 0; i < total && ipv4.empty(); ++i) {
        const ZelNetworkInterface *record = ZelVectorAt(ZelNetworkInterface)(&interfaces, i);
        if (record->type == ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK || record->physicalAddressLength != 6) continue;
        const ZelUint8 *physical = record->physicalAddress;
        if (physical[0] == 0x00 && physical[1] == 0xFF) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping virtual network interface physical address " PHYSICAL_FORMAT,
                             PHYSICAL_BYTES(physical));
            continue;
        }
        if (IsPlaceholder(physical)) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG,
                             "Skipping non-unique network interface physical address " PHYSICAL_FORMAT,
                             PHYSICAL_BYTES(physical));
            continue;
        }
        if (!record->up) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping inactive network interface physical address " PHYSICAL_FORMAT,
                             PHYSICAL_BYTES(physical));
            continue;
        }
        if (record->address.family == 23) {
            CONNECTIVITY_LOG(ZEL_LOG_LEVEL_DEBUG, "Skipping network interface " PHYSICAL_FORMAT " associated with IPv6",
                             PHYSICAL_BYTES(physical));
            ipv6 = AddressText(&record->address);
            continue;
        }
        ipv4 = AddressText(&record->address);
    }
    ZelVectorDestruct(ZelNetworkInterface)(&interfaces);
    const std::string &found = !ipv4.empty() ? ipv4 : ipv6;
    if (found.empty()) return ZEL_FALSE;
    if (address != nullptr) {
        const size_t length = found.size() < APP_LOGIC_CHECK_ADDRESS_SIZE - 1 ? found.size()
                                                                               : APP_LOGIC_CHECK_ADDRESS_SIZE - 1;
        memcpy(address, found.data(), length);
        address[length] = '\0';
    }
    return ZEL_TRUE;
}

void OnNetworkInterfaceChangedCb(void *data)
{
    AppLogic *logic = static_cast<AppLogic *>(data);
    if (logic == nullptr) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramter");
        return;
    }
    if (!AppLogicOnCallbackEvent(APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, nullptr, 0, logic))
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "OnEvent() APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER returned error!");
}

ZelUint32 GetSecureConnection(AppLogic *logic, void *block, ZelUint32 size, ZelUint32 /*index*/)
{
    if (size != sizeof(SarvoClientRequestSecureConnection)) {
        CONNECTIVITY_LOG(ZEL_LOG_LEVEL_ERROR, "Parameter size is invalid!");
        return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    }
    const AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    auto *answer = static_cast<SarvoClientRequestSecureConnection *>(block);
    AppLogicSignInView view;
    AppLogicGetSignInView(logic, &view);
    if (logic->callState.load() != APP_STATE_IDLE) answer->secure = state->secureSignaling.load() ? 1u : 0u;
    else if (view.viaRoomLink) answer->secure = view.roomLinkSecure ? 1u : 0u;
    else answer->secure = AppConfigurationGetEpmpSecured(&appConfig) != 0 ? 1u : 0u;
    const char *account = AppConfigurationGetverifyCertPortalAcct(&appConfig);
    memset(answer->accountWithoutCertificate, 0, sizeof answer->accountWithoutCertificate);
    if (account != nullptr)
        strncpy(answer->accountWithoutCertificate, account, sizeof answer->accountWithoutCertificate - 1);
    return SARVO_CLIENT_REQUEST_OK;
}

void AppLogicConnectivityRegister(void)
{
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &GetSecureConnection);
    AppLogicWebProxyRegister();
}
