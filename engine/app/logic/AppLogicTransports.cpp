/*
 * Builds, registers and tears down the media and signalling transport stacks, and turns the
 * proxies of a sign-in record into configuration entries. Each builder starts with a socket loop
 * and a base transport and keeps the current top in AppLogicConnectivity: a new layer is
 * constructed over that pointer and then replaces it. A Built flag in s_transports is set only
 * once its layer exists, and the undo functions go by these flags, so the same teardown serves a
 * half-built stack and a finished one. Registration comes last in building and is reversed first
 * in destroying, while the pointer still names the registered top. UpdateProxyList works on
 * appConfig and shares no state with the stacks.
 */
#include "AppLogicTransports.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTransportManager.h"

#define TRANSPORTS_LOG(level, ...) ZEL_LOG_PRINTF((level), AppLogicGetLogCategory(), __VA_ARGS__)

namespace {

// Static storage starts zeroed, so every Built, Registered and TakenOut flag reads 0 before the
// first build and a teardown at that point finds nothing to do.
AppLogicConferenceTransports s_transports;
// Each pointer is atomic by itself, but the two are not exchanged as a pair. They are loaded
// afresh at each use, so the transport put back is the one set at that moment, not a remembered
// copy of the one taken out.
std::atomic<ZelTransport *> s_frameworkTcp{nullptr};
std::atomic<ZelTransport *> s_frameworkUdp{nullptr};

// Null and empty both count as "not given"; this is how the builders decide whether a proxy layer
// exists at all.
bool HasText(const char *text) { return text != nullptr && text[0] != '\0'; }

// A proxy port text read as a decimal 16-bit number; absent, 0 or beyond
// 16 bits means the HTTPS port.
unsigned ProxyPort(const char *text)
{
    // Examples: "8080" gives 8080, "70000" exceeds 0xFFFF and gives 443, and text without leading
    // digits makes strtoul return 0 and also gives 443. Characters after the digits are ignored,
    // so "80x" gives 80.
    if (!HasText(text)) return 443;
    char *end = nullptr;
    const unsigned long port = strtoul(text, &end, 10);
    return port == 0 || port > 0xFFFF ? 443u : (unsigned)port;
}

// The trusted-certificate file, when the store has written one; otherwise
// the transports fall back to the system's trusted certificates.
const ZelString *AuthorityList(ZelString *text, ZelAllocator *allocator)
{
    // Null has two meanings: no file has been written, or the string could not be constructed.
    // Callers tell them apart by testing the path again. A non-null result means text was
    // constructed and the caller must destruct it.
    if (AppCertificateStoreFilePath[0] == '\0') return nullptr;
    return ZelStringConstructCStr(text, AppCertificateStoreFilePath, allocator);
}

// The credentials as they may be logged: the user name behind the
// confidentiality switch, the password never.
std::string LoggedCredentials(const char *user, const char *password)
{
    // Without user and password the text is empty. A password alone is shown as ":********", or as
    // "*****:********" at confidentiality level 1, where the user part is masked even if it is
    // empty.
    if (!HasText(user) && !HasText(password)) return "";
    std::string shown = ZelLogGetConfidentialityLevel() == 1 ? "*****" : (user != nullptr ? user : "");
    return shown + ":" + (HasText(password) ? "********" : "");
}

// May be null, so each user of the manager tests it before calling into it.
ZelTransportManager *Manager() { return ZelTransportManagerGetDefault(); }

// The flag is set only when an unregistration was really asked for, which lets PutBack run
// unconditionally in every teardown.
void TakeOut(ZelTransport *framework, ZelUint8 *takenOut)
{
    if (framework == nullptr || Manager() == nullptr) return;
    ZelTransportManagerUnregisterTransport(Manager(), framework);
    *takenOut = 1;
}

// Does nothing unless TakeOut set the flag. Clearing the flag before registering means a failed
// registration is logged once and not tried again by a later teardown.
void PutBack(ZelTransport *framework, ZelUint8 *takenOut)
{
    if (!*takenOut) return;
    *takenOut = 0;
    if (framework != nullptr && Manager() != nullptr && !ZelTransportManagerRegisterTransport(Manager(), framework))
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportManagerRegisterTransport() returned error!");
}

// The web-proxy layer over current; what to log and which type name it
// takes differ between the stacks.
struct WebProxyTexts
{
    // Passed to the transport as its type name. The media stack uses "UDP" although a TCP
    // transport lies below it, because it takes the place of the framework's UDP transport.
    const char *registerName;
    const char *tlsLine;
    // Used as a format string: it must hold one %s for the target and then one %d for the TLS
    // flag.
    const char *connectLine;
    // Also a format string, with exactly one %s for the masked credentials.
    const char *authLine;
};

// The caller must have checked that webProxyAddress has text, since it goes straight into a %s. On
// success the caller sets the Built flag and moves the top of the stack to web; on false web must
// not be destructed, and the strings made here are already released.
bool BuildWebProxy(AppLogic *logic, const AppLogicTransportInputs *inputs, const WebProxyTexts &texts,
                   ZelTransport *below, ZelCsWebProxyTransport *web)
{
    const unsigned port = ProxyPort(inputs->webProxyPort);
    // TLS towards the web proxy follows from the port alone. A missing or unusable port text
    // becomes 443 and therefore also turns TLS on, while "8080" connects without it.
    const ZelBool useTls = port == 443 ? ZEL_TRUE : ZEL_FALSE;
    ZelString target, credentials, authorities;
    if (ZelStringConstructFormatted(&target, logic->allocator, "%s:%u", inputs->webProxyAddress, port) == nullptr) {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructFormatted() returned error!");
        return false;
    }
    // A user "u" without a password gives "u:"; with neither, the string is the default one. Null
    // texts are replaced by "" because passing null to %s is undefined.
    const ZelString *made = HasText(inputs->webProxyUser) || HasText(inputs->webProxyPassword)
                                ? ZelStringConstructFormatted(&credentials, logic->allocator, "%s:%s",
                                                              inputs->webProxyUser ? inputs->webProxyUser : "",
                                                              inputs->webProxyPassword ? inputs->webProxyPassword : "")
                                : ZelStringConstructDefault(&credentials, logic->allocator);
    if (made == nullptr) {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, HasText(inputs->webProxyUser) || HasText(inputs->webProxyPassword)
                                                ? "ZelStringConstructFormatted() returned error!"
                                                : "ZelStringConstructDefault() returned error!");
        // Only target exists at this point; credentials failed to construct and must not be
        // destructed.
        ZelStringDestruct(&target);
        return false;
    }
    if (useTls) TRANSPORTS_LOG(ZEL_LOG_LEVEL_DEBUG, "%s", texts.tlsLine);
    const ZelString *caList = useTls ? AuthorityList(&authorities, logic->allocator) : nullptr;
    // A null list is accepted only without TLS or when no certificate file is set. If the path is
    // set but its string could not be made, the build fails instead of quietly falling back to the
    // system's certificates.
    const bool built = (!useTls || AppCertificateStoreFilePath[0] == '\0' || caList != nullptr) &&
                       ZelCsWebProxyTransportConstruct(web, texts.registerName, below, useTls, caList, &target,
                                                       &credentials, logic->allocator) != nullptr;
    if (!built) TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsWebProxyTransportConstruct() returned error!");
    else {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_INFO, texts.connectLine, ZelStringCStr(&target), (int)useTls);
        // The temporary std::string lives until the logging expression ends, so its c_str() stays
        // valid for the call.
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_DEBUG, texts.authLine,
                       LoggedCredentials(inputs->webProxyUser, inputs->webProxyPassword).c_str());
    }
    // authorities was constructed only if caList is not null; destructing it otherwise would touch
    // an uninitialised string.
    if (caList != nullptr) ZelStringDestruct(&authorities);
    ZelStringDestruct(&credentials);
    ZelStringDestruct(&target);
    return built;
}

// The SarvoProxy target "host:port", or false (logged).
bool SarvoProxyTarget(AppLogic *logic, const AppLogicTransportInputs *inputs, ZelString *target)
{
    // An address "p" without a port gives "p:443". Unlike the web proxy, TLS here comes from the
    // sarvoProxyTls input and not from the port. The caller destructs target, but only after a
    // true result.
    if (ZelStringConstructFormatted(target, logic->allocator, "%s:%u", inputs->sarvoProxyAddress,
                                    ProxyPort(inputs->sarvoProxyPort)) == nullptr) {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelStringConstructFormatted() returned error!");
        return false;
    }
    return true;
}

// Destroys what lies above the base of the media stack, in reverse order of
// building, giving the framework's UDP transport back between the
// SarvoProxy and the web-proxy layers as the registration step took it.
void UndoMediaLayers(AppLogic *logic, AppLogicConferenceTransports *t)
{
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (t->mediaSarvoProxyBuilt) {
        ZelCsSarvoProxyUdpTransportDestruct(&t->mediaSarvoProxy);
        t->mediaSarvoProxyBuilt = 0;
    }
    // The stack's own transport must already be unregistered here, or never have been registered,
    // so that the name "UDP" is free again.
    PutBack(s_frameworkUdp.load(), &t->frameworkUdpTakenOut);
    if (t->mediaWebProxyBuilt) {
        ZelCsWebProxyTransportDestruct(&t->mediaWebProxy);
        t->mediaWebProxyBuilt = 0;
    }
    // Both calls are made because the base may be either kind; the one whose flag is 0 returns at
    // once. The loop goes after the layers above, since the SarvoProxy layer was given its timer
    // manager and the lowest layer sits on its transport.
    LogicDestroyMediaTcpSocketLoop(t);
    LogicDestroyMediaUdpSocketLoop(t);
    state->mediaTransport = nullptr;
    state->viaSarvoProxy.store(0);
    t->viaWebProxy = 0;
}

// The signalling counterpart, from TLS down to the loop. It leaves viaSarvoProxy and viaWebProxy
// alone because the media stack shares them; the callers deal with those.
void UndoSignalingLayers(AppLogic *logic, AppLogicConferenceTransports *t)
{
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (t->signalingTlsBuilt) {
        ZelCsTlsTransportDestruct(&t->signalingTls);
        t->signalingTlsBuilt = 0;
    }
    // With TLS the framework's TCP transport was never taken out, so the flag is 0 and this does
    // nothing.
    PutBack(s_frameworkTcp.load(), &t->frameworkTcpTakenOut);
    if (t->signalingSarvoProxyBuilt) {
        ZelCsSarvoProxyTcpTransportDestruct(&t->signalingSarvoProxy);
        t->signalingSarvoProxyBuilt = 0;
    }
    if (t->signalingWebProxyBuilt) {
        ZelCsWebProxyTransportDestruct(&t->signalingWebProxy);
        t->signalingWebProxyBuilt = 0;
    }
    // Last, because the TLS layer and the SarvoProxy open timeout use the timer manager of this
    // loop.
    LogicDestroySignalingSocketLoop(t);
    state->signalingTransport = nullptr;
}

}  // namespace

AppLogicConferenceTransports *AppLogicGetConferenceTransports(AppLogic * /*logic*/) { return &s_transports; }

// The pointers are only stored; nothing is registered or unregistered until a stack is built or
// undone.
void AppLogicSetFrameworkTransports(ZelTransport *tcp, ZelTransport *udp)
{
    s_frameworkTcp.store(tcp);
    s_frameworkUdp.store(udp);
}

// The TCP transport is built on the loop's socket engine, so the loop has to come first, and it is
// destructed again if the transport fails.
ZelBool LogicCreateSignalingSocketLoop(AppLogic *logic)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    if (ZelSocketTimerLoopConstruct(&t->signalingLoop, "Sig Socket/Timer loop", ZelThreadGetMaxPriority(),
                                    logic->allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelTcpTransportConstruct(&t->signalingTcp, ZelSocketTimerLoopGetSocketEngine(&t->signalingLoop),
                                 logic->allocator) == nullptr) {
        ZelSocketTimerLoopDestruct(&t->signalingLoop);
        return ZEL_FALSE;
    }
    // One flag stands for loop and transport together. It is set only when both exist, so the
    // destroyer never meets one without the other.
    t->signalingLoopBuilt = 1;
    AppLogicGetConnectivity(logic)->signalingTransport = ZelTcpTransportGetTransport(&t->signalingTcp);
    return ZEL_TRUE;
}

// Shares mediaLoop with the UDP variant, so only one of the two may exist at a time, and an
// earlier one must be destroyed before either is called again.
ZelBool LogicCreateMediaTcpSocketLoop(AppLogic *logic)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    if (ZelSocketTimerLoopConstruct(&t->mediaLoop, "Media Socket/Timer loop", ZelThreadGetMaxPriority(),
                                    logic->allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelTcpTransportConstruct(&t->mediaTcp, ZelSocketTimerLoopGetSocketEngine(&t->mediaLoop), logic->allocator) ==
        nullptr) {
        ZelSocketTimerLoopDestruct(&t->mediaLoop);
        return ZEL_FALSE;
    }
    t->mediaTcpLoopBuilt = 1;
    AppLogicGetConnectivity(logic)->mediaTransport = ZelTcpTransportGetTransport(&t->mediaTcp);
    return ZEL_TRUE;
}

// Used when no proxy is configured; the proxy layers are built over the TCP variant instead.
ZelBool LogicCreateMediaUdpSocketLoop(AppLogic *logic)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    if (ZelSocketTimerLoopConstruct(&t->mediaLoop, "Media Socket/Timer loop", ZelThreadGetMaxPriority(),
                                    logic->allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelUdpTransportConstruct(&t->mediaUdp, ZelSocketTimerLoopGetSocketEngine(&t->mediaLoop), logic->allocator) ==
        nullptr) {
        ZelSocketTimerLoopDestruct(&t->mediaLoop);
        return ZEL_FALSE;
    }
    t->mediaUdpLoopBuilt = 1;
    AppLogicGetConnectivity(logic)->mediaTransport = ZelUdpTransportGetTransport(&t->mediaUdp);
    return ZEL_TRUE;
}

// The loop stops first, so no callback of the base transport runs while it
// goes.
void LogicDestroySignalingSocketLoop(AppLogicConferenceTransports *t)
{
    if (!t->signalingLoopBuilt) return;
    ZelSocketTimerLoopStop(&t->signalingLoop);
    ZelTcpTransportDestruct(&t->signalingTcp);
    ZelSocketTimerLoopDestruct(&t->signalingLoop);
    t->signalingLoopBuilt = 0;
}

void LogicDestroyMediaTcpSocketLoop(AppLogicConferenceTransports *t)
{
    if (!t->mediaTcpLoopBuilt) return;
    ZelSocketTimerLoopStop(&t->mediaLoop);
    ZelTcpTransportDestruct(&t->mediaTcp);
    ZelSocketTimerLoopDestruct(&t->mediaLoop);
    t->mediaTcpLoopBuilt = 0;
}

void LogicDestroyMediaUdpSocketLoop(AppLogicConferenceTransports *t)
{
    if (!t->mediaUdpLoopBuilt) return;
    ZelSocketTimerLoopStop(&t->mediaLoop);
    ZelUdpTransportDestruct(&t->mediaUdp);
    ZelSocketTimerLoopDestruct(&t->mediaLoop);
    t->mediaUdpLoopBuilt = 0;
}

// state->mediaTransport is the running top. With both proxies it names the TCP transport first,
// then the web-proxy layer built over it, then the SarvoProxy layer, and that last one is
// registered.
ZelBool CreateCsMediaTransport(AppLogic *logic, const AppLogicTransportInputs *inputs)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    const bool webProxy = HasText(inputs->webProxyAddress);
    const bool sarvoProxy = HasText(inputs->sarvoProxyAddress);
    // The || binds tighter than the ?:, so either proxy selects TCP. On failure the loop function
    // has cleaned up after itself, so no undo is needed.
    if (!(webProxy || sarvoProxy ? LogicCreateMediaTcpSocketLoop(logic) : LogicCreateMediaUdpSocketLoop(logic)))
        return ZEL_FALSE;
    if (webProxy) {
        static const WebProxyTexts texts = {
            "UDP", "TLS enabled for Web Porxy for media",
            "Connecting through web proxy at %s for media with WebProxy TLS = %d",
            "Connecting through web proxy for media using webproxy auth %s"};
        if (!BuildWebProxy(logic, inputs, texts, state->mediaTransport, &t->mediaWebProxy)) {
            UndoMediaLayers(logic, t);
            return ZEL_FALSE;
        }
        // Set only after success: UndoMediaLayers destructs whatever is flagged and would
        // otherwise destruct a layer that was never constructed.
        t->mediaWebProxyBuilt = 1;
        t->viaWebProxy = 1;
        state->mediaTransport = ZelCsWebProxyTransportGetTransport(&t->mediaWebProxy);
    }
    if (sarvoProxy) {
        ZelString target, authorities;
        if (!SarvoProxyTarget(logic, inputs, &target)) {
            UndoMediaLayers(logic, t);
            return ZEL_FALSE;
        }
        const ZelString *caList = inputs->sarvoProxyTls ? AuthorityList(&authorities, logic->allocator) : nullptr;
        // The same certificate rule as for the web proxy: a path that is set but could not be made
        // into a string fails the build.
        const bool built = (!inputs->sarvoProxyTls || AppCertificateStoreFilePath[0] == '\0' || caList != nullptr) &&
                           ZelCsSarvoProxyUdpTransportConstruct(&t->mediaSarvoProxy, "UDP", state->mediaTransport,
                                                                inputs->sarvoProxyTls ? 1 : 0, caList, &target,
                                                                ZelSocketTimerLoopGetTimerManager(&t->mediaLoop),
                                                                logic->allocator) != nullptr;
        if (built)
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_INFO, "Using SarvoProxy at %s for media. SarvoProxy TLS = %d",
                           ZelStringCStr(&target), inputs->sarvoProxyTls ? 1 : 0);
        // Both strings are released before the result is examined, so the failure path and the
        // success path need no cleanup of their own.
        if (caList != nullptr) ZelStringDestruct(&authorities);
        ZelStringDestruct(&target);
        if (!built) {
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsSarvoProxyUdpTransportConstruct() returned error!");
            UndoMediaLayers(logic, t);
            return ZEL_FALSE;
        }
        t->mediaSarvoProxyBuilt = 1;
        state->viaSarvoProxy.store(1);
        state->mediaTransport = ZelCsSarvoProxyUdpTransportGetTransport(&t->mediaSarvoProxy);
    }
    // The framework's transport must leave first, since the new top is registered under the same
    // name. If registration then fails, UndoMediaLayers puts it back.
    TakeOut(s_frameworkUdp.load(), &t->frameworkUdpTakenOut);
    if (Manager() == nullptr || !ZelTransportManagerRegisterTransport(Manager(), state->mediaTransport)) {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportManagerRegisterTransport() returned error!");
        UndoMediaLayers(logic, t);
        return ZEL_FALSE;
    }
    t->mediaRegistered = 1;
    return ZEL_TRUE;
}

// Works like the media builder, with the running top in state->signalingTransport. The base is TCP
// in every case, and TLS, if asked for, goes on top of the proxies, so it runs through them to the
// router.
ZelBool CreateCsSignalingTransport(AppLogic *logic, const AppLogicTransportInputs *inputs)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (!LogicCreateSignalingSocketLoop(logic)) return ZEL_FALSE;
    if (HasText(inputs->webProxyAddress)) {
        static const WebProxyTexts texts = {
            "TCP", "TLS enabled for Web Porxy for conference control signaling",
            "Connecting through web proxy at %s for conference control signaling  with WebProxy TLS = %d",
            "Connecting through web proxy for conference control signaling using webproxy auth %s"};
        if (!BuildWebProxy(logic, inputs, texts, state->signalingTransport, &t->signalingWebProxy)) {
            UndoSignalingLayers(logic, t);
            return ZEL_FALSE;
        }
        t->signalingWebProxyBuilt = 1;
        // Shared with the media stack. A failure further down does not clear it here;
        // LogicCreateConferenceTransports does so by destroying the media stack.
        t->viaWebProxy = 1;
        state->signalingTransport = ZelCsWebProxyTransportGetTransport(&t->signalingWebProxy);
    }
    if (HasText(inputs->sarvoProxyAddress)) {
        ZelString target, authorities;
        if (!SarvoProxyTarget(logic, inputs, &target)) {
            UndoSignalingLayers(logic, t);
            return ZEL_FALSE;
        }
        const ZelString *caList = inputs->sarvoProxyTls ? AuthorityList(&authorities, logic->allocator) : nullptr;
        const bool built = (!inputs->sarvoProxyTls || AppCertificateStoreFilePath[0] == '\0' || caList != nullptr) &&
                           ZelCsSarvoProxyTcpTransportConstruct(&t->signalingSarvoProxy, "TCP",
                                                                state->signalingTransport,
                                                                inputs->sarvoProxyTls ? 1 : 0, caList, &target,
                                                                logic->allocator) != nullptr;
        if (built)
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_INFO,
                           "Using SarvoProxy at %s for conference control signaling. SarvoProxy TLS = %d",
                           ZelStringCStr(&target), inputs->sarvoProxyTls ? 1 : 0);
        if (caList != nullptr) ZelStringDestruct(&authorities);
        ZelStringDestruct(&target);
        if (!built) {
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsSarvoProxyTcpTransportConstruct() returned error!");
            UndoSignalingLayers(logic, t);
            return ZEL_FALSE;
        }
        // A proxy that takes the connection and never finishes its answer to
        // Open TCP must not leave the router's connection opening for ever:
        // the open is bounded on the loop that runs the connection's sockets.
        ZelCsSarvoProxyTcpTransportSetOpenTimeout(&t->signalingSarvoProxy,
                                                  ZelSocketTimerLoopGetTimerManager(&t->signalingLoop), 0);
        t->signalingSarvoProxyBuilt = 1;
        state->viaSarvoProxy.store(1);
        state->signalingTransport = ZelCsSarvoProxyTcpTransportGetTransport(&t->signalingSarvoProxy);
    }
    // With TLS the top takes the type name "TLS", so the framework's TCP transport stays
    // registered beside it. Without TLS the names would collide and the framework's transport is
    // taken out.
    if (state->secureSignaling.load()) {
        if (ZelCsTlsTransportConstruct(&t->signalingTls, "TLS", state->signalingTransport,
                                       ZelSocketTimerLoopGetTimerManager(&t->signalingLoop),
                                       logic->allocator) == nullptr) {
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelCsTlsTransportConstruct() returned error!");
            UndoSignalingLayers(logic, t);
            return ZEL_FALSE;
        }
        t->signalingTlsBuilt = 1;
        state->signalingTransport = ZelCsTlsTransportGetTransport(&t->signalingTls);
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_INFO, "Using TLS for conference control signaling with router");
    } else {
        // Plain signalling is registered as "TCP", the framework's own name.
        TakeOut(s_frameworkTcp.load(), &t->frameworkTcpTakenOut);
    }
    if (Manager() == nullptr || !ZelTransportManagerRegisterTransport(Manager(), state->signalingTransport)) {
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "ZelTransportManagerRegisterTransport() returned error!");
        UndoSignalingLayers(logic, t);
        return ZEL_FALSE;
    }
    t->signalingRegistered = 1;
    return ZEL_TRUE;
}

// Unregisters first, while state->mediaTransport still names the registered top; UndoMediaLayers
// sets it to null. When nothing is built the flags skip each step, so a second call has no effect.
void DestroyCsMediaTransport(AppLogic *logic)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (t->mediaRegistered && Manager() != nullptr && state->mediaTransport != nullptr)
        ZelTransportManagerUnregisterTransport(Manager(), state->mediaTransport);
    t->mediaRegistered = 0;
    // The loop stops before the layers above its base go, so none of them
    // sees a callback half destroyed.
    if (t->mediaTcpLoopBuilt || t->mediaUdpLoopBuilt) ZelSocketTimerLoopStop(&t->mediaLoop);
    UndoMediaLayers(logic, t);
}

void DestroyCsSignalingTransport(AppLogic *logic)
{
    AppLogicConferenceTransports *t = AppLogicGetConferenceTransports(logic);
    AppLogicConnectivity *state = AppLogicGetConnectivity(logic);
    if (t->signalingRegistered && Manager() != nullptr && state->signalingTransport != nullptr)
        ZelTransportManagerUnregisterTransport(Manager(), state->signalingTransport);
    t->signalingRegistered = 0;
    // Stops the loop before any layer goes, as for media. LogicDestroySignalingSocketLoop stops it
    // once more, so stopping has to remain repeatable.
    if (t->signalingLoopBuilt) ZelSocketTimerLoopStop(&t->signalingLoop);
    UndoSignalingLayers(logic, t);
    // Both stacks use these two flags, so they are cleared only if the media stack has no such
    // layer left; while it still does, they go on describing that stack.
    if (!t->mediaSarvoProxyBuilt) state->viaSarvoProxy.store(0);
    if (!t->mediaWebProxyBuilt) t->viaWebProxy = 0;
}

ZelBool LogicCreateConferenceTransports(AppLogic *logic, const AppLogicTransportInputs *inputs)
{
    if (!CreateCsMediaTransport(logic, inputs)) return ZEL_FALSE;
    if (!CreateCsSignalingTransport(logic, inputs)) {
        // The media stack is already registered, so it needs the full destroyer and not just
        // UndoMediaLayers. This also clears the shared proxy flags that the failed signalling
        // build may have set.
        DestroyCsMediaTransport(logic);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void LogicCollectProxyEntries(const AppLogicSignInProxyPart *part, AppLogicProxyEntries *entries)
{
    // Set before anything else, so the caller may pass an uninitialised record and still gets a
    // valid empty list for types without entries.
    entries->count = 0;
    if (part->proxyType != APP_LOGIC_PROXY_TYPE_SARVO && part->proxyType != APP_LOGIC_PROXY_TYPE_REVERSE) return;
    const bool sarvo = part->proxyType == APP_LOGIC_PROXY_TYPE_SARVO;
    // Both limits hold: a proxyCount of 20 still reads only the 8 slots there are. At most one
    // entry is added per slot, so count cannot pass the size of the entry array.
    for (ZelUint32 i = 0; i < APP_LOGIC_PROXY_ENTRIES && i < part->proxyCount; ++i) {
        const char *host = sarvo ? part->sarvoProxyHost[i] : part->reverseProxyHost[i];
        const char *port = sarvo ? part->sarvoProxyPort[i] : part->reverseProxyPort[i];
        // strnlen bounds the read because a host may fill its whole field without a terminating
        // NUL.
        const size_t hostLength = strnlen(host, APP_LOGIC_PROXY_HOST_SIZE);
        // An empty host ends the list, whereas a host starting with a colon is only skipped. Hosts
        // "a", ":b", "c" give two entries, for "a" and "c"; hosts "a", "", "c" give only the
        // first.
        if (hostLength == 0) break;
        // "host:port" is read back up to its first colon: a name that starts
        // with one would be an entry without a host.
        if (host[0] == ':') {
            TRANSPORTS_LOG(ZEL_LOG_LEVEL_WARNING, "Proxy %u of the sign-in message has no host name; not used", i);
            continue;
        }
        const size_t portLength = strnlen(port, APP_LOGIC_PROXY_PORT_SIZE);
        // count moves on only for entries that are kept, so the list has no gaps even where slots
        // were skipped.
        char *out = entries->entry[entries->count++];
        memcpy(out, host, hostLength);
        out[hostLength] = ':';
        memcpy(out + hostLength + 1, port, portLength);
        // The longest case fits exactly: 128 host bytes, the colon and 8 port bytes put the NUL at
        // index 137 of a 138-byte entry. An empty port leaves "host:".
        out[hostLength + 1 + portLength] = '\0';
    }
}

void UpdateProxyList(AppLogic * /*logic*/, const AppLogicSignInProxyPart *part)
{
    // Both lists are emptied before part is looked at, so a null part, type none and an unknown
    // type all end with no proxies, and entries of an earlier sign-in do not survive.
    AppConfigurationClearSarvoProxies(&appConfig);
    AppConfigurationClearReverseProxies(&appConfig);
    if (part == nullptr) return;
    AppLogicProxyEntries entries;
    LogicCollectProxyEntries(part, &entries);
    switch (part->proxyType) {
    case APP_LOGIC_PROXY_TYPE_NONE:
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_DEBUG, "No proxy information in sign-in message.");
        break;
    case APP_LOGIC_PROXY_TYPE_SARVO:
        // An entry that cannot be added is logged and the rest are still tried, so the list may
        // end up shorter than the record.
        for (ZelUint32 i = 0; i < entries.count; ++i)
            if (!AppConfigurationAddSarvoProxy(&appConfig, entries.entry[i]))
                TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationAddSarvoProxy returned error");
        break;
    case APP_LOGIC_PROXY_TYPE_REVERSE:
        for (ZelUint32 i = 0; i < entries.count; ++i)
            if (!AppConfigurationAddReverseProxy(&appConfig, entries.entry[i]))
                TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "AppConfigurationAddReverseProxy returned error");
        break;
    default:
        // An unknown type reaches this point with no entries collected; it is logged and both
        // lists stay empty.
        TRANSPORTS_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown proxy type in sign-in message = %d", (int)part->proxyType);
        break;
    }
}
