/*
 * Hands device notices to the registered clients one at a time, in posting order, on a single
 * thread that the first Post starts. mu_ guards the shared fields but is dropped around each
 * client call, so a callback may itself post, register or unregister. One condition variable
 * serves three waits (work for Run, an idle queue for Flush, a finished call for Unregister),
 * hence notify_all throughout.
 */
#include "AudioNotices.h"

#include <algorithm>

namespace media::audio {

void NoticeQueue::Post(const Notice& notice)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_)
    {
        started_ = true;
        std::thread thread(&NoticeQueue::Run, this);
        thread_ = thread.get_id();
        thread.detach();
    }
    notices_.push_back(notice);
    cv_.notify_all();
}

HRESULT NoticeQueue::Register(NotificationClient* client)
{
    if (client == nullptr)
        return E_POINTER;
    client->AddRef();
    std::lock_guard<std::mutex> lock(mu_);
    clients_.push_back(client);
    return S_OK;
}

HRESULT NoticeQueue::Unregister(NotificationClient* client)
{
    {
        std::unique_lock<std::mutex> lock(mu_);
        auto it = std::find(clients_.begin(), clients_.end(), client);
        if (it == clients_.end())
            return E_NOTFOUND;
        clients_.erase(it);
        // On the delivery thread this wait would never end, since delivering_ is cleared only
        // after the callback returns.
        if (std::this_thread::get_id() != thread_)
            cv_.wait(lock, [&] { return delivering_ != client; });
    }
    client->Release();
    return S_OK;
}

void NoticeQueue::Flush()
{
    std::unique_lock<std::mutex> lock(mu_);
    // busy_ covers a notice already popped but still going out.
    cv_.wait(lock, [&] { return notices_.empty() && !busy_; });
}

void NoticeQueue::Run()
{
    std::unique_lock<std::mutex> lock(mu_);
    for (;;)
    {
        cv_.wait(lock, [&] { return !notices_.empty(); });
        Notice notice = notices_.front();
        notices_.pop_front();
        busy_ = true;
        std::vector<NotificationClient*> targets = clients_;
        for (NotificationClient* client : targets)
        {
            // A client unregistered since the copy was made may already be released, so it is
            // looked up again before the call.
            if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
                continue;
            delivering_ = client;
            lock.unlock();
            switch (notice.kind)
            {
            case Notice::StateChanged:
                client->OnDeviceStateChanged(notice.id, notice.state);
                break;
            case Notice::Added:
                client->OnDeviceAdded(notice.id);
                break;
            case Notice::Removed:
                client->OnDeviceRemoved(notice.id);
                break;
            case Notice::DefaultChanged:
                client->OnDefaultDeviceChanged(notice.flow, eCommunications, notice.id);
                break;
            case Notice::PropertyChanged:
                client->OnPropertyValueChanged(notice.id, PropertyKey::FriendlyName);
                break;
            }
            lock.lock();
            delivering_ = nullptr;
            cv_.notify_all();
        }
        busy_ = false;
        cv_.notify_all();
    }
}

}  // namespace media::audio
