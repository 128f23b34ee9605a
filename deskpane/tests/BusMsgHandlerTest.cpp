// The bus handler base over the core runtime's default bus: registration,
// delivery on the subscribing thread, removal, weak references, and the
// posting helpers.
#include <gtest/gtest.h>

#include <thread>

#include "BusMsgHandler.h"
#include "ComServer.h"
#include "RemoteAssistSupport.h"

namespace deskpane {
namespace {

class Probe : public CBusMsgHandler {
 public:
  static constexpr com::IID kPrimaryIid = tackle::IID_IMsgHandler;
  static constexpr bool kAggregatable = false;
  void* FindInterface(com::REFIID iid) {
    return win::IsEqualGUID(iid, tackle::IID_IMsgHandler) ? static_cast<tackle::IMsgHandler*>(this) : nullptr;
  }
  void OnFirst(const std::u16string& name, UnknownPtr parameter) { Note(u"first", name, parameter); }
  void OnSecond(const std::u16string& name, UnknownPtr parameter) { Note(u"second", name, parameter); }

  struct Call {
    std::u16string handler;
    std::u16string name;
    hearth::IHearthUnknown* parameter;
    std::thread::id thread;
  };
  std::vector<Call> calls;

 private:
  void Note(const char16_t* handler, const std::u16string& name, const UnknownPtr& parameter) {
    calls.push_back({handler, name, parameter.Get(), std::this_thread::get_id()});
  }
};

Probe* MakeProbe() {
  auto* probe = new com::ComObject<Probe>(ChatFrameModule(), nullptr);
  probe->AddRef();
  return probe;
}

std::vector<hearth::BusSubscription> SubscriptionsOf(const void* owner) {
  std::vector<hearth::BusSubscription> out;
  for (const hearth::BusSubscription& s : hearth::BusSubscriptionsForTesting())
    if (s.owner == owner) out.push_back(s);
  return out;
}

class BusMsgHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hearth::DispatchBusMessages();
    hearth::TakeBusPostsForTesting();
  }
  void TearDown() override { hearth::FailBusPostsForTesting(0); }
};

TEST_F(BusMsgHandlerTest, TheLaterRegistrationOfANameWinsAndBothEntryTypesAreKept) {
  Probe* probe = MakeProbe();
  EXPECT_EQ(probe->AddRegisterMessage(u"t.one", u"Probe::__RegistAll_In_Map", &Probe::OnFirst, 3, true, true),
            com::S_OK);
  EXPECT_EQ(probe->AddRegisterMessage(u"t.one", u"Probe::__RegistAll_In_Map", &Probe::OnSecond, 3, true, true),
            com::S_OK);
  EXPECT_EQ(probe->AddRegisterMessage(u"t.two", u"Probe::Other", &Probe::OnFirst, 2, true, false), com::S_OK);
  const auto subscriptions = SubscriptionsOf(static_cast<tackle::CBusMsgHandlerBase*>(probe));
  ASSERT_EQ(subscriptions.size(), 2u);
  EXPECT_EQ(subscriptions[0].name, u"t.one");
  EXPECT_EQ(subscriptions[0].entryType, 3);
  EXPECT_EQ(subscriptions[0].callerTag, u"Probe::__RegistAll_In_Map");
  EXPECT_EQ(subscriptions[1].entryType, 2);
  EXPECT_EQ(subscriptions[1].callerTag, u"Probe::Other");
  EXPECT_TRUE(subscriptions[1].flagA);
  EXPECT_FALSE(subscriptions[1].flagB);
  EXPECT_EQ(probe->MsgProcEntryCount(), 2u);

  lattice::CComPtr<hearth::IXParam> parameter = NewXParam();
  PostBusMessage(u"t.one", u"Test::Post", parameter.Get(), 0, true);
  EXPECT_TRUE(probe->calls.empty()) << "nothing is delivered inside the post";
  EXPECT_EQ(hearth::DispatchBusMessages(), 1u);
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0].handler, u"second");
  EXPECT_EQ(probe->calls[0].name, u"t.one");
  EXPECT_EQ(probe->calls[0].parameter, parameter.Get());
  PostBusMessageNoFlag(u"t.two", u"Test::Post", nullptr, 0);
  hearth::DispatchBusMessages();
  ASSERT_EQ(probe->calls.size(), 2u);
  EXPECT_EQ(probe->calls[1].handler, u"first");
  EXPECT_EQ(probe->calls[1].parameter, nullptr);
  probe->Release();
}

TEST_F(BusMsgHandlerTest, NullEntriesRemovalAndDeadHandlersGetNothing) {
  Probe* probe = MakeProbe();
  probe->AddRegisterMessage<Probe>(u"t.null", u"Probe::Test", nullptr, 3, true, true);
  PostBusMessage(u"t.null", u"Test::Post", nullptr, 0, true);
  hearth::DispatchBusMessages();
  EXPECT_TRUE(probe->calls.empty());

  // Removed between the post and the delivery, and after it.
  probe->AddRegisterMessage(u"t.one", u"Probe::Test", &Probe::OnFirst, 3, true, true);
  PostBusMessage(u"t.one", u"Test::Post", nullptr, 0, true);
  EXPECT_EQ(probe->RemoveAllRegisteredMessage(u"Probe::Test"), com::S_OK);
  EXPECT_TRUE(SubscriptionsOf(static_cast<tackle::CBusMsgHandlerBase*>(probe)).empty());
  PostBusMessage(u"t.one", u"Test::Post", nullptr, 0, true);
  EXPECT_EQ(hearth::DispatchBusMessages(), 0u);
  EXPECT_TRUE(probe->calls.empty());

  // The bus holds the handler weakly: a post waiting for a handler that
  // died is dropped, and its weak reference resolves no more.
  probe->AddRegisterMessage(u"t.one", u"Probe::Test", &Probe::OnFirst, 3, true, true);
  tackle::IWeakRef* weak = nullptr;
  ASSERT_EQ(probe->GetWeakRef(&weak), com::S_OK);
  void* resolved = nullptr;
  ASSERT_EQ(weak->Resolve(tackle::IID_IMsgHandler, &resolved), com::S_OK);
  static_cast<tackle::IMsgHandler*>(resolved)->Release();
  PostBusMessage(u"t.one", u"Test::Post", nullptr, 0, true);
  const void* owner = static_cast<tackle::CBusMsgHandlerBase*>(probe);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(weak->Resolve(tackle::IID_IMsgHandler, &resolved), com::E_FAIL);
  EXPECT_EQ(resolved, nullptr);
  weak->Release();
  EXPECT_TRUE(SubscriptionsOf(owner).empty());
  EXPECT_EQ(hearth::DispatchBusMessages(), 0u);
}

TEST_F(BusMsgHandlerTest, PostsFromOtherThreadsArriveOnTheSubscribingThread) {
  Probe* probe = MakeProbe();
  probe->AddRegisterMessage(u"t.one", u"Probe::Test", &Probe::OnFirst, 3, true, true);
  std::thread poster([] {
    PostBusMessage(u"t.one", u"Test::Post", nullptr, 0, true);
    EXPECT_EQ(hearth::DispatchBusMessages(), 0u);  // not this thread's handler
  });
  poster.join();
  EXPECT_EQ(hearth::DispatchBusMessages(), 1u);
  ASSERT_EQ(probe->calls.size(), 1u);
  EXPECT_EQ(probe->calls[0].thread, std::this_thread::get_id());
  probe->Release();
}

TEST_F(BusMsgHandlerTest, PostsNameTheirSenderAndRaiseTheBusError) {
  PostBusMessage(u"t.a", u"CTest::Run", nullptr, 0, true);
  PostBusMessageNoFlag(u"t.b", nullptr, nullptr, 0);
  const auto posts = hearth::TakeBusPostsForTesting();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].slot, 8);
  EXPECT_TRUE(posts[0].flag);
  EXPECT_EQ(posts[1].slot, 7);
  EXPECT_FALSE(posts[1].flag);
  // The sender is the tag, an at sign and this module's file name.
  EXPECT_EQ(posts[0].sender, u"CTest::Run@deskpane_tests");
  EXPECT_EQ(posts[1].sender, u"@deskpane_tests");

  hearth::FailBusPostsForTesting(2);
  for (int i = 0; i < 2; ++i) {
    try {
      i == 0 ? PostBusMessage(u"t.a", u"CTest::Run", nullptr, 0, true)
             : PostBusMessageNoFlag(u"t.a", u"CTest::Run", nullptr, 0);
      ADD_FAILURE() << "no error raised";
    } catch (const com::ComError& error) {
      EXPECT_EQ(error.Error(), com::E_FAIL);
    }
  }
  EXPECT_TRUE(hearth::TakeBusPostsForTesting().empty());
}

}  // namespace
}  // namespace deskpane
