// Endpoint notices on their way to the registered notification clients:
// queued by whoever sees a change, delivered in order on a thread of the
// queue's own, outside every lock of the service that queued them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/AudioEndpoint.h"

namespace media::audio {

struct Notice
{
    enum Kind
    {
        StateChanged,
        Added,
        Removed,
        DefaultChanged,
        PropertyChanged
    } kind;
    EDataFlow flow;
    std::u16string id;
    uint32_t state;
};

class NoticeQueue
{
public:
    // The delivery thread starts with the first notice and lives as long as
    // the process (the services that own a queue are never destroyed).
    void Post(const Notice& notice);
    // The client is held (AddRef) while registered.
    HRESULT Register(NotificationClient* client);
    // Waits for a notice being delivered to the client, unless called from
    // that delivery.
    HRESULT Unregister(NotificationClient* client);
    // Returns once every notice queued so far has been delivered.
    void Flush();

private:
    void Run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Notice> notices_;
    std::vector<NotificationClient*> clients_;
    NotificationClient* delivering_ = nullptr;
    bool busy_ = false;
    bool started_ = false;
    std::thread::id thread_;
};

}  // namespace media::audio
