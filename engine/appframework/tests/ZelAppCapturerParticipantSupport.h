// An app participant on loopback for the capturer to attach to: its
// signalling on a free TCP port of 127.0.0.1, its media on UDP there, and a
// "TEST" encoder plug-in registered, so that a test can give a capturer's
// source an encoder and let its frames through without a call.
#ifndef ZEL_APP_CAPTURER_PARTICIPANT_SUPPORT_H
#define ZEL_APP_CAPTURER_PARTICIPANT_SUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ZelAppFramework.h"
#include "ZelAppParticipant.h"
#include "ZelClientMediaSession.h"
#include "ZelCom.h"
#include "ZelDevicesTestSupport.h"
#include "ZelMediaConnection.h"
#include "ZelMutex.h"

namespace zeltest {

// Whether a thread waits for the lock: glibc's lock word reads 2 from the
// moment a thread finds the lock taken until the lock is let go.
inline bool LockAwaited(ZelMutex *lock)
{
    return __atomic_load_n(&lock->cs.mutex.__data.__lock, __ATOMIC_ACQUIRE) == 2;
}

// A thread of the test's own in the engine's apartment, which the devices'
// entry points demand (engine threads enter it by themselves).
inline std::thread ApartmentThread(std::function<void()> body)
{
    return std::thread([body = std::move(body)] {
        ZelComEnter(ZEL_COM_MODE_MULTI);
        body();
        ZelComLeave();
    });
}

// What became of a step held on a lock while another ran beside it.
struct HeldRace
{
    bool held = false;           // the step came to wait on the lock held
    bool waitedOrEnded = false;  // then the other waited on its lock, or ended
    bool endedWhileHeld = false; // the other ended before the step went on
};

// Holds `hold`, runs `step` on a thread until it waits for it, then runs
// `other` on another thread until it either ends or waits for `otherLock`;
// lets the step go and joins both.
inline HeldRace RaceWhileHeld(ZelMutex *hold, std::function<void()> step, ZelMutex *otherLock,
                              std::function<void()> other)
{
    HeldRace race;
    std::atomic<bool> ended{false};
    ZelMutexLock(hold);
    std::thread stepThread = ApartmentThread(std::move(step));
    race.held = devtest::WaitFor([&] { return LockAwaited(hold); });
    std::thread otherThread = ApartmentThread([&] {
        other();
        ended = true;
    });
    race.waitedOrEnded = devtest::WaitFor([&] { return ended.load() || LockAwaited(otherLock); });
    race.endedWhileHeld = ended.load();
    ZelMutexUnlock(hold);
    stepThread.join();
    otherThread.join();
    return race;
}

class AppCapturerParticipant
{
public:
    // ops is registered as codec (default "TEST") on the participant's media
    // session.
    explicit AppCapturerParticipant(const ZelEncoderPlugInOps *ops, const char *codec = "TEST") : codec_(codec)
    {
        int port = FreeTcpPort();
        std::string uri = "scxp:127.0.0.1:" + std::to_string(port) + ";transport=TCP";
        ZelAllocator *a = ZelAllocatorGetDefault();
        ZelUriConstructCStr(&localUri_, uri.c_str(), a);
        ZelVector_ZelTransportAddressConstructDefault(&signaling_, a);
        ZelVector_ZelTransportAddressConstructDefault(&media_, a);
        Push(&signaling_, ZelAppGetTcpTransport(), "127.0.0.1:" + std::to_string(port));
        Push(&media_, ZelAppGetUdpTransport(), "127.0.0.1:0");
        made_ = ZelAppParticipantConstructEx(&participant_, "capturer", &localUri_, &signaling_, &media_, ZEL_FALSE,
                                             nullptr, 0, 0, nullptr, nullptr, nullptr) == ZEL_APP_PARTICIPANT_OK;
        if (made_ && ops != nullptr)
            made_ = ZelAppParticipantRegisterEncoderPlugIn(&participant_, codec, ops, 5) != ZEL_FALSE;
    }
    ~AppCapturerParticipant()
    {
        ZelAppParticipantDestruct(&participant_);
        ZelVector_ZelTransportAddressDestruct(&media_);
        ZelVector_ZelTransportAddressDestruct(&signaling_);
        ZelUriDestruct(&localUri_);
    }

    bool Made() const { return made_; }
    ZelAppParticipant **Handle() { return &participant_; }
    ZelLocalParticipant *Local() { return ZelAppParticipantGetLocalParticipant(&participant_); }
    ZelClientMediaSession *Session() { return &Local()->mediaSession; }

    // The local sources the participant holds, by name.
    std::vector<std::string> SourceNames()
    {
        std::vector<std::string> names;
        ZelVector_ZelLocalSource sources;
        ZelVector_ZelLocalSourceConstructDefault(&sources, ZelAllocatorGetDefault());
        ZelLocalParticipantGetLocalSources(Local(), &sources);
        for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&sources); i++)
            names.push_back(ZelStringCStr(&ZelVector_ZelLocalSourceAt(&sources, i)->impl->description.name));
        ZelVector_ZelLocalSourceDestruct(&sources);
        return names;
    }

    // Gives the added source its encoder (slot 17 runs) and starts it;
    // an audio encoder runs at clockRate.
    bool StartTestEncoder(const ZelLocalSource *source, ZelUint32 mediaType, ZelUint32 clockRate = 32000)
    {
        return StartTestEncoder(source->impl->description.id, mediaType, clockRate);
    }
    // The same for the source registered in the session as id.
    bool StartTestEncoder(ZelUint32 id, ZelUint32 mediaType, ZelUint32 clockRate = 32000)
    {
        ZelMedia format;
        ZelMediaConstruct(&format, 96, codec_.c_str(), ZelAllocatorGetDefault());
        format.clockRate = mediaType == ZEL_CLIENT_MEDIA_TYPE_AUDIO ? clockRate : 90000;
        bool ok = ZelClientMediaSessionSelectCodec(Session(), id, &format) != ZEL_FALSE;
        ZelMediaDestruct(&format);
        ZelMediaConnection *connection = ZelClientMediaSessionGetMediaConnection(Session(), mediaType);
        if (!ok || connection == nullptr)
            return false;
        ZelMediaConnectionSetDestinationsReady(connection, ZEL_TRUE);
        return ZelClientMediaSessionStartSource(Session(), id) != ZEL_FALSE;
    }

private:
    static int FreeTcpPort()
    {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        bind(probe, (sockaddr *)&sin, sizeof sin);
        getsockname(probe, (sockaddr *)&sin, &len);
        close(probe);
        return ntohs(sin.sin_port);
    }
    static void Push(ZelVector_ZelTransportAddress *list, ZelTransport *transport, const std::string &text)
    {
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromString(&address, transport, text.data(), (ZelUint32)text.size()) ==
            nullptr)
            return;
        ZelVector_ZelTransportAddressPushBack(list, &address);
        ZelTransportAddressDestruct(&address);
    }

    std::string codec_;
    ZelUri localUri_;
    ZelVector_ZelTransportAddress signaling_;
    ZelVector_ZelTransportAddress media_;
    ZelAppParticipant *participant_ = nullptr;
    bool made_ = false;
};

}  // namespace zeltest

#endif  // ZEL_APP_CAPTURER_PARTICIPANT_SUPPORT_H
