// The handler base over the core runtime's bus with threads: posts from
// several threads reach the handler on its own thread only, and a handler
// released while posts are in flight is never called afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hearth/MessageBus.h"
#include "tackle/MsgHandler.h"

namespace {

com::ComModule& Module() {
  static com::ComModule module;
  return module;
}

std::atomic<int> g_alive{0};

class Counter : public tackle::CBusMsgHandlerBase {
 public:
  static constexpr com::IID kPrimaryIid = tackle::IID_IMsgHandler;
  static constexpr bool kAggregatable = false;
  Counter() { g_alive++; }
  ~Counter() override { g_alive--; }
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, tackle::IID_IMsgHandler) ? static_cast<tackle::IMsgHandler*>(this) : nullptr;
  }
  void OnCount(const std::u16string&, tackle::UnknownPtr) {
    EXPECT_EQ(std::this_thread::get_id(), owner);
    EXPECT_GT(g_alive.load(), 0);
    count++;
  }
  std::thread::id owner = std::this_thread::get_id();
  int count = 0;
};

Counter* Make() {
  auto* made = new com::ComObject<Counter>(Module(), nullptr);
  made->AddRef();
  made->AddRegisterMessageImp(u"t.count", u"Counter::Register", tackle::kHandlerEntryBiz, true, true);
  made->SetMsgProcEntry(u"t.count", std::make_shared<tackle::MsgProcEntry>(
                                        static_cast<tackle::MsgProc>(&Counter::OnCount)));
  return made;
}

void Post() {
  hearth::IHearthCore* core = nullptr;
  GetHearth(&core);
  hearth::IMessageBus* bus = nullptr;
  core->GetDefaultMessageBus(&bus);
  core->Release();
  bus->PostBusMessage(u"t.count", u"Poster@test", nullptr, 0, true);
  bus->Release();
}

TEST(MsgHandlerThreads, PostsFromManyThreadsArriveOnTheOwnersThreadWhileItLives) {
  Counter* counter = Make();
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; t++)
    posters.emplace_back([] {
      for (int i = 0; i < 250; i++) Post();
    });
  size_t delivered = 0;
  while (delivered < 1000) delivered += hearth::DispatchBusMessages();
  for (std::thread& poster : posters) poster.join();
  delivered += hearth::DispatchBusMessages();
  EXPECT_EQ(delivered, 1000u);
  EXPECT_EQ(counter->count, 1000);

  // Released with posts waiting and more arriving: none reaches it.
  tackle::IWeakRef* weak = nullptr;
  counter->GetWeakRef(&weak);
  std::atomic<bool> stop{false};
  std::thread resolver([&] {
    while (!stop) {
      void* object = nullptr;
      if (weak->Resolve(tackle::IID_IMsgHandler, &object) == com::S_OK)
        static_cast<tackle::IMsgHandler*>(object)->Release();
    }
  });
  std::thread poster([] {
    for (int i = 0; i < 200; i++) Post();
  });
  hearth::DispatchBusMessages();
  counter->Release();
  poster.join();
  stop = true;
  resolver.join();
  hearth::DispatchBusMessages();
  EXPECT_EQ(g_alive.load(), 0);
  void* object = nullptr;
  EXPECT_EQ(weak->Resolve(tackle::IID_IMsgHandler, &object), com::E_FAIL);
  weak->Release();
  hearth::TakeBusPostsForTesting();
}

}  // namespace
