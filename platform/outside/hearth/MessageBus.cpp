// The stand-in's default message bus: keeps each post for the tests.
#include "hearth/MessageBus.h"

#include <condition_variable>
#include <mutex>

#include "hearth/StandinJournal.h"
#include "win/Text.h"

namespace hearth {
namespace {

constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<BusPost> posts;
  int failures = 0;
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
    const std::string text = win::Utf16ToUtf8(name ? name : u"");
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.failures > 0) {
      r.failures--;
      standin::Journal("Hearth bus PostMessage " + text + " failed");
      return kFail;
    }
    standin::Journal("Hearth bus PostMessage " + text);
    BusPost post{name ? name : u"", sender ? sender : u"", nullptr, value, flag};
    if (parameter) {
      parameter->AddRef();
      post.parameter = std::shared_ptr<IHearthUnknown>(parameter, [](IHearthUnknown* p) { p->Release(); });
    }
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

}  // namespace hearth
