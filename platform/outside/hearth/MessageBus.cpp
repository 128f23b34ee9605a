// The stand-in's default message bus: keeps each post for the tests and
// delivers it to the subscriptions of its name on their own threads.
#include "hearth/MessageBus.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "hearth/StandinJournal.h"
#include "win/Text.h"

namespace hearth {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);

template <class T>
std::shared_ptr<T> Hold(T* object) {
  if (object == nullptr) return nullptr;
  object->AddRef();
  return std::shared_ptr<T>(object, [](T* p) { p->Release(); });
}

struct Subscription {
  uint64_t id;
  BusSubscription record;
  std::shared_ptr<IBusSubscriber> subscriber;
  std::thread::id thread;
};

struct Delivery {
  uint64_t subscriptionId;
  std::u16string name;
  std::shared_ptr<IBusSubscriber> subscriber;
  std::shared_ptr<IHearthUnknown> parameter;
};

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<BusPost> posts;
  int failures = 0;
  uint64_t nextId = 1;
  std::vector<Subscription> subscriptions;
  std::map<std::thread::id, std::deque<Delivery>> pending;
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder;  // outlives threads that post late
  return *recorder;
}

class Bus final : public IMessageBus {
 public:
  int32_t QueryInterface(const win::GUID&, void** object) override {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80004002u);
  }
  unsigned long AddRef() override { return 2; }
  unsigned long Release() override { return 1; }  // lives for the process
  int32_t PostMessage(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter, int32_t value,
                      bool flag) override {
    return Post(3, name, sender, parameter, value, flag);
  }
  int32_t Subscribe(const char16_t* name, const char16_t* callerTag, const void* owner, IBusSubscriber* subscriber,
                    int32_t entryType, bool flagA, bool flagB) override {
    if (owner == nullptr || subscriber == nullptr) return kPointer;
    const std::u16string message = name ? name : u"";
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> guard(r.lock);
    standin::Journal("Hearth bus Subscribe " + win::Utf16ToUtf8(message) + " type " + std::to_string(entryType) +
                     " by " + win::Utf16ToUtf8(callerTag ? callerTag : u""));
    Subscription made{r.nextId++,
                      {message, callerTag ? callerTag : u"", owner, entryType, flagA, flagB},
                      Hold(subscriber),
                      std::this_thread::get_id()};
    for (Subscription& old : r.subscriptions)
      if (old.record.owner == owner && old.record.name == message) {
        old = std::move(made);
        return 0;
      }
    r.subscriptions.push_back(std::move(made));
    return 0;
  }
  int32_t UnsubscribeAll(const void* owner, const char16_t* callerTag) override {
    std::vector<Subscription> ended;  // released outside the lock
    Recorder& r = TheRecorder();
    {
      std::lock_guard<std::mutex> guard(r.lock);
      standin::Journal("Hearth bus UnsubscribeAll by " + win::Utf16ToUtf8(callerTag ? callerTag : u""));
      for (auto it = r.subscriptions.begin(); it != r.subscriptions.end();) {
        if (it->record.owner == owner) {
          ended.push_back(std::move(*it));
          it = r.subscriptions.erase(it);
        } else {
          ++it;
        }
      }
    }
    return 0;
  }
  void Reserved6() override {}
  int32_t PostMessageNoFlag(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
                            int32_t value) override {
    return Post(7, name, sender, parameter, value, false);
  }
  int32_t PostBusMessage(const char16_t* name, const char16_t* sender, IHearthUnknown* parameter, int32_t value,
                         bool flag) override {
    return Post(8, name, sender, parameter, value, flag);
  }

 private:
  static int32_t Post(int slot, const char16_t* name, const char16_t* sender, IHearthUnknown* parameter,
                      int32_t value, bool flag) {
    const std::u16string message = name ? name : u"";
    const std::string text = win::Utf16ToUtf8(message);
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.failures > 0) {
      r.failures--;
      standin::Journal("Hearth bus PostMessage " + text + " failed");
      return kFail;
    }
    standin::Journal(slot == 3 ? "Hearth bus PostMessage " + text
                               : "Hearth bus PostMessage (" + std::to_string(slot) + ") " + text);
    BusPost post{message, sender ? sender : u"", Hold(parameter), value, flag, slot};
    for (const Subscription& subscription : r.subscriptions)
      if (subscription.record.name == message)
        r.pending[subscription.thread].push_back({subscription.id, message, subscription.subscriber, post.parameter});
    r.posts.push_back(std::move(post));
    r.changed.notify_all();
    return 0;
  }
};

}  // namespace

IMessageBus* DefaultMessageBus() {
  static Bus bus;
  return &bus;
}

size_t DispatchBusMessages() {
  Recorder& r = TheRecorder();
  size_t run = 0;
  for (;;) {
    Delivery next;
    {
      std::lock_guard<std::mutex> guard(r.lock);
      auto queue = r.pending.find(std::this_thread::get_id());
      if (queue == r.pending.end() || queue->second.empty()) return run;
      next = std::move(queue->second.front());
      queue->second.pop_front();
      bool live = false;
      for (const Subscription& subscription : r.subscriptions) live |= subscription.id == next.subscriptionId;
      if (!live) continue;  // the subscription ended after the post
    }
    next.subscriber->Deliver(next.name.c_str(), next.parameter.get());
    run++;
  }
}

std::vector<BusPost> TakeBusPostsForTesting() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<BusPost> out;
  out.swap(r.posts);
  return out;
}

void FailBusPostsForTesting(int count) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failures = count;
}

void WaitForBusPostsForTesting(size_t count) {
  Recorder& r = TheRecorder();
  std::unique_lock<std::mutex> guard(r.lock);
  r.changed.wait(guard, [&] { return r.posts.size() >= count; });
}

std::vector<BusSubscription> BusSubscriptionsForTesting() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<BusSubscription> out;
  for (const Subscription& subscription : r.subscriptions) out.push_back(subscription.record);
  return out;
}

}  // namespace hearth
